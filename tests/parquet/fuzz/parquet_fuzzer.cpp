// libFuzzer target over the Parquet footer, page and value decoders.
#include "fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::parquet::fuzz_one(data, size);
  return 0;
}
