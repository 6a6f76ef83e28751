// libFuzzer target over the PKCS#12 keystore decoder. The first byte picks
// the password: none, empty, or the one the seeds were written with; the
// rest is the file, given to the decoder in Base64 as the command takes it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/json_reader.hpp"
#include "base/base64.hpp"
#include "nettools/keystore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::optional<std::string> password;
  if (data[0] % 3 == 1) password = "";
  if (data[0] % 3 == 2) password = "secret";
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string encoded = fw::base64_encode(bytes);
  (void)fw::json::safe_dump(fw::nettools::to_json(fw::nettools::decode_p12_keystore(encoded, password)));
  return 0;
}
