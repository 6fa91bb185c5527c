// trnconv: converts Tarnelia pictures to PNG, to the BMP a host receives from
// the plug-in, or to OpenRaster with their layers kept, one picture or a whole
// collection at a time (-o DIR), and shows each picture's geometry and layers
// (--info).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "fileio/file_io.h"
#include "tools/trnconv/batch.h"
#include "tools/trnconv/convert.h"
#include "tools/trnconv/info.h"

namespace zidiz {
namespace {

// Usage() replaces the first TYPES in this text with the format names, so that word must appear
// here and nowhere before its place in the --format line; TYPE alone does not match.
constexpr const char* kUsage =
    "usage: trnconv IN.trn OUT.png|OUT.bmp   convert one picture\n"
    "       trnconv --keep-palette IN.trn OUT.png\n"
    "                                 the same, the picture's colour table and indices as they are\n"
    "       trnconv [--exact-tones] IN.trn OUT.ora\n"
    "                                 the same, its layers kept for paint programs (OpenRaster)\n"
    "       trnconv [--format TYPE] IN.trn|- OUT|-\n"
    "                                 the same; - is standard input or output (with --format)\n"
    "       trnconv --repeat N IN.trn OUT.png|OUT.bmp\n"
    "                                 the same, decoding N times from memory:\n"
    "                                 prints the median time of one decode\n"
    "       trnconv -o DIR [-r] [-j N] [-q] [--skip-existing] [--format TYPE] [--keep-palette]\n"
    "               IN.trn|IN_DIR...\n"
    "                                 convert each picture to DIR/NAME.png (or .TYPE)\n"
    "       trnconv --info [--json] IN.trn...\n"
    "                                 show each picture's geometry and layers\n"
    "options:\n"
    "  --format TYPE  output type: TYPES\n"
    "  --exact-tones  OpenRaster: each layer's tone screen baked into its alpha,\n"
    "                 instead of the tone as the layer's opacity\n"
    "  --keep-palette PNG: the picture's whole colour table in its order and each\n"
    "                 pixel's stored index, 8 bits a pixel, for archives\n"
    "  -r             walk the directories given, keeping their tree under DIR\n"
    "  -j N           convert N pictures at once (default: one for each core)\n"
    "  -q             print only errors\n"
    "  --skip-existing  -o: leave each picture whose output is there already\n"
    "  --json         --info as one JSON object per picture, one per line\n"
    "  --version      print the version\n"
    "  --             ends the options\n"
    "Exit status: 0 done, 1 some picture failed, 2 usage error.\n";

constexpr int kExitFailed = 1;
// Caps both -j and the default number of workers, and follows OutputFile's own limit when that
// changes.
constexpr unsigned kMostJobs = OutputFile::kMostOpen;

std::string Usage() {
  std::string usage = kUsage;
  // If the placeholder were gone, find would return npos and replace would throw
  // std::out_of_range.
  usage.replace(usage.find("TYPES"), 5, OutputFormatNames());
  return usage;
}

// ".png, .bmp or .ora"
std::string Extensions() {
  std::string list;
  const auto formats = OutputFormats();
  for (size_t k = 0; k < formats.size(); ++k) {
    // The first name gets no separator, the last gets " or " and those between get a comma. With
    // three formats, k = 2 gives k + 1 == 3, hence " or "; with two, the comma is never used.
    list += (k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ") + std::string(".") + formats[k].name;
  }
  return list;
}

constexpr const char* kSeveralHint = "give -o DIR to convert several pictures";

// The optional members and the null format tell an option that was not given from one that was,
// which Info, Batch and ConvertOne need to refuse options that belong to another mode.
struct Options {
  bool info = false;
  bool json = false;
  bool recursive = false;
  bool quiet = false;
  bool exactTones = false;
  bool keepPalette = false;
  bool skipExisting = false;
  std::optional<std::string> directory;
  const OutputFormat* format = nullptr;
  std::optional<unsigned> jobs;
  std::optional<int> repeat;
  std::vector<std::string> operands;
};

// The parser writes through these pointers when Parse runs, after this function has returned, so
// the Options object must still be alive and at the same address then.
CommandLine TrnconvCommandLine(Options* options) {
  CommandLine line("trnconv", Usage());
  line.Flag("--info", &options->info);
  line.Flag("--json", &options->json);
  line.Flag("-r", &options->recursive);
  line.Flag("-q", &options->quiet);
  line.Flag("--exact-tones", &options->exactTones);
  line.Flag("--keep-palette", &options->keepPalette);
  line.Flag("--skip-existing", &options->skipExisting);
  line.Text("-o", "a directory", &options->directory);
  line.Value("--format", "one of " + OutputFormatNames(),
             [options](const std::string& type) { return (options->format = OutputFormatNamed(type)) != nullptr; });
  line.Count("-j", "a count", 1u, kMostJobs, &options->jobs);
  line.Count("--repeat", "a count", 1, 1000000, &options->repeat);
  return line;
}

constexpr const char* kExactTonesComplaint = "--exact-tones is for OpenRaster output (OUT.ora, --format ora)";
constexpr const char* kKeepPaletteComplaint = "--keep-palette is for PNG output (OUT.png, --format png)";

// The output type as --exact-tones and --keep-palette make it; null, with
// the complaint, when one is given for a type it is not for.
const OutputFormat* WithOptions(const Options& options, const OutputFormat* format, const char** complaint) {
  // Each condition also replaces format, and the second is still tested when the first option
  // succeeded. With both options given, PNG fails at the first with its complaint, while
  // OpenRaster passes the first and fails at the second.
  if (options.exactTones && (format = WithExactTones(format)) == nullptr) {
    *complaint = kExactTonesComplaint;
  } else if (options.keepPalette && (format = WithKeptPalette(format)) == nullptr) {
    *complaint = kKeepPaletteComplaint;
  }
  return format;
}

// Readies `format`'s writer before any picture is read; false once it has said why not.
bool LoadWriter(const OutputFormat& format) {
  std::string error;
  // A null load means the writer needs no readying and counts as success.
  if (format.load == nullptr || format.load(&error)) return true;
  std::fprintf(stderr, "trnconv: %s\n", error.c_str());
  return false;
}

int Info(const CommandLine& line, const Options& options) {
  if (options.directory || options.format != nullptr || options.jobs || options.recursive || options.repeat ||
      options.exactTones || options.keepPalette || options.skipExisting) {
    return line.UsageError(
        "--info converts nothing: it takes no -o, -r, -j, --format, --exact-tones, --keep-palette, --skip-existing "
        "or --repeat");
  }
  if (options.operands.empty()) return line.UsageError("--info needs a picture");
  bool ok = true;
  for (size_t k = 0; k < options.operands.size(); ++k) {
    if (options.json) {
      // The call stands to the left of && so that a picture is still shown after an earlier one
      // failed; the other way round, the first failure would silence the rest.
      ok = ShowInfoJson(options.operands[k]) && ok;
    } else {
      // A blank line separates the pictures but does not precede the first. The JSON branch prints
      // none, to keep its output at one object per line.
      if (k > 0) std::printf("\n");
      ok = ShowInfo(options.operands[k]) && ok;
    }
  }
  return ok ? 0 : kExitFailed;
}

int Batch(const CommandLine& line, const Options& options) {
  if (options.repeat) return line.UsageError("--repeat times one picture: it takes no -o");
  if (options.operands.empty()) return line.UsageError("-o needs a directory and at least one picture");
  BatchOptions batch;
  batch.directory = *options.directory;
  batch.inputs = options.operands;
  const char* complaint = nullptr;
  // Without --format the type is PNG, and the options are judged against that: --exact-tones with
  // -o but no --format is a usage error.
  batch.format = WithOptions(options, options.format != nullptr ? options.format : OutputFormatNamed("png"), &complaint);
  if (batch.format == nullptr) return line.UsageError(complaint);
  // Loading here reports a missing writer once instead of for every picture. The status is 1, not
  // 2, because the command line itself was right.
  if (!LoadWriter(*batch.format)) return kExitFailed;
  batch.recursive = options.recursive;
  batch.quiet = options.quiet;
  batch.skipExisting = options.skipExisting;
  // The parser has already held -j to kMostJobs, so only the default needs the cap, for machines
  // with more cores than that.
  batch.jobs = options.jobs.value_or(std::min(DefaultJobs(), kMostJobs));
  return ConvertAll(batch);
}

int ConvertOne(const CommandLine& line, const Options& options) {
  if (options.recursive || options.jobs || options.skipExisting) {
    return line.UsageError("-r, -j and --skip-existing go with -o DIR");
  }
  const std::vector<std::string>& files = options.operands;
  // Tested before the general operand checks so that a wrong number of files with --repeat gets
  // the message about --repeat.
  if (options.repeat && files.size() != 2) {
    return line.UsageError("--repeat needs a count, one picture and one output file");
  }
  if (files.empty()) return line.UsageError("no pictures given");
  // Three or more names suggest a whole collection was meant, so this message carries the -o hint
  // that the one for too few names leaves out.
  if (files.size() > 2) return line.UsageError("give one picture and one output file", kSeveralHint);
  if (files.size() < 2) return line.UsageError("give one picture and one output file");
  const std::string& out = files[1];
  if (options.repeat && out == "-") return line.UsageError("--repeat prints its time on standard output: give a file");
  // The type implied by the output's name, null for standard output or an unknown extension.
  // --format takes precedence, so an output called picture.dat works with --format png.
  const OutputFormat* named = out == "-" ? nullptr : OutputFormatOf(out);
  const OutputFormat* format = options.format != nullptr ? options.format : named;
  if (format == nullptr) {
    if (out == "-") return line.UsageError("writing to standard output needs --format " + OutputFormatNames());
    // "trnconv a.trn b.trn" has exactly two operands and so passes the count checks above; the
    // second name ending in .trn shows that several pictures were probably meant. The comparison
    // heeds case.
    const bool picture = std::filesystem::path(out).extension() == ".trn";
    return line.UsageError(out + ": unknown output type (the name must end in " + Extensions() + ")",
                      picture ? kSeveralHint : "");
  }
  // As compressors do: a picture's bytes would only garble the terminal.
  if (out == "-" && isatty(STDOUT_FILENO) != 0) {
    return line.UsageError("standard output is a terminal: send it to a file or a program");
  }
  // Compares table entries by address, so it must come before WithOptions, which may return a
  // different entry for the same type. OUT.png with --format bmp stops here.
  if (named != nullptr && named != format) {
    return line.UsageError(out + ": the name says " + named->name + " but --format says " + format->name);
  }
  const char* complaint = nullptr;
  const OutputFormat* chosen = WithOptions(options, format, &complaint);
  if (chosen == nullptr) return line.UsageError(complaint);
  if (!LoadWriter(*chosen)) return kExitFailed;
  Log log;
  const bool converted = Convert(files[0], out, *chosen, log, options.repeat.value_or(0));
  // Convert only collects its failure lines, so they are printed here for a single picture.
  PrintLog(log);
  return converted ? 0 : kExitFailed;
}

int Main(int argc, char** argv) {
  SetUpProcess();
  Options options;
  CommandLine line = TrnconvCommandLine(&options);
  // A value from Parse is an exit status that ends the run at once; the operands are read only
  // when there is none.
  if (const std::optional<int> done = line.Parse(argc, argv)) return *done;
  options.operands = line.operands();
  if (options.json && !options.info) return line.UsageError("--json goes with --info");
  // Tested before -o so that --info together with -o reaches Info, which refuses the pair, instead
  // of starting a batch.
  if (options.info) return Info(line, options);
  if (options.directory) return Batch(line, options);
  return ConvertOne(line, options);
}

}  // namespace
}  // namespace zidiz

// Main's status goes through FinishStandardOutput, which has the last word on the exit status once
// everything has been printed.
int main(int argc, char** argv) { return zidiz::FinishStandardOutput("trnconv", zidiz::Main(argc, argv)); }
