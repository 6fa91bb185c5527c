// spihost: a small command-line host for import plug-ins of the Susie
// interface. It loads the plug-in the way a viewer does and calls it through
// its exported entry points.
//
//   spihost PLUGIN about
//   spihost PLUGIN check FILE
//   spihost PLUGIN info FILE [--offset N] [--memory]
//   spihost PLUGIN convert FILE OUT.bmp [--offset N] [--memory] [--repeat N]
//   spihost --help | --version
//
// --memory hands the plug-in the file's bytes from the offset on as a memory
// image (argument 2 is then its size) instead of the file name and offset.
// --repeat N decodes the picture N times and prints the median time of one
// GetPicture call; the bitmap of the last decode is written.
// Exit status: 0 on success (for check: both answers say supported), 1 when
// the plug-in or a file fails, 2 on bad arguments.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/bmp_file.h"
#include "tools/common/command_line.h"
#include "tools/common/median_time.h"

namespace {

// The host's declarations of the interface. Values that carry handles,
// pointers, offsets and lengths are pointer-sized: 32 bits for plug-ins of the
// 32-bit form (*.spi), 64 bits for the 64-bit form (*.sph), which also puts
// two bytes before the record's hInfo.
#pragma pack(push, 1)
struct PictureInfo {
  LONG left;
  LONG top;
  ULONG width;
  ULONG height;
  WORD x_density;
  WORD y_density;
  SHORT colorDepth;
#ifdef _WIN64
  BYTE beforeHandle[2];
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == (sizeof(void*) == 8 ? 32 : 26));

using ProgressCallback = int(WINAPI*)(int done, int total, LONG_PTR data);
using GetPluginInfoFn = int(WINAPI*)(int index, LPSTR buffer, int length);
using IsSupportedFn = int(WINAPI*)(LPCSTR name, ULONG_PTR source);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, PictureInfo* info);
using GetPictureFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                                  ProgressCallback progress, LONG_PTR data);

constexpr UINT kFileSource = 0;
constexpr UINT kMemorySource = 1;
constexpr size_t kCheckBufferSize = 2048;  // what viewers hand IsSupported
constexpr LONG_PTR kLargestOffset = std::numeric_limits<LONG_PTR>::max();

const char* const kUsage =
    "usage: spihost PLUGIN about\n"
    "       spihost PLUGIN check FILE\n"
    "       spihost PLUGIN info FILE [--offset N] [--memory]\n"
    "       spihost PLUGIN convert FILE OUT.bmp [--offset N] [--memory] [--repeat N]\n"
    "       spihost --help | --version\n"
    "--offset N: the picture starts N bytes into FILE\n"
    "--memory: hand the plug-in FILE's bytes as a memory image instead of its name\n"
    "--repeat N: decode N times, print the median time of one GetPicture call\n"
    "Exit status: 0 success, 1 the plug-in or a file failed, 2 bad arguments.\n";

const char* ResultMeaning(int result) {
  switch (result) {
    case -1: return "not implemented";
    case 0: return "success";
    case 1: return "failed or cancelled (the plug-in may have shown a message)";
    case 2: return "not a picture (unknown format)";
    case 3: return "broken data";
    case 4: return "out of memory";
    case 5: return "memory error";
    case 6: return "file read error";
    case 7: return "reserved";
    case 8: return "internal error";
    default: return "unknown result";
  }
}

void PrintResult(const char* call, int result) {
  std::printf("%s: %d (%s)\n", call, result, ResultMeaning(result));
}

// The host's progress callback: never asks the plug-in to stop.
int WINAPI KeepGoing(int, int, LONG_PTR) { return 0; }

class Plugin {
 public:
  explicit Plugin(const char* path) : module_(LoadLibraryA(path)) {}
  ~Plugin() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool Loaded() const { return module_ != nullptr; }

