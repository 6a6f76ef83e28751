// libFuzzer target over the ORC reader: tail, stripes, runs and codecs.
#include "fuzz_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::convert::fuzz::read_one(data, size, [](const std::string& p) { return fw::convert::open_orc(p); });
  return 0;
}
