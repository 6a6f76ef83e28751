#pragma once
#include "app/state.hpp"

namespace fw::csv {
class OpenFile;
// Open CSV files by id.
struct CsvFiles : Registry<OpenFile> {};
}  // namespace fw::csv
