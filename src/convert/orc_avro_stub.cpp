// Stands in for the ORC and Avro readers until they are part of the build.
#include "convert/batch_source.hpp"

namespace fw::convert {

Result<std::unique_ptr<BatchSource>> open_orc(const std::filesystem::path&) {
  return fail("Not a readable ORC file: this build has no ORC reader.");
}

Result<std::unique_ptr<BatchSource>> open_avro(const std::filesystem::path&) {
  return fail("Not a readable Avro file: this build has no Avro reader.");
}

}  // namespace fw::convert
