#pragma once
#include "app/state.hpp"

namespace fw::jsonl {
class OpenFile;
// Open JSONL files by id.
struct JsonlFiles : Registry<OpenFile> {};
}  // namespace fw::jsonl
