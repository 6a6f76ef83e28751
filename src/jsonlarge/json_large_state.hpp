#pragma once
#include "app/state.hpp"

namespace fw::jsonlarge {
class Doc;
// Large JSON documents by id.
struct DocRegistry : Registry<Doc> {};
}  // namespace fw::jsonlarge