  // Null, with a message, when the plug-in lacks the entry point.
  template <class Function>
  Function Entry(const char* name) const {
    const FARPROC address = GetProcAddress(module_, name);
    if (address == nullptr) std::fprintf(stderr, "spihost: the plug-in exports no %s\n", name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
  }

 private:
  HMODULE module_;
};

// Which processor a module is built for, from its PE header: IMAGE_FILE_MACHINE_I386,
// IMAGE_FILE_MACHINE_AMD64, ...; 0 when the file is no PE module.
WORD ModuleMachine(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  uint8_t head[4096] = {};
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (got < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
  const size_t pe = head[0x3C] | size_t{head[0x3D]} << 8 | size_t{head[0x3E]} << 16 | size_t{head[0x3F]} << 24;
  if (pe > got - 6 || std::memcmp(head + pe, "PE\0\0", 4) != 0) return 0;
  return static_cast<WORD>(head[pe + 4] | head[pe + 5] << 8);
}

// Why LoadLibrary failed, in words, for the Windows error number `error`.
std::string LoadFailure(const char* path, DWORD error) {
  const DWORD attributes = GetFileAttributesA(path);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a directory";
  if (!exists) return "not found";
  if (error == ERROR_MOD_NOT_FOUND) return "a module it needs was not found";
  if (error == ERROR_BAD_EXE_FORMAT || error == ERROR_BAD_FORMAT) {
    constexpr bool kHost64 = sizeof(void*) == 8;
    const WORD machine = ModuleMachine(path);
    if (machine == IMAGE_FILE_MACHINE_AMD64 && !kHost64) {
      return "not a module for this architecture: a 64-bit plug-in needs the 64-bit host";
    }
    if (machine == IMAGE_FILE_MACHINE_I386 && kHost64) {
      return "not a module for this architecture: a 32-bit plug-in needs the 32-bit host";
    }
    return machine == 0 ? "not a Windows module" : "not a module for this architecture";
  }
  return "cannot be loaded";
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "spihost: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bytes->clear();
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) std::fprintf(stderr, "spihost: %s: read error\n", path);
  return !failed;
}

bool WriteWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "spihost: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) std::fprintf(stderr, "spihost: %s: write error\n", path);
  return written && closed;
}

// Where the picture comes from: a file name and offset, or the file's bytes
// from the offset on as a memory image.
struct Source {
  const char* path = nullptr;
  LONG_PTR offset = 0;
  bool memory = false;
  std::vector<uint8_t> image;

  LPCSTR Argument() const { return memory ? reinterpret_cast<LPCSTR>(image.data()) : path; }
  LONG_PTR OffsetOrLength() const { return memory ? static_cast<LONG_PTR>(image.size()) : offset; }
  UINT Flag() const { return memory ? kMemorySource : kFileSource; }
};

// Reads the memory image when one is asked for. Returns 0, or the exit code
// of the failure it reported.
int LoadImage(Source* source) {
  if (!source->memory) return 0;
  std::vector<uint8_t> file;
  if (!ReadWholeFile(source->path, &file)) return 1;
  if (static_cast<size_t>(source->offset) > file.size()) {
    std::fprintf(stderr, "spihost: %s: offset %lld is past the end of the file (%zu bytes)\n", source->path,
                 static_cast<long long>(source->offset), file.size());
    return 1;
  }
  source->image.assign(file.begin() + source->offset, file.end());
  return 0;
}

int About(const Plugin& plugin) {
  const auto getPluginInfo = plugin.Entry<GetPluginInfoFn>("GetPluginInfo");
  if (getPluginInfo == nullptr) return 1;
  // Import filters answer 0 to 3; one that reads several formats goes on in
  // pairs of pattern and type name until it answers 0.
  for (int index = 0; index < 64; ++index) {
    char text[1024] = {};
    const int copied = getPluginInfo(index, text, static_cast<int>(sizeof text - 1));
    if (copied <= 0) break;
    std::printf("%d: %s\n", index, text);
  }
  return 0;
}

