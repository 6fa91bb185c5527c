// DllRegisterServer and DllUnregisterServer: the decoder for WIC, and the
// file type for Explorer's thumbnails and preview pane. Every key lies under
// HKEY_LOCAL_MACHINE (registering needs an administrator).
//
// Another program's settings are kept: a value that is there already and was
// not written by an earlier registration stays as it is. Registering records
// beside the codec which keys it created and which values it wrote, and
// unregistering takes away those values and those keys once empty, whichever
// copy of the DLL runs it, and nothing else.
#include <windows.h>
#include <shlobj.h>
#include <wincodec.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "wic/codec_ids.h"
#include "wic/module_file.h"
#include "zidiz_version.h"

namespace zidiz::wic {
namespace {

// One value the codec writes. `parent` is always there; the keys of
// `subkey` below it are created where missing.
struct RegistryValue {
  std::wstring parent;
  std::wstring subkey;
  std::wstring name;  // empty: the key's default value
  DWORD type;
  std::vector<BYTE> data;

  std::wstring Key() const { return parent + L"\\" + subkey; }
  // How the record names the value: its key, a tab, its name.
  std::wstring Entry() const { return Key() + L"\t" + name; }
};

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::vector<BYTE> TextData(const std::wstring& text) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

std::vector<BYTE> NumberData(DWORD number) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&number);
  return std::vector<BYTE>(bytes, bytes + sizeof number);
}

RegistryValue Text(std::wstring parent, std::wstring subkey, std::wstring name, const std::wstring& text) {
  return RegistryValue{std::move(parent), std::move(subkey), std::move(name), REG_SZ, TextData(text)};
}

RegistryValue Number(std::wstring parent, std::wstring subkey, std::wstring name, DWORD number) {
  return RegistryValue{std::move(parent), std::move(subkey), std::move(name), REG_DWORD, NumberData(number)};
}

