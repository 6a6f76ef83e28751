/*
 * Opens a job's source and reads it block by block, keeping the progress record current and
 * turning a cancel request into an error.
 */
#include "jsonlarge/job_input.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace fw::jsonlarge {

Result<Fd> open_job_input(const fs::path& path, JobProgress& progress) {
  Fd fd = Fd::open_read(path);
  if (!fd) return fail("Cannot open " + path_text(path) + ": " + errno_text(errno));
  struct stat st {};
  // A failed size query does not fail the job; the total just stays 0, meaning unknown.
  uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  progress.bytes_done.store(0, std::memory_order_relaxed);
  progress.bytes_total.store(size, std::memory_order_relaxed);
  return fd;
}

Error job_read_error(int err, const JobProgress& progress) {
  // The flag is checked again here, so a read that fails after a cancel is reported as the cancel.
  if (progress.cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, kCancelled);
  return fail(errno_text(err));
}

Result<size_t> read_job_block(const Fd& fd, char* buf, size_t n, JobProgress& progress) {
  // Checked once per block, so a cancel takes effect at the next read.
  if (progress.cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, kCancelled);
  long got = fd.read_some(buf, n);
  if (got < 0) return job_read_error(errno, progress);
  progress.bytes_done.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  return static_cast<size_t>(got);
}

size_t bom_length(const char* data, size_t n) {
  // The length test comes first, so short blocks are not read past their end. The casts matter
  // where char is signed: 0xEF would compare as -17.
  return n >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
                 static_cast<unsigned char>(data[2]) == 0xBF
             ? 3
             : 0;
}

}  // namespace fw::jsonlarge
