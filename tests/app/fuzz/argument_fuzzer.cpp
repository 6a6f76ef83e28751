// libFuzzer target over the argument reader: any bytes as command arguments.
// Parsing and decoding either succeed or fail with a reason, writing a
// parsed document back never throws and reads back as the same document,
// and a document that parsed is never one the depth check refuses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/json_reader.hpp"

namespace fuzz {

using fw::json::Json;
using fw::json::RecordReader;
using fw::json::Tag;

struct Inner {
  std::string path;
  std::optional<double> weight;
};
Inner read_json(const Json& v, Tag<Inner>) {
  RecordReader r(v, "struct Inner", {"path", "weight"}, {.deny_unknown_fields = true, .deny_duplicate_fields = true});
  Inner out{r.required<std::string>("path"), r.optional<double>("weight")};
  r.finish();
  return out;
}

struct Arguments {
  std::string host;
  uint16_t port = 0;
  std::vector<std::string> names;
  std::map<std::string, int64_t> counts;
  std::optional<Inner> inner;
  std::string content;
  Json raw;
};
Arguments read_json(const Json& v, Tag<Arguments>) {
  RecordReader r(v, "struct Arguments", {"host", "port", "names", "counts", "inner", "content", "raw"});
  Arguments out;
  out.host = r.or_default<std::string>("host", "");
  out.port = r.or_default<uint16_t>("port", 0);
  out.names = r.or_default<std::vector<std::string>>("names", {});
  out.counts = r.or_default<std::map<std::string, int64_t>>("counts", {});
  out.inner = r.optional<Inner>("inner");
  out.content = r.or_default<std::string>("content", "");
  out.raw = r.or_default<Json>("raw", nullptr);
  r.finish();
  return out;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = fw::json::parse(text);
  if (!doc) return 0;
  if (fw::json::nesting_problem(text)) __builtin_trap();
  (void)fw::json::try_decode<fuzz::Arguments>(doc->value, &doc->duplicates);
  if (doc->value.is_object())
    for (auto it = doc->value.begin(); it != doc->value.end(); ++it) {
      try {
        fw::json::refuse_nul(it.key(), it.value());
      } catch (const fw::json::DecodeError&) {
      }
    }
  const std::string written = fw::json::safe_dump(doc->value);
  auto again = fw::json::parse(written);
  if (!again || again->value != doc->value) __builtin_trap();
  return 0;
}
