// libFuzzer target over the certificate and key decoders: PEM or DER text
// as the decoders take it, and the DER reader beneath them.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/json_reader.hpp"
#include "nettools/certificate.hpp"
#include "nettools/der.hpp"
#include "nettools/pem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nt = fw::nettools;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Answers are written as the program writes them: bytes that are not UTF-8 become U+FFFD.
  (void)fw::json::safe_dump(nt::to_json(nt::decode_certificate_data(text)));
  (void)fw::json::safe_dump(nt::to_json(nt::decode_key(text)));
  (void)nt::read_first_pem(text);
  // Every element of the DER, as the key decoders walk it.
  std::string_view rest = text;
  for (int i = 0; i < 64 && !rest.empty(); ++i) {
    auto element = nt::der::read(rest);
    if (!element) break;
    (void)nt::der::oid_text(element->content);
  }
  return 0;
}
