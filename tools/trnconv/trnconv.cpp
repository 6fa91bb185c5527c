// trnconv: converts Tarnelia pictures to PNG or to the BMP a host receives
// from the plug-in, one or a whole collection at a time, and shows how a
// picture's bytes are laid out.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/trnconv/batch.h"
#include "tools/trnconv/convert.h"
#include "tools/trnconv/info.h"
#include "zidiz_version.h"

namespace zidiz {
namespace {

constexpr const char* kUsage =
    "usage: trnconv IN.trn OUT.png|OUT.bmp   convert one picture\n"
    "       trnconv [--exact-tones] IN.trn OUT.ora\n"
    "                                 the same, its layers kept for paint programs (OpenRaster)\n"
    "       trnconv [--format TYPE] IN.trn|- OUT|-\n"
    "                                 the same; - is standard input or output (with --format)\n"
    "       trnconv --repeat N IN.trn OUT.png|OUT.bmp\n"
    "                                 the same, decoding N times from memory:\n"
    "                                 prints the median time of one decode\n"
    "       trnconv -o DIR [-r] [-j N] [-q] [--skip-existing] [--format TYPE] IN.trn|IN_DIR...\n"
    "                                 convert each picture to DIR/NAME.png (or .TYPE)\n"
    "       trnconv --info [--json] IN.trn...\n"
    "                                 show each picture's geometry and layers\n"
    "options:\n"
    "  --format TYPE  output type: TYPES\n"
    "  --exact-tones  OpenRaster: each layer's tone screen baked into its alpha,\n"
    "                 instead of the tone as the layer's opacity\n"
    "  -r             walk the directories given, keeping their tree under DIR\n"
    "  -j N           convert N pictures at once (default: one for each core)\n"
    "  -q             print only errors\n"
    "  --skip-existing  -o: leave each picture whose output is there already\n"
    "  --json         --info as one JSON object per picture, one per line\n"
    "  --version      print the version\n"
    "  --             ends the options\n"
    "Exit status: 0 done, 1 some picture failed, 2 usage error.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr unsigned kMostJobs = OutputFile::kMostOpen;

std::string Usage() {
  std::string usage = kUsage;
  usage.replace(usage.find("TYPES"), 5, OutputFormatNames());
  return usage;
}

int UsageError(const std::string& what, const char* hint = nullptr) {
  std::fprintf(stderr, "trnconv: %s\n", what.c_str());
  if (hint != nullptr) std::fprintf(stderr, "trnconv: %s\n", hint);
  std::fputs(Usage().c_str(), stderr);
  return kExitUsage;
}

// ".png or .bmp"
std::string Extensions() {
  std::string list;
  const auto formats = OutputFormats();
  for (size_t k = 0; k < formats.size(); ++k) {
    list += (k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ") + std::string(".") + formats[k].name;
  }
  return list;
}

constexpr const char* kSeveralHint = "give -o DIR to convert several pictures";

struct Options {
  bool help = false;
  bool version = false;
  bool info = false;
  bool json = false;
  bool recursive = false;
  bool quiet = false;
  bool exactTones = false;
  bool skipExisting = false;
  std::optional<std::string> directory;
  const OutputFormat* format = nullptr;
  std::optional<unsigned> jobs;
  int repeat = 0;
  std::vector<std::string> operands;
};

// A whole number from `low` to `high`, and nothing after it.
std::optional<long> Count(const std::string& text, long low, long high) {
  char* end = nullptr;
  const long count = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || count < low || count > high) return std::nullopt;
  return count;
}

// Empty when the arguments parse; otherwise the complaint. A value follows
// its option as the next argument, or joined to it: --format=png, -j8, -oDIR.
std::string Parse(const std::vector<std::string>& args, Options* options) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "--") {
      options->operands.insert(options->operands.end(), args.begin() + static_cast<long>(k) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      options->operands.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> joined;
    if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      joined = arg.substr(equals + 1);
    } else if (arg[1] != '-' && arg.size() > 2) {
      name = arg.substr(0, 2);
      joined = arg.substr(2);
    }
    // The option's value; none at the end of the arguments.
    const auto value = [&]() -> std::optional<std::string> {
      if (joined) return std::exchange(joined, std::nullopt);
      if (k + 1 < args.size()) return args[++k];
      return std::nullopt;
    };
    if (name == "-h" || name == "--help") {
      options->help = true;
    } else if (name == "--version") {
      options->version = true;
    } else if (name == "--info") {
      options->info = true;
    } else if (name == "--json") {
      options->json = true;
    } else if (name == "-r") {
      options->recursive = true;
    } else if (name == "-q") {
      options->quiet = true;
    } else if (name == "--exact-tones") {
      options->exactTones = true;
    } else if (name == "--skip-existing") {
      options->skipExisting = true;
    } else if (name == "-o") {
      const std::optional<std::string> directory = value();
      if (!directory) return "-o needs a directory and at least one picture";
      options->directory = *directory;
    } else if (name == "--format") {
      const std::optional<std::string> type = value();
      if (!type || (options->format = OutputFormatNamed(*type)) == nullptr) {
        return "--format takes one of " + OutputFormatNames();
      }
    } else if (name == "-j") {
      const std::optional<std::string> text = value();
      const std::optional<long> jobs = text ? Count(*text, 1, kMostJobs) : std::nullopt;
      if (!jobs) return "-j takes a count from 1 to " + std::to_string(kMostJobs);
      options->jobs = static_cast<unsigned>(*jobs);
    } else if (name == "--repeat") {
      const std::optional<std::string> text = value();
      const std::optional<long> repeat = text ? Count(*text, 1, 1000000) : std::nullopt;
      if (!repeat) return "--repeat takes a count from 1 to 1000000";
      options->repeat = static_cast<int>(*repeat);
    } else {
      return "unknown option " + arg;
    }
    // A flag given a value, as in --json=yes or -qx.
    if (joined) return "unknown option " + arg;
  }
  return {};
}

