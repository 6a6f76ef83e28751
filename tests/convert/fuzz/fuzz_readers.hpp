#pragma once
// Runs one fuzzer input through a reader: the bytes go to an anonymous
// in-memory file, which the reader opens by its /proc path and reads to
// the end or to its first failure.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "convert/batch_source.hpp"

namespace fw::convert::fuzz {

template <class Open>
void read_one(const uint8_t* data, size_t size, Open open) {
  int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  auto source = open("/proc/self/fd/" + std::to_string(fd));
  if (source.ok()) {
    for (;;) {
      auto batch = (*source)->next();
      if (!batch.ok() || !*batch) break;
    }
  }
  close(fd);
}

}  // namespace fw::convert::fuzz
