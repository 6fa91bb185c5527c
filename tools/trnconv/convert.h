// trnconv's conversion of one picture: reading it, decoding it and writing
// one output type, with every failure as one line in a Log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/picture.h"
#include "tools/common/command_line.h"

namespace zidiz {

// The failure lines of one picture's work, each "FILE: what happened" (the
// name as ShownName shows it; names in `what` are the caller's to show). Kept
// apart so that pictures converted at the same time report in input order.
struct Log {
  std::string lines;
  void Add(const std::string& file, const std::string& what) { lines += ShownName(file) + ": " + what + "\n"; }
};

// Writes `log` to standard error after what standard output holds so far.
void PrintLog(const Log& log);

// A decoded picture and the bytes it was decoded from.
struct Picture {
  Bytes data;
  HostPicture flattened;
};

// One output type: its name (for --format, and its file names' extension)
// and its writer. `load` (may be null) readies the writer, once, before the
// first picture; false, with the reason, when it cannot be had. `fits` (may
// be null) says before anything is written whether a picture can take this
// form.
struct OutputFormat {
  const char* name;
  bool (*load)(std::string* error);
  bool (*fits)(const Picture& picture, std::string* problem);
  bool (*write)(std::FILE* out, const Picture& picture, std::string* error);
};

std::span<const OutputFormat> OutputFormats();
// "png|bmp|ora", for messages.
std::string OutputFormatNames();
// Null when no output type has that name.
const OutputFormat* OutputFormatNamed(std::string_view name);
// The output type that a file name's extension names, case aside; null for none.
const OutputFormat* OutputFormatOf(const std::string& path);
// `format` with each layer's tone screen baked into its alpha (--exact-tones);
// null for a type without layers.
const OutputFormat* WithExactTones(const OutputFormat* format);
// `format` writing the picture's whole colour table and its stored indices
// as they are (--keep-palette); null for a type other than PNG.
const OutputFormat* WithKeptPalette(const OutputFormat* format);

// The cores this process may run on.
unsigned CoresAvailable();

// Pictures converted at once share the cores: from now on, a writer that
// works on several threads (OpenRaster's) takes the cores available over
// `pictures`, 1 at least. Until called, one picture at a time.
void ShareCores(unsigned pictures);

// Reads a picture ("-": standard input), checking its signature before the
// rest; false, with the reason in `error`, when it cannot be read or is none.
bool ReadPicture(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Converts `in` to `out` ("-": standard output), decoding `repeat` times when
// it is above 0 and printing the median time of one decode.
bool Convert(const std::string& in, const std::string& out, const OutputFormat& format, Log& log, int repeat = 0);

}  // namespace zidiz