RegistryValue Binary(std::wstring parent, std::wstring subkey, std::wstring name, std::vector<BYTE> data) {
  return RegistryValue{std::move(parent), std::move(subkey), std::move(name), REG_BINARY, std::move(data)};
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(ModuleHandle(), path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Windows' own photo thumbnail provider, and the shell's thumbnail handler slot.
constexpr wchar_t kPhotoThumbnailProvider[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
constexpr wchar_t kThumbnailHandler[] = L"{e357fccd-a995-4576-b01f-234630154e96}";

std::vector<RegistryValue> CodecValues() {
  const std::wstring classes = L"SOFTWARE\\Classes";
  const std::wstring clsids = classes + L"\\CLSID";
  const std::wstring codec = GuidText(kDecoderClsid);
  const std::wstring pattern = codec + L"\\Patterns\\0";
  return {
      // The decoder as WIC lists it and matches it against a stream's first bytes.
      Text(clsids, codec, L"FriendlyName", kFriendlyName),
      Text(clsids, codec, L"Author", L"zidiz"),
      Text(clsids, codec, L"Vendor", GuidText(kVendor)),
      Text(clsids, codec, L"Version", L"" ZIDIZ_VERSION),
      Text(clsids, codec, L"SpecVersion", L"1.0.0.0"),
      Text(clsids, codec, L"ContainerFormat", GuidText(kContainerFormat)),
      Text(clsids, codec, L"FileExtensions", kFileExtension),
      Text(clsids, codec, L"MimeTypes", kMimeType),
      Number(clsids, codec, L"SupportAnimation", 0),
      Number(clsids, codec, L"SupportChromaKey", 0),
      Number(clsids, codec, L"SupportLossless", 1),
      Number(clsids, codec, L"SupportMultiframe", 0),
      Text(clsids, codec + L"\\Formats\\" + GuidText(GUID_WICPixelFormat8bppIndexed), L"", L""),
      Number(clsids, pattern, L"Position", 0),
      Number(clsids, pattern, L"Length", 3),
      Binary(clsids, pattern, L"Pattern", {'T', 'R', 'N'}),
      Binary(clsids, pattern, L"Mask", {0xFF, 0xFF, 0xFF}),
      Number(clsids, pattern, L"EndOfStream", 0),
      Text(clsids, codec + L"\\InprocServer32", L"", ModulePath()),
      Text(clsids, codec + L"\\InprocServer32", L"ThreadingModel", L"Both"),
      Text(clsids + L"\\" + GuidText(CATID_WICBitmapDecoders) + L"\\Instance", codec, L"CLSID", codec),
      Text(clsids + L"\\" + GuidText(CATID_WICBitmapDecoders) + L"\\Instance", codec, L"FriendlyName", kFriendlyName),
      // The file type for Explorer: a picture, with thumbnails from Windows' photo provider.
      Text(classes, kFileExtension, L"PerceivedType", L"image"),
      Text(classes, kFileExtension, L"Content Type", kMimeType),
      Text(classes, std::wstring(L"SystemFileAssociations\\") + kFileExtension + L"\\ShellEx\\" + kThumbnailHandler,
           L"", kPhotoThumbnailProvider),
      Text(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"Explorer\\KindMap", kFileExtension, L"picture"),
      // Windows Photo Viewer opens the type as it opens its own TIFF files.
      Text(L"SOFTWARE\\Microsoft", L"Windows Photo Viewer\\Capabilities\\FileAssociations", kFileExtension,
           L"PhotoViewer.FileAssoc.Tiff"),
  };
}

// What registering created and wrote, as the record keeps it.
struct Written {
  std::vector<std::wstring> keys;
  std::vector<std::wstring> values;  // RegistryValue::Entry()
};

// The record lies in the codec's own class key (one for each architecture's view).
std::wstring RecordKey() { return L"SOFTWARE\\Classes\\CLSID\\" + GuidText(kDecoderClsid); }
constexpr wchar_t kCreatedKeys[] = L"zidiz created keys";
constexpr wchar_t kWrittenValues[] = L"zidiz written values";

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item) {
  for (const std::wstring& entry : list) {
    if (entry == item) return true;
  }
  return false;
}

// A REG_MULTI_SZ value's strings; none when it is missing, of another type,
// or far larger than any record the codec writes.
std::vector<std::wstring> ReadList(const std::wstring& key, const wchar_t* name) {
  constexpr DWORD kMostBytes = DWORD{1} << 20;
  std::vector<wchar_t> text;
  DWORD bytes = 0;
  LSTATUS status = ERROR_MORE_DATA;
  while (status == ERROR_MORE_DATA) {
    status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS || bytes > kMostBytes) return {};
    // RegGetValueW adds the terminators a stored value may lack, within `bytes`.
    text.assign(bytes / sizeof(wchar_t) + 2, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_MULTI_SZ, nullptr, text.data(), &bytes);
  }
  if (status != ERROR_SUCCESS) return {};
  text.resize(bytes / sizeof(wchar_t));
  text.push_back(L'\0');
  std::vector<std::wstring> list;
  for (size_t at = 0; at < text.size() && text[at] != L'\0';) {
    const std::wstring entry(text.data() + at);
    list.push_back(entry);
    at += entry.size() + 1;
  }
  return list;
}

std::vector<BYTE> ListData(const std::vector<std::wstring>& list) {
  std::wstring text;
  for (const std::wstring& entry : list) text += entry + L'\0';
  text += L'\0';
  const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
  return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

Written ReadRecord() { return Written{ReadList(RecordKey(), kCreatedKeys), ReadList(RecordKey(), kWrittenValues)}; }

LSTATUS SetValue(const std::wstring& path, const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return status;
}

LSTATUS WriteRecord(const Written& written) {
  const LSTATUS status = SetValue(RecordKey(), kCreatedKeys, REG_MULTI_SZ, ListData(written.keys));
  if (status != ERROR_SUCCESS) return status;
  return SetValue(RecordKey(), kWrittenValues, REG_MULTI_SZ, ListData(written.values));
}

// Creates the missing keys of `value`'s path one level at a time, so that
// the record names each key this registration brought into being.
LSTATUS CreateKeys(const RegistryValue& value, Written* written) {
  std::wstring path = value.parent;
  size_t start = 0;
  while (start <= value.subkey.size()) {
    size_t end = value.subkey.find(L'\\', start);
    if (end == std::wstring::npos) end = value.subkey.size();
    path += L"\\" + value.subkey.substr(start, end - start);
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_QUERY_VALUE, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) return status;
    RegCloseKey(key);
    if (disposition == REG_CREATED_NEW_KEY && !Contains(written->keys, path)) written->keys.push_back(path);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

bool ValueExists(const RegistryValue& value) {
  return RegGetValueW(HKEY_LOCAL_MACHINE, value.Key().c_str(), value.name.empty() ? nullptr : value.name.c_str(),
                      RRF_RT_ANY | RRF_NOEXPAND, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool KeyIsEmpty(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  DWORD values = 0;
  const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                          nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// A value or key that is not there any more is no failure.
LSTATUS DeleteValue(const std::wstring& path, const std::wstring& name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  status = RegDeleteValueW(key, name.empty() ? nullptr : name.c_str());
  RegCloseKey(key);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Takes away what `written` names: the values, the record, then the keys
// left empty, deepest first. Goes on past a failure and answers the last one;
// the record stays while a value does, so that unregistering again can finish.
LSTATUS Remove(const Written& written) {
  LSTATUS failure = ERROR_SUCCESS;
  const auto note = [&failure](LSTATUS status) {
    if (status != ERROR_SUCCESS) failure = status;
  };
  for (const std::wstring& entry : written.values) {
    const size_t tab = entry.find(L'\t');
    if (tab != std::wstring::npos) note(DeleteValue(entry.substr(0, tab), entry.substr(tab + 1)));
  }
  if (failure == ERROR_SUCCESS) {
    note(DeleteValue(RecordKey(), kCreatedKeys));
    note(DeleteValue(RecordKey(), kWrittenValues));
  }
  std::vector<std::wstring> keys = written.keys;
  std::sort(keys.begin(), keys.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& key : keys) {
    if (KeyIsEmpty(key)) note(RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str()));
  }
  return failure;
}

LSTATUS Register() {
  Written written = ReadRecord();
  for (const RegistryValue& value : CodecValues()) {
    LSTATUS status = CreateKeys(value, &written);
    const bool ours = Contains(written.values, value.Entry());
    if (status == ERROR_SUCCESS && !ours && ValueExists(value)) continue;  // another program's
    if (status == ERROR_SUCCESS) status = SetValue(value.Key(), value.name, value.type, value.data);
    if (status == ERROR_SUCCESS && !ours) written.values.push_back(value.Entry());
    if (status == ERROR_SUCCESS) continue;
    // Half a registration would leave WIC a decoder it cannot make.
    Remove(written);
    return status;
  }
  if (const LSTATUS status = WriteRecord(written); status != ERROR_SUCCESS) {
    Remove(written);
    return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace zidiz::wic

STDAPI DllRegisterServer() {
  try {
    if (zidiz::wic::ModulePath().empty()) return HRESULT_FROM_WIN32(GetLastError());
    if (const LSTATUS status = zidiz::wic::Register(); status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

STDAPI DllUnregisterServer() {
  HRESULT result = S_OK;
  try {
    result = HRESULT_FROM_WIN32(zidiz::wic::Remove(zidiz::wic::ReadRecord()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return result;
}