int Check(const Plugin& plugin, const char* path) {
  const auto isSupported = plugin.Entry<IsSupportedFn>("IsSupported");
  if (isSupported == nullptr) return 1;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "spihost: %s: cannot open (error %lu)\n", path, GetLastError());
    return 1;
  }
  const int byHandle = isSupported(path, reinterpret_cast<ULONG_PTR>(file));
  // The buffer a viewer fills with the file's first bytes, zero-padded.
  std::vector<uint8_t> head(kCheckBufferSize, 0);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  DWORD got = 0;
  const BOOL read = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
  CloseHandle(file);
  if (!read) {
    std::fprintf(stderr, "spihost: %s: read error\n", path);
    return 1;
  }
  const int byBuffer = isSupported(path, reinterpret_cast<ULONG_PTR>(head.data()));
  std::printf("IsSupported by handle: %d (%s)\n", byHandle, byHandle != 0 ? "supported" : "not supported");
  std::printf("IsSupported by buffer: %d (%s)\n", byBuffer, byBuffer != 0 ? "supported" : "not supported");
  return byHandle != 0 && byBuffer != 0 ? 0 : 1;
}

int Info(const Plugin& plugin, const Source& source) {
  const auto getPictureInfo = plugin.Entry<GetPictureInfoFn>("GetPictureInfo");
  if (getPictureInfo == nullptr) return 1;
  PictureInfo info{};
  const int result = getPictureInfo(source.Argument(), source.OffsetOrLength(), source.Flag(), &info);
  PrintResult("GetPictureInfo", result);
  if (result != 0) return 1;
  std::printf("left %ld, top %ld, width %lu, height %lu, density %u x %u, depth %d, hInfo %s\n", info.left, info.top,
              info.width, info.height, info.x_density, info.y_density, info.colorDepth,
              info.hInfo != nullptr ? "present" : "none");
  if (info.hInfo != nullptr) LocalFree(info.hInfo);
  return 0;
}

