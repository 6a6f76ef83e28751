#pragma once
// The system's text for an error number, and the signal that would end the
// process where a write fails. Thread-safe.
#include <cerrno>
#include <string>

namespace fw {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the
// system has no text for.
// EFBIG has our own text: past a file-size limit of the process (ulimit -f)
// "the file would grow past the file-size limit this program runs under;
// raise the limit (ulimit -f) or write a smaller file", else "the file would
// grow past the largest file its file system holds".
std::string errno_text(int err = errno);

// Ignores SIGXFSZ, so that a write past the file-size limit fails with EFBIG
// (the save or export then removes its temporary and keeps the old file)
// instead of ending the process. Called at the start of every program.
void ignore_file_size_signal();

}  // namespace fw
