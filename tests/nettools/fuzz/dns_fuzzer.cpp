// libFuzzer target over the DNS codec: a response datagram, its answers
// rendered as presentation lines.
#include <string_view>

#include "nettools/dns_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto response = fw::nettools::dns::parse_response(std::string_view(reinterpret_cast<const char*>(data), size));
  if (response.ok())
    for (const auto& record : response->answers) (void)fw::nettools::dns::render_record(record);
  return 0;
}
