#pragma once
// How every job body opens its source and reports a failed read.
#include <string>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

// Opens the job's source for reading and resets the progress record:
// `bytes_done` 0, `bytes_total` the file's size (0 when it cannot be read).
// Fails with "Cannot open {}: {}".
Result<Fd> open_job_input(const fs::path& path, JobProgress& progress);

// "Cancelled" when the job was asked to stop, else the read error's text.
Error job_read_error(int err, const JobProgress& progress);

// Reads the next block of a job's source: checks the cancel flag first
// ("Cancelled"), then reads up to `n` bytes and adds them to `bytes_done`.
// Answers 0 at the end of the file.
Result<size_t> read_job_block(const Fd& fd, char* buf, size_t n, JobProgress& progress);

// Number of bytes of a UTF-8 byte-order mark at the start of the block
// (0 or 3). The byte walkers call it on the first block only, so a mark is
// never copied or taken for a value.
size_t bom_length(const char* data, size_t n);

}  // namespace fw::jsonlarge
