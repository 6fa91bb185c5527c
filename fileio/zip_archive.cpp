#include "fileio/zip_archive.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace zidiz {
namespace {

// libzip writes the archive through this sink into the caller's stream, so the
// caller decides where the file goes and when it becomes visible. It starts
// as an empty archive: nothing is read back. libzip goes back to each entry's
// header once the entry is written, which a pipe cannot do and a stream that
// appends does not: such a stream gets the archive whole once it is complete.
struct ArchiveSink {
  std::FILE* file;
  bool buffered;                // the stream cannot go back: the archive is built in `memory`
  std::vector<uint8_t> memory;  // with `at` the position of the next write
  size_t at = 0;
  zip_error_t error{};
  int writeErrno = 0;  // the system's reason for the first failed write, seek or flush
};

zip_int64_t Fail(ArchiveSink* sink, int zipError) {
  if (sink->writeErrno == 0) sink->writeErrno = errno;
  zip_error_set(&sink->error, zipError, errno);
  return -1;
}

zip_int64_t SinkWrite(ArchiveSink* sink, const void* data, zip_uint64_t length) {
  if (!sink->buffered) {
    if (std::fwrite(data, 1, length, sink->file) != length) return Fail(sink, ZIP_ER_WRITE);
    return static_cast<zip_int64_t>(length);
  }
  if (length > SIZE_MAX - sink->at) {
    zip_error_set(&sink->error, ZIP_ER_MEMORY, 0);
    return -1;
  }
  const size_t end = sink->at + length;
  try {
    if (end > sink->memory.size()) sink->memory.resize(end);
  } catch (const std::bad_alloc&) {
    zip_error_set(&sink->error, ZIP_ER_MEMORY, 0);
    return -1;
  }
  std::memcpy(sink->memory.data() + sink->at, data, length);
  sink->at = end;
  return static_cast<zip_int64_t>(length);
}

// `args` holds a zip_source_args_seek_t.
zip_int64_t SinkSeek(ArchiveSink* sink, void* args) {
  if (!sink->buffered) {
    const auto* seek = static_cast<const zip_source_args_seek_t*>(args);
    if (fseeko(sink->file, static_cast<off_t>(seek->offset), seek->whence) != 0) return Fail(sink, ZIP_ER_SEEK);
    return 0;
  }
  const zip_int64_t to =
      zip_source_seek_compute_offset(sink->at, sink->memory.size(), args, sizeof(zip_source_args_seek_t), &sink->error);
  if (to < 0) return -1;
  sink->at = static_cast<size_t>(to);
  return 0;
}

zip_int64_t SinkCommit(ArchiveSink* sink) {
  if (sink->buffered && std::fwrite(sink->memory.data(), 1, sink->memory.size(), sink->file) != sink->memory.size()) {
    return Fail(sink, ZIP_ER_WRITE);
  }
  return std::fflush(sink->file) == 0 ? 0 : Fail(sink, ZIP_ER_WRITE);
}

// Answers ZIP_SOURCE_STAT with the size alone; `data` holds a zip_stat_t.
zip_int64_t StatWithSize(void* data, zip_uint64_t size) {
  auto* stat = static_cast<zip_stat_t*>(data);
  zip_stat_init(stat);
  stat->size = size;
  stat->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

zip_int64_t SinkCommand(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* sink = static_cast<ArchiveSink*>(context);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      if (length < sizeof(zip_stat_t)) break;
      return StatWithSize(data, 0);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SEEK:
      return zip_source_seek_compute_offset(0, 0, data, length, &sink->error) < 0 ? -1 : 0;
    case ZIP_SOURCE_WRITE:
      return SinkWrite(sink, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      if (length < sizeof(zip_source_args_seek_t)) break;
      return SinkSeek(sink, data);
    case ZIP_SOURCE_TELL_WRITE: {
      if (sink->buffered) return static_cast<zip_int64_t>(sink->at);
      const off_t at = ftello(sink->file);
      return at < 0 ? Fail(sink, ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      return SinkCommit(sink);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error, data, length);
    default:
      break;
  }
  zip_error_set(&sink->error, ZIP_ER_INVAL, 0);
  return -1;
}

struct DiscardArchive {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;

// Every entry is dated 1980-01-01 00:00, the first day a ZIP can hold, so that
// the archive's bytes depend on the picture alone, as a PNG's do. Given as DOS
// fields: libzip turns a time_t into them in the local time zone.
constexpr zip_uint16_t kEntryDosTime = 0;
constexpr zip_uint16_t kEntryDosDate = (0 << 9) | (1 << 5) | 1;  // year - 1980, month, day

// An entry's bytes for libzip, taken from the pool when libzip comes to the
// entry while the archive is closed, and freed once it has read them.
struct EntrySource {
  EntryPool* pool = nullptr;
  size_t index = 0;
  std::string* problem = nullptr;  // why an entry could not be made, for the caller
  MadeEntry made;                  // its size stays known: libzip asks for it again after reading
  bool taken = false;              // made.size holds the entry's size
  size_t at = 0;  // where the next read starts
  zip_error_t error{};
};

zip_int64_t FailToMake(EntrySource* source, const std::string& why, int zipError) {
  if (source->problem->empty()) *source->problem = why;
  zip_error_set(&source->error, zipError, 0);
  return -1;
}

// libzip reads the size before it opens the entry, to write the entry's
// header first; the bytes are taken then and kept until it closes the entry.
zip_int64_t Make(EntrySource* source) {
  Release(&source->made);
  source->made = source->pool->Take(source->index);
  source->taken = true;
  if (!source->made.why.empty()) return FailToMake(source, source->made.why, ZIP_ER_INTERNAL);
  return 0;
}

zip_int64_t EntryCommandOrThrow(EntrySource* source, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_STAT:
      if (length < sizeof(zip_stat_t)) break;
      if (!source->taken && Make(source) != 0) return -1;
      return StatWithSize(data, source->made.size);
    case ZIP_SOURCE_OPEN:
      if (source->made.bytes == nullptr && Make(source) != 0) return -1;
      source->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const auto count = static_cast<size_t>(std::min<zip_uint64_t>(length, source->made.size - source->at));
      std::memcpy(data, source->made.bytes + source->at, count);
      source->at += count;
      return static_cast<zip_int64_t>(count);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      Release(&source->made);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    default:
      break;
  }
  zip_error_set(&source->error, ZIP_ER_INVAL, 0);
  return -1;
}

// No exception may pass through libzip.
zip_int64_t EntryCommand(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<EntrySource*>(context);
  try {
    return EntryCommandOrThrow(source, data, length, command);
  } catch (const std::bad_alloc&) {
    return FailToMake(source, "out of memory", ZIP_ER_MEMORY);
  }
}

// Adds the entries in order; libzip keeps that order in the file.
bool AddEntries(zip_t* archive, const std::vector<Entry>& entries, EntryPool* pool, std::vector<EntrySource>& sources,
                std::string* problem, std::string* error) {
  for (size_t k = 0; k < entries.size(); ++k) {
    EntrySource& context = sources[k];
    context.pool = pool;
    context.index = k;
    context.problem = problem;
    zip_source_t* source = zip_source_function(archive, EntryCommand, &context);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, entries[k].name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (source != nullptr) zip_source_free(source);
      *error = zip_strerror(archive);
      return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, entries[k].deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(archive, at, kEntryDosTime, kEntryDosDate, 0) != 0) {
      *error = zip_strerror(archive);
      return false;
    }
  }
  return true;
}

}  // namespace

bool WriteArchive(std::FILE* file, const std::vector<Entry>& entries, unsigned threads, std::string* error) {
  const bool appends = (fcntl(fileno(file), F_GETFL) & O_APPEND) != 0;
  ArchiveSink sink{file, appends || fseeko(file, 0, SEEK_CUR) != 0, {}};
  zip_error_init(&sink.error);
  zip_error_t openError;
  zip_error_init(&openError);
  zip_source_t* source = zip_source_function_create(SinkCommand, &sink, &openError);
  zip_t* opened = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_TRUNCATE, &openError);
  if (opened == nullptr) {
    if (source != nullptr) zip_source_free(source);
    *error = zip_error_strerror(&openError);
    zip_error_fini(&openError);
    zip_error_fini(&sink.error);
    return false;
  }
  zip_error_fini(&openError);
  // Outlive the archive, which frees their libzip sources.
  std::vector<EntrySource> sources(entries.size());
  for (EntrySource& context : sources) zip_error_init(&context.error);
  std::string problem;  // why an entry could not be made
  Archive archive(opened);
  EntryPool pool(entries, threads);  // ends its threads before the sources go
  bool written = AddEntries(archive.get(), entries, &pool, sources, &problem, error);
  if (written) {
    written = zip_close(archive.get()) == 0;
    if (written) {
      archive.release();  // closed, and freed by libzip
    } else if (!problem.empty()) {
      *error = problem;
    } else {
      // Say why the system refused, as for the other outputs.
      *error = sink.writeErrno != 0 ? std::strerror(sink.writeErrno) : zip_strerror(archive.get());
    }
  }
  archive.reset();
  for (EntrySource& context : sources) {
    Release(&context.made);
    zip_error_fini(&context.error);
  }
  zip_error_fini(&sink.error);
  return written;
}

}  // namespace zidiz
