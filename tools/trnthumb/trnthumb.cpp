// trnthumb: the thumbnailer that file managers run for Tarnelia pictures. It
// decodes the picture and writes an RGB PNG whose longer side is at most SIZE,
// each thumbnail pixel the average of the picture's area under it. It loads
// no plug-ins, so it runs in the desktop's thumbnailer sandbox.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/picture.h"
#include "tools/common/file_io.h"
#include "tools/common/png_file.h"
#include "tools/common/thumbnail.h"
#include "zidiz_version.h"

namespace zidiz {
namespace {

constexpr const char* kUsage =
    "usage: trnthumb -s SIZE IN.trn OUT.png\n"
    "       trnthumb --help | --version\n"
    "Writes a PNG of IN.trn whose longer side is at most SIZE pixels (1 to 65535);\n"
    "a smaller picture keeps its size.\n"
    "Exit status: 0 done, 1 the picture or the output failed, 2 usage error.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr unsigned long kLargestSize = 65535;

int UsageError(const std::string& what) {
  std::fprintf(stderr, "trnthumb: %s\n%s", what.c_str(), kUsage);
  return kExitUsage;
}

int Failure(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
  return kExitFailed;
}

int MakeThumbnail(uint32_t limit, const std::string& input, const std::string& output) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(input, &bytes, &error)) return Failure(input, error);
  if (!HasPictureMagic(bytes)) return Failure(input, "not a Tarnelia picture");
  HostPicture picture;
  if (picture.Decode(bytes, &error) != DecodeStatus::ok) return Failure(input, error);
  if (!FitsPng(picture.width(), picture.height(), &error)) return Failure(input, error);
  const ImageSize size = ThumbnailSize(picture.width(), picture.height(), limit);
  const std::vector<uint8_t> thumbnail = AreaAverage(picture.blocks(), size);
  OutputFile file;
  if (!file.Open(output, &error) || !WriteRgbPng(file.stream(), thumbnail.data(), size.width, size.height, &error) ||
      !file.Commit(&error)) {
    return Failure(output, error);
  }
  return 0;
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) {
  using zidiz::UsageError;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(zidiz::kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("trnthumb %s\n", ZIDIZ_VERSION);
    return 0;
  }
  if (argc != 5 || std::strcmp(argv[1], "-s") != 0) return UsageError("expected -s SIZE IN.trn OUT.png");
  char* end = nullptr;
  const unsigned long size = std::strtoul(argv[2], &end, 10);
  if (argv[2][0] < '0' || argv[2][0] > '9' || *end != '\0' || size < 1 || size > zidiz::kLargestSize) {
    return UsageError(std::string("SIZE must be a number from 1 to 65535, not '") + argv[2] + "'");
  }
  try {
    return zidiz::MakeThumbnail(static_cast<uint32_t>(size), argv[3], argv[4]);
  } catch (const std::bad_alloc&) {
    return zidiz::Failure(argv[3], "out of memory");
  }
}
