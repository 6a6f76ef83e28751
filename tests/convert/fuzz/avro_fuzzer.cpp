// libFuzzer target over the Avro reader: header, schema, blocks and codecs.
#include "fuzz_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::convert::fuzz::read_one(data, size, [](const std::string& p) { return fw::convert::open_avro(p); });
  return 0;
}
