// The process that the stale-temporary test kills in the middle of a save:
// `save_kill_child KIND FILE` opens the file, changes it, and saves it with
// a file-size limit below the size of the new file. The write that crosses
// the limit raises SIGXFSZ, and its handler kills the process with SIGKILL,
// so the save always dies with its temporary half written.
//
// `save_kill_child --limit save KIND FILE` and `save_kill_child --limit
// export KIND FILE DEST FORMAT` start as the programs start (SIGXFSZ
// ignored), save or export under the same limit and write the answer: the
// write past the limit must fail, not end the process.
//
// `save_kill_child --state FILE` is killed the same way while it writes
// FILE through write_file_atomically, as the state and cache files are, and
// `save_kill_child --kill-export KIND FILE DEST FORMAT` while it exports.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "save_kinds.hpp"

namespace {

constexpr rlim_t kSizeLimit = 32 * 1024;

void die(int) { ::kill(::getpid(), SIGKILL); }

}  // namespace

void limit_file_size() {
  struct rlimit limit {
    kSizeLimit, kSizeLimit
  };
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

int main(int argc, char** argv) {
  using namespace fw::test::save_kinds;
  if (argc >= 5 && std::string_view(argv[1]) == "--limit") {
    fw::ignore_file_size_signal();
    std::optional<Kind> kind = kind_of(argv[3]);
    if (!kind) return 2;
    fw::Status done = std::string_view(argv[2]) == "save"
                          ? save_file(*kind, argv[4], limit_file_size)
                          : (argc == 7 ? export_file(*kind, argv[4], argv[5], argv[6], limit_file_size)
                                       : fw::Status(fw::fail("usage")));
    const std::string answer = done ? "done" : done.message();
    return std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size() ? 0 : 1;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--state") {
    ::signal(SIGXFSZ, die);
    limit_file_size();
    (void)fw::write_file_atomically(argv[2], std::string(4 * kSizeLimit, 'x'));
    return 3;
  }
  if (argc == 6 && std::string_view(argv[1]) == "--kill-export") {
    std::optional<Kind> kind = kind_of(argv[2]);
    if (!kind) return 2;
    auto exported = export_file(*kind, argv[3], argv[4], argv[5], [] {
      ::signal(SIGXFSZ, die);
      limit_file_size();
    });
    std::fprintf(stderr, "the export ended: %s\n", exported ? "done" : exported.message().c_str());
    return 3;
  }
  if (argc != 3) return 2;
  std::optional<Kind> kind = kind_of(argv[1]);
  if (!kind) return 2;
  auto saved = save_file(*kind, argv[2], [] {
    ::signal(SIGXFSZ, die);
    struct rlimit limit {
      kSizeLimit, kSizeLimit
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  std::fprintf(stderr, "the save ended: %s\n", saved ? "saved" : saved.message().c_str());
  return 3;
}
