#pragma once
// The system's text for an error number (our own for the causes a user can
// act on), and the signal that would end the process where a write fails.
// Thread-safe.
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace fw {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the
// system has no text for.
// EFBIG has our own text: past a file-size limit of the process (ulimit -f)
// "the file would grow past the file-size limit this program runs under;
// raise the limit (ulimit -f) or write a smaller file", else "the file would
// grow past the largest file its file system holds".
// ENOSPC and EDQUOT too: "the disk is full; free some space and try again".
std::string errno_text(int err = errno);

// errno_text for the error number of a system or generic error code; for a
// code of another category "an unexpected error ({category} {value})".
// Every std::error_code a sentence shows goes through here, never through
// its message().
std::string error_code_text(const std::error_code& ec);

// errno_text for an error number that a library reports beside its own text
// (libarchive's archive_errno): when the number is a cause the system knows
// (a full disk, a file-size limit, a refused permission, a missing file, a
// failed read or write), else `otherwise`, our phrase for the library's
// fault. The library's text never reaches a sentence.
std::string os_cause_or(int err, std::string_view otherwise);

// Ignores SIGXFSZ, so that a write past the file-size limit fails with EFBIG
// (the save or export then removes its temporary and keeps the old file)
// instead of ending the process. Called at the start of every program.
void ignore_file_size_signal();

}  // namespace fw
