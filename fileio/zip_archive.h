// An archive written through libzip into the caller's stream, its entries
// made by an EntryPool as libzip comes to them, every one dated 1980-01-01.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fileio/entry_pool.h"

namespace zidiz {

// Writes `entries` in order as a ZIP to `file`, made on up to `threads`
// threads (none: each as libzip reaches it). A stream that cannot seek, such
// as a pipe, or that appends gets the archive in one piece once it is
// complete. False, with the reason in `error`.
bool WriteArchive(std::FILE* file, const std::vector<Entry>& entries, unsigned threads, std::string* error);

}  // namespace zidiz
