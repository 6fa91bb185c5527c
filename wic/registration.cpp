// DllRegisterServer and DllUnregisterServer: the decoder for WIC, and the
// file type for Explorer's thumbnails and preview pane. Every key lies under
// HKEY_LOCAL_MACHINE (registering needs an administrator); unregistering takes
// away each value it wrote, then each key of its own left empty, and nothing else.
#include <windows.h>
#include <shlobj.h>
#include <wincodec.h>

#include <new>
#include <string>
#include <vector>

#include "wic/codec_ids.h"
#include "wic/module_file.h"
#include "zidiz_version.h"

namespace zidiz::wic {
namespace {

// One value the codec writes. `parent` stays whatever happens; the keys of
// `subkey` below it are the codec's to remove once they are left empty.
struct RegistryValue {
  std::wstring parent;
  std::wstring subkey;
  std::wstring name;  // empty: the key's default value
  DWORD type;
  std::vector<BYTE> data;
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

LSTATUS WriteValue(const RegistryValue& value) {
  HKEY key = nullptr;
  const std::wstring path = value.parent + L"\\" + value.subkey;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
  RegCloseKey(key);
  return status;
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

// Takes the value away, then the keys of `subkey` that are left empty,
// deepest first. A value or key that is not there is no failure.
LSTATUS RemoveValue(const RegistryValue& value) {
  std::wstring path = value.parent + L"\\" + value.subkey;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    const LSTATUS status = RegDeleteValueW(key, value.name.empty() ? nullptr : value.name.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  }
  while (path.size() > value.parent.size() && KeyIsEmpty(path)) {
    if (const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()); status != ERROR_SUCCESS) {
      return status;
    }
    path.resize(path.rfind(L'\\'));
  }
  return ERROR_SUCCESS;
}

HRESULT Unregister() {
  LSTATUS failure = ERROR_SUCCESS;
  for (const RegistryValue& value : CodecValues()) {
    if (const LSTATUS status = RemoveValue(value); status != ERROR_SUCCESS) failure = status;
  }
  return HRESULT_FROM_WIN32(failure);
}

}  // namespace
}  // namespace zidiz::wic

STDAPI DllRegisterServer() {
  try {
    if (zidiz::wic::ModulePath().empty()) return HRESULT_FROM_WIN32(GetLastError());
    for (const zidiz::wic::RegistryValue& value : zidiz::wic::CodecValues()) {
      if (const LSTATUS status = zidiz::wic::WriteValue(value); status != ERROR_SUCCESS) {
        // Half a registration would leave WIC a decoder it cannot make.
        zidiz::wic::Unregister();
        return HRESULT_FROM_WIN32(status);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}

STDAPI DllUnregisterServer() {
  HRESULT result = S_OK;
  try {
    result = zidiz::wic::Unregister();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return result;
}
