// The process that the stale-temporary test kills in the middle of a save:
// `save_kill_child KIND FILE` opens the file, changes it, and saves it with
// a file-size limit below the size of the new file. The write that crosses
// the limit raises SIGXFSZ, and its handler kills the process with SIGKILL,
// so the save always dies with its temporary half written.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "save_kinds.hpp"

namespace {

constexpr rlim_t kSizeLimit = 32 * 1024;

void die(int) { ::kill(::getpid(), SIGKILL); }

}  // namespace

int main(int argc, char** argv) {
  using namespace fw::test::save_kinds;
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
