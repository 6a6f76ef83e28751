// libFuzzer target over the xls reader: its parts, cells and texts.
#include "workbook_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::convert::fuzz::read_workbook(data, size, [](const std::string& p, const fw::convert::SheetLimits& limits) {
    return fw::convert::open_xls(p, limits);
  });
  return 0;
}