// The output type as --exact-tones leaves it: null for a type without layers.
const OutputFormat* WithTones(const Options& options, const OutputFormat* format) {
  return options.exactTones ? WithExactTones(format) : format;
}

// Readies `format`'s writer before any picture is read; false once it has said why not.
bool LoadWriter(const OutputFormat& format) {
  std::string error;
  if (format.load == nullptr || format.load(&error)) return true;
  std::fprintf(stderr, "trnconv: %s\n", error.c_str());
  return false;
}

constexpr const char* kExactTonesComplaint = "--exact-tones is for OpenRaster output (OUT.ora, --format ora)";

int Info(const Options& options) {
  if (options.directory || options.format != nullptr || options.jobs || options.recursive || options.repeat > 0 ||
      options.exactTones || options.skipExisting) {
    return UsageError(
        "--info converts nothing: it takes no -o, -r, -j, --format, --exact-tones, --skip-existing or --repeat");
  }
  if (options.operands.empty()) return UsageError("--info needs a picture");
  bool ok = true;
  for (size_t k = 0; k < options.operands.size(); ++k) {
    if (options.json) {
      ok = ShowInfoJson(options.operands[k]) && ok;
    } else {
      if (k > 0) std::printf("\n");
      ok = ShowInfo(options.operands[k]) && ok;
    }
  }
  return ok ? 0 : kExitFailed;
}

int Batch(const Options& options) {
  if (options.repeat > 0) return UsageError("--repeat times one picture: it takes no -o");
  if (options.operands.empty()) return UsageError("-o needs a directory and at least one picture");
  BatchOptions batch;
  batch.directory = *options.directory;
  batch.inputs = options.operands;
  batch.format = WithTones(options, options.format != nullptr ? options.format : OutputFormatNamed("png"));
  if (batch.format == nullptr) return UsageError(kExactTonesComplaint);
  if (!LoadWriter(*batch.format)) return kExitFailed;
  batch.recursive = options.recursive;
  batch.quiet = options.quiet;
  batch.skipExisting = options.skipExisting;
  batch.jobs = options.jobs.value_or(std::min(DefaultJobs(), kMostJobs));
  return ConvertAll(batch);
}

int ConvertOne(const Options& options) {
  if (options.recursive || options.jobs || options.skipExisting) {
    return UsageError("-r, -j and --skip-existing go with -o DIR");
  }
  const std::vector<std::string>& files = options.operands;
  if (options.repeat > 0 && files.size() != 2) {
    return UsageError("--repeat needs a count, one picture and one output file");
  }
  if (files.empty()) return UsageError("no pictures given");
  if (files.size() > 2) return UsageError("give one picture and one output file", kSeveralHint);
  if (files.size() < 2) return UsageError("give one picture and one output file");
  const std::string& out = files[1];
  if (options.repeat > 0 && out == "-") return UsageError("--repeat prints its time on standard output: give a file");
  const OutputFormat* named = out == "-" ? nullptr : OutputFormatOf(out);
  const OutputFormat* format = options.format != nullptr ? options.format : named;
  if (format == nullptr) {
    if (out == "-") return UsageError("writing to standard output needs --format " + OutputFormatNames());
    const bool picture = std::filesystem::path(out).extension() == ".trn";
    return UsageError(out + ": unknown output type (the name must end in " + Extensions() + ")",
                      picture ? kSeveralHint : nullptr);
  }
  // As compressors do: a picture's bytes would only garble the terminal.
  if (out == "-" && isatty(STDOUT_FILENO) != 0) {
    return UsageError("standard output is a terminal: send it to a file or a program");
  }
  if (named != nullptr && named != format) {
    return UsageError(out + ": the name says " + named->name + " but --format says " + format->name);
  }
  const OutputFormat* toned = WithTones(options, format);
  if (toned == nullptr) return UsageError(kExactTonesComplaint);
  if (!LoadWriter(*toned)) return kExitFailed;
  Log log;
  const bool converted = Convert(files[0], out, *toned, log, options.repeat);
  PrintLog(log);
  return converted ? 0 : kExitFailed;
}

int Main(int argc, char** argv) {
  RemoveTemporariesOnSignals();
  Options options;
  const std::string complaint = Parse(std::vector<std::string>(argv + 1, argv + argc), &options);
  if (!complaint.empty()) return UsageError(complaint);
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("trnconv %s\n", ZIDIZ_VERSION);
    return 0;
  }
  if (options.json && !options.info) return UsageError("--json goes with --info");
  if (options.info) return Info(options);
  if (options.directory) return Batch(options);
  return ConvertOne(options);
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) { return zidiz::Main(argc, argv); }
