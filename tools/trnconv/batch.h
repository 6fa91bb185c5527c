// trnconv -o DIR: converts many pictures, several at once, into one directory.
#pragma once

#include <string>
#include <vector>

#include "tools/trnconv/convert.h"

namespace zidiz {

struct BatchOptions {
  std::string directory;
  std::vector<std::string> inputs;  // pictures, and with `recursive` directories
  const OutputFormat* format = nullptr;
  bool recursive = false;  // walk directories, keeping their tree under `directory`
  bool quiet = false;      // no line per converted picture and no progress line
  bool skipExisting = false;  // leave a picture whose output exists alone, as converted
  unsigned jobs = 1;       // pictures converted at once
};

// How many pictures to convert at once by default: the cores this process may run on.
unsigned DefaultJobs();

// Converts every input, going on past failures; the files written and the
// lines printed (in input order) do not depend on `jobs`. A progress line is
// kept on standard error when it is a terminal. Returns the exit status: 0
// when every picture was converted, 1 otherwise, with a summary line. The
// threads it starts are left waiting, to end with the process.
int ConvertAll(const BatchOptions& options);

}  // namespace zidiz
