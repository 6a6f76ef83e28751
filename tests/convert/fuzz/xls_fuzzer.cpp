// libFuzzer target over the xls reader: its parts, cells and texts.
#include "workbook_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::convert::fuzz::read_workbook(data, size, [](const std::string& p, const fw::convert::SheetLimits& limits) {
    return fw::convert::open_xls(p, limits);
  });
  return 0;
}

// The Excel 97-2003 library is not built with the checks, and its reader
// runs in a child process that the reader contains (memory, time, a
// sentence when it dies): its own faults in the calls it makes are not the
// ones this target looks for.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libfreexl.so\n"; }
