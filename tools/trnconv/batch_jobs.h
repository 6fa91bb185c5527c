// trnconv -o DIR: the pictures to convert, each with the file it becomes.
#pragma once

#include <string>
#include <vector>

#include "tools/trnconv/batch.h"
#include "tools/trnconv/convert.h"

namespace zidiz {

// One picture to convert, or an input already refused (`log` holds why).
struct BatchJob {
  std::string in;
  std::string out;
  bool refused = false;
  Log log{};
  bool converted = false;
  bool kept = false;  // its output was there already (--skip-existing)
};

// The inputs in the order given, directories walked with `recursive`, each
// picture with its output under `options.directory`; an input that cannot
// be converted (standard input, a directory without -r, a second picture
// for one output) is a refused job in its place.
std::vector<BatchJob> ListJobs(const BatchOptions& options);

// Converts one job that is not refused, noting in it whether it was.
void ConvertJob(const BatchOptions& options, BatchJob* job);

}  // namespace zidiz
