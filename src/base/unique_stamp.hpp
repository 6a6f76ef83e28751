#pragma once
// Stamps for the ids of open things (files, documents) and the names of
// temporary files: the nanoseconds since the Unix epoch, never the same
// twice in one process. Two threads can read the same value from the clock,
// and a registry that received one id twice would drop the first thing
// under it.
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// The clock's nanoseconds since the Unix epoch (0 before it), raised where
// needed to one more than the last stamp given: every stamp is larger than
// every earlier one in this process, from any thread. Lock-free.
uint64_t unique_stamp();

// The id of a newly opened thing: `prefix` and then a fresh stamp in
// lower-case hexadecimal ("jsonl-18c4f…"). Never the same twice in one
// process.
std::string unique_id(std::string_view prefix = {});

}  // namespace fw
