#include "tools/trnconv/batch_jobs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>

#include "tools/common/command_line.h"

namespace zidiz {
namespace {

namespace fs = std::filesystem;

bool HasPictureExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".trn";
}

BatchJob Refused(const std::string& in, const std::string& what) {
  BatchJob job{in, {}, true};
  job.log.Add(in, what);
  return job;
}

std::string OutputName(const fs::path& directory, const fs::path& relative, const OutputFormat& format) {
  fs::path out = directory / relative;
  out.replace_extension(format.name);
  return out.string();
}

// The pictures under `directory` (files ending in .trn, not following links
// to directories), and each directory below it that cannot be read, with why.
void Walk(const fs::path& directory, std::vector<fs::path>* pictures, std::vector<BatchJob>* unreadable) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code typeError;
    if (entries->is_directory(typeError) && !entries->is_symlink(typeError)) {
      Walk(entries->path(), pictures, unreadable);
    } else if (entries->is_regular_file(typeError) && HasPictureExtension(entries->path())) {
      pictures->push_back(entries->path());
    }
  }
  if (error) unreadable->push_back(Refused(directory.string(), "cannot read the directory: " + error.message()));
}

// The pictures under `root`, sorted, each to the same place under
// `directory`; then each directory the walk could not read, which it went past.
void AddTree(const BatchOptions& options, const std::string& root, std::vector<BatchJob>* jobs) {
  std::vector<fs::path> found;
  std::vector<BatchJob> unreadable;
  Walk(root, &found, &unreadable);
  std::sort(found.begin(), found.end());
  for (const fs::path& path : found) {
    jobs->push_back(BatchJob{path.string(), OutputName(options.directory, path.lexically_relative(root), *options.format)});
  }
  std::sort(unreadable.begin(), unreadable.end(), [](const BatchJob& a, const BatchJob& b) { return a.in < b.in; });
  for (BatchJob& job : unreadable) jobs->push_back(std::move(job));
}

}  // namespace

std::vector<BatchJob> ListJobs(const BatchOptions& options) {
  std::vector<BatchJob> jobs;
  for (const std::string& in : options.inputs) {
    std::error_code error;
    if (in == "-") {
      jobs.push_back(Refused(in, "not converted: standard input has no name for a file in " + ShownName(options.directory) +
                                     "; convert it alone: trnconv - OUT"));
    } else if (fs::is_directory(in, error)) {
      if (options.recursive) {
        AddTree(options, in, &jobs);
      } else {
        jobs.push_back(Refused(in, "not converted: a directory (give -r to convert the pictures in it)"));
      }
    } else {
      jobs.push_back(BatchJob{in, OutputName(options.directory, fs::path(in).filename(), *options.format)});
    }
  }
  // No two inputs write one file: the first keeps it.
  std::map<std::string, std::string> sources;
  for (BatchJob& job : jobs) {
    if (job.refused) continue;
    const auto [earlier, fresh] = sources.emplace(job.out, job.in);
    if (!fresh) job = Refused(job.in, "not converted: " + ShownName(job.out) + " is already the output of " + ShownName(earlier->second));
  }
  return jobs;
}

void ConvertJob(const BatchOptions& options, BatchJob* job) {
  try {
    std::error_code error;
    // Outputs appear only once complete, so a file that exists is whole. A
    // directory, a FIFO or a dangling link there is no finished output: the
    // picture is converted, and fails, as without the option.
    if (options.skipExisting && fs::is_regular_file(job->out, error)) {
      job->converted = job->kept = true;
      return;
    }
    const fs::path parent = fs::path(job->out).parent_path();
    if (!parent.empty() && !fs::create_directories(parent, error) && error) {
      job->log.Add(parent.string(), "cannot make the directory: " + error.message());
      return;
    }
    job->converted = Convert(job->in, job->out, *options.format, job->log);
  } catch (const std::bad_alloc&) {
    job->log.Add(job->in, "out of memory");
    job->converted = false;
  }
}

}  // namespace zidiz
