// trnthumb: the thumbnailer that file managers run for Tarnelia pictures. It
// decodes the picture and writes an RGB PNG whose longer side is at most SIZE,
// each thumbnail pixel the average of the picture's area under it. It loads
// no plug-ins, so it runs in the desktop's thumbnailer sandbox.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/picture.h"
#include "tools/common/command_line.h"
#include "fileio/file_io.h"
#include "fileio/png_file.h"
#include "decoder/preview.h"

namespace zidiz {
namespace {

constexpr const char* kUsage =
    "usage: trnthumb -s SIZE IN.trn OUT.png\n"
    "       trnthumb --help | --version\n"
    "Writes a PNG of IN.trn whose longer side is at most SIZE pixels (1 to 65535);\n"
    "a smaller picture keeps its size.\n"
    "Exit status: 0 done, 1 the picture or the output failed, 2 usage error.\n";

constexpr int kExitFailed = 1;
constexpr uint32_t kLargestSize = 65535;

int Failure(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", ShownName(file).c_str(), what.c_str());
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

int Main(int argc, char** argv) {
  SetUpProcess();
  std::optional<uint32_t> size;
  CommandLine line("trnthumb", kUsage);
  line.Count("-s", "a size in pixels", uint32_t{1}, kLargestSize, &size);
  if (const std::optional<int> done = line.Parse(argc, argv)) return *done;
  const std::vector<std::string>& files = line.operands();
  if (!size || files.size() != 2) return line.UsageError("give -s SIZE, one picture and one output file");
  try {
    return MakeThumbnail(*size, files[0], files[1]);
  } catch (const std::bad_alloc&) {
    return Failure(files[0], "out of memory");
  }
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) { return zidiz::FinishStandardOutput("trnthumb", zidiz::Main(argc, argv)); }
