#pragma once
// Who made a temporary sibling. The temporaries our writes put beside the
// files they replace are named ".{name}.tmp-{pid}-s{start}-{hex}": the
// process that made it, by its id and its start time (clock ticks after
// boot, as /proc gives it, so that a later process given the same id is not
// taken for it), then a stamp unique in that process. A running write also
// holds an advisory lock (flock) on its temporary. A temporary of ours whose
// process is gone and that nobody locks is what a killed write left: the
// clean-ups remove it, and nothing else.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// "{pid}-s{start}" of this process.
const std::string& temp_owner_tag();

struct TempOwner {
  pid_t pid = 0;
  uint64_t start = 0;
};

// The owner a temporary's name carries, or none when the name is not one of
// ours in that form.
std::optional<TempOwner> temp_owner_of(std::string_view name);

// The start time of process `pid` in clock ticks after boot; none when it
// cannot be read (no such process among them).
std::optional<uint64_t> process_start_time(pid_t pid);

// Whether the process is gone: no process has its id, or the one that has it
// started at another time. A process whose start cannot be read counts as
// running.
bool temp_owner_gone(const TempOwner& owner);

// Removes from the folder open as `dir` every temporary of ours whose process
// is gone: only regular files of this user with such a name that no process
// holds locked. With `earlier_names` (only in the program's own folders) also
// the ".x.tmp-{pid}-{stamp}-{n}" that earlier versions' writes left, when no
// process has that id. Failures are ignored.
void remove_gone_owners_temps(int dir, bool earlier_names = false);
void remove_gone_owners_temps(const std::filesystem::path& folder, bool earlier_names = false);

}  // namespace fw