// Holds a returned block locked for reading; frees it on the way out. Fixed
// blocks lock to their own address, movable ones to wherever they lie.
class LockedBlock {
 public:
  explicit LockedBlock(HLOCAL handle)
      : handle_(handle), bytes_(handle != nullptr ? static_cast<const uint8_t*>(LocalLock(handle)) : nullptr) {}
  ~LockedBlock() {
    if (handle_ == nullptr) return;
    LocalUnlock(handle_);
    LocalFree(handle_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  const uint8_t* Bytes() const { return bytes_; }
  SIZE_T Size() const { return handle_ != nullptr ? LocalSize(handle_) : 0; }

 private:
  HLOCAL handle_;
  const uint8_t* bytes_;
};

int32_t Le32(const uint8_t* at) {
  return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
}
uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Decodes `repeat` times (once when 0, untimed) and writes the last bitmap.
// Only the GetPicture calls are timed: each bitmap but the last is freed
// between them, as a host frees a picture it is done with.
int Convert(const Plugin& plugin, const Source& source, const char* outPath, long repeat) {
  const auto getPicture = plugin.Entry<GetPictureFn>("GetPicture");
  if (getPicture == nullptr) return 1;
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  std::vector<double> seconds;
  HLOCAL infoHandle = nullptr;
  HLOCAL pixelHandle = nullptr;
  int result = 0;
  for (long k = 0; k < std::max(repeat, 1L); ++k) {
    if (k > 0) {
      LocalFree(infoHandle);
      LocalFree(pixelHandle);
    }
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    QueryPerformanceCounter(&start);
    result =
        getPicture(source.Argument(), source.OffsetOrLength(), source.Flag(), &infoHandle, &pixelHandle, KeepGoing, 0);
    QueryPerformanceCounter(&end);
    seconds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    if (result != 0) break;
  }
  PrintResult("GetPicture", result);
  if (result != 0) return 1;
  if (repeat > 0) zidiz::PrintMedianTime("GetPicture", seconds);
  const LockedBlock info(infoHandle);
  const LockedBlock pixels(pixelHandle);
  if (info.Bytes() == nullptr || pixels.Bytes() == nullptr) {
    std::fprintf(stderr, "spihost: the plug-in returned success without both blocks\n");
    return 1;
  }
  // The file layout holds an 8-bit bitmap with a 40-byte header and a full
  // colour table, which is what this interface's import filters of palette
  // pictures return; anything else is refused rather than written wrongly.
  if (info.Size() < zidiz::kBmpInfoBytes || Le32(info.Bytes()) != 40 || Le16(info.Bytes() + 14) != 8) {
    std::fprintf(stderr, "spihost: only 8-bit bitmaps with a 40-byte header and 256 colours are written\n");
    return 1;
  }
  const int32_t width = Le32(info.Bytes() + 4);
  const int32_t height = Le32(info.Bytes() + 8);
  const uint64_t stride = (static_cast<uint64_t>(static_cast<uint32_t>(width)) + 3) & ~uint64_t{3};
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -int64_t{height} : int64_t{height});  // top-down too
  const uint64_t planeSize = stride * rows;
  if (width < 0 || planeSize > pixels.Size()) {
    std::fprintf(stderr, "spihost: the pixel block (%lu bytes) is smaller than a %ld x %ld bitmap\n",
                 static_cast<unsigned long>(pixels.Size()), static_cast<long>(width), static_cast<long>(height));
    return 1;
  }
  const std::vector<uint8_t> file = zidiz::BmpFileBytes(info.Bytes(), pixels.Bytes(), static_cast<uint32_t>(planeSize));
  if (!WriteWholeFile(outPath, file)) return 1;
  std::printf("%s: %ld x %ld, %zu bytes\n", outPath, static_cast<long>(width), static_cast<long>(height), file.size());
  return 0;
}

// A command, and how many operands it takes after PLUGIN and its own name.
struct Command {
  const char* name;
  size_t files;
  const char* complaint;
};
constexpr Command kCommands[] = {{"about", 0, "about takes no FILE"},
                                 {"check", 1, "check takes one FILE"},
                                 {"info", 1, "info takes one FILE"},
                                 {"convert", 2, "convert takes a FILE and an OUT.bmp"}};

}  // namespace

int main(int argc, char** argv) {
  Source source;
  std::optional<LONG_PTR> offset;
  std::optional<long> repeat;
  zidiz::CommandLine line("spihost", kUsage);
  line.Flag("--memory", &source.memory);
  line.Count("--offset", "a byte offset", LONG_PTR{0}, kLargestOffset, &offset);
  line.Count("--repeat", "a count", 1L, 1000000L, &repeat);
  if (const std::optional<int> done = line.Parse(argc, argv)) return *done;
  const std::vector<std::string>& args = line.operands();
  if (args.size() < 2) return line.UsageError("give a PLUGIN and a command");
  const std::string& command = args[1];
  const auto named = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const Command& known) { return command == known.name; });
  if (named == std::end(kCommands)) return line.UsageError("unknown command " + command);
  if (args.size() != 2 + named->files) return line.UsageError(named->complaint);
  const bool readsPicture = command == "info" || command == "convert";
  if ((offset || source.memory) && !readsPicture) return line.UsageError("--offset and --memory go with info and convert");
  if (repeat && command != "convert") return line.UsageError("--repeat goes with convert");

  const char* pluginPath = args[0].c_str();
  const Plugin plugin(pluginPath);
  if (!plugin.Loaded()) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "spihost: cannot load %s: %s (error %lu)\n", pluginPath, LoadFailure(pluginPath, error).c_str(),
                 error);
    return 1;
  }
  if (command == "about") return About(plugin);
  if (command == "check") return Check(plugin, args[2].c_str());

  source.path = args[2].c_str();
  source.offset = offset.value_or(0);
  if (const int failed = LoadImage(&source)) return failed;
  if (command == "info") return Info(plugin, source);
  return Convert(plugin, source, args[3].c_str(), repeat.value_or(0));
}
