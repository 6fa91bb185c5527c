// trnconv -o DIR: the threads that convert the pictures.
#pragma once

#include <vector>

#include "tools/trnconv/batch.h"
#include "tools/trnconv/batch_jobs.h"
#include "tools/trnconv/in_order_report.h"

namespace zidiz {

// Converts every job with `options.jobs` threads, this one among them, and
// returns once all are done, each job reported as it ends. The threads it
// starts are left waiting, to end with the process.
void RunWorkers(const BatchOptions& options, std::vector<BatchJob>& jobs, InOrderReport& report);

}  // namespace zidiz
