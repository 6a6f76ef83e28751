/*
 * Turns the JSON argument of a request into typed records, with one read_json overload per record,
 * picked by its tag. A request given as an object or as an array goes through the same read_field,
 * so one table decides both the keys and the positions. Shape faults are reported through the json
 * helpers, and the code after each such call relies on it not returning. Blank or unusable texts
 * pass here and are left to the steps that prepare and sign the request.
 */
#include "apiclient/api_request.hpp"

namespace fw::apiclient {

namespace {

using json::Json;

// The index in this table is both the position in the array form and the case number in
// read_field: 6 is timeoutMs in all three. A new entry needs its own case there, since the switch
// has no default and would drop the value silently.
constexpr std::string_view kRequestFields[] = {"method",       "url",         "headers",   "body",
                                               "bodyIsBase64", "bodyParts",   "timeoutMs", "followRedirects",
                                               "insecure",     "noCookieJar", "connection"};
// The array form must reach timeoutMs; the last four positions may be left off and keep their
// defaults.
constexpr size_t kRequiredInArray = 7;

std::vector<std::pair<std::string, std::string>> read_headers(const Json& v) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(v.size());
  for (const auto& pair : v) {
    if (!pair.is_array()) json::invalid_type(pair, "a tuple of size 2");
    // Checked before pair[0] and pair[1] are read. Repeated header names stay separate entries, in
    // the order given.
    if (pair.size() != 2) json::invalid_length(pair.size(), "a tuple of size 2");
    out.emplace_back(json::decode<std::string>(pair[0]), json::decode<std::string>(pair[1]));
  }
  return out;
}

// Reads the field at `index` of the table into the request.
void read_field(ApiRequest& r, size_t index, const Json& v) {
  switch (index) {
    case 0:
      r.method = json::decode<std::string>(v);
      break;
    case 1:
      r.url = json::decode<std::string>(v);
      break;
    case 2:
      r.headers = read_headers(v);
      break;
    case 3:
      r.body = json::decode<std::optional<std::string>>(v);
      break;
    case 4:
      r.bodyIsBase64 = json::decode<bool>(v);
      break;
    case 5:
      r.bodyParts = json::decode<std::vector<BodyPart>>(v);
      break;
    case 6:
      r.timeoutMs = json::decode<std::optional<uint64_t>>(v);
      break;
    case 7:
      r.followRedirects = json::decode<bool>(v);
      break;
    case 8:
      r.insecure = json::decode<bool>(v);
      break;
    case 9:
      r.noCookieJar = json::decode<bool>(v);
      break;
    case 10:
      r.connection = json::decode<std::optional<Connection>>(v);
      break;
  }
}

}  // namespace

Connection read_json(const Json& v, json::Tag<Connection>) {
  Connection c;
  std::string* fields[] = {&c.clientCert, &c.clientKey, &c.caCert, &c.proxy, &c.noProxy};
  static constexpr const char* kKeys[] = {"clientCert", "clientKey", "caCert", "proxy", "noProxy"};
  if (v.is_array()) {
    // Keeps i within the five pointers above. A shorter array is fine: two elements set clientCert
    // and clientKey and leave the rest empty.
    if (v.size() > 5) json::invalid_length(v.size(), "fewer elements in array");
    for (size_t i = 0; i < v.size(); ++i) *fields[i] = json::decode<std::string>(v[i]);
    return c;
  }
  if (!v.is_object()) json::invalid_type(v, "struct Connection");
  for (size_t i = 0; i < 5; ++i) {
    auto it = v.find(kKeys[i]);
    if (it != v.end()) *fields[i] = json::decode<std::string>(*it);
  }
  return c;
}

AwsSigning read_json(const Json& v, json::Tag<AwsSigning>) {
  if (!v.is_object()) json::invalid_type(v, "struct AwsSigning");
  AwsSigning a;
  std::string* fields[] = {&a.accessKeyId, &a.secretAccessKey, &a.sessionToken, &a.region, &a.service};
  static constexpr const char* kKeys[] = {"accessKeyId", "secretAccessKey", "sessionToken", "region", "service"};
  for (size_t i = 0; i < 5; ++i) {
    auto it = v.find(kKeys[i]);
    // A null counts as absent here. An absent key leaves its text empty, and sign_aws_request
    // later refuses an empty one, except for sessionToken.
    if (it != v.end() && !it->is_null()) *fields[i] = json::decode<std::string>(*it);
  }
  return a;
}

BodyPart read_json(const Json& v, json::Tag<BodyPart>) {
  const Json* kind = nullptr;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) json::missing_field("kind");
    kind = &*it;
  } else if (v.is_array()) {
    if (v.empty()) json::missing_field("kind");
    kind = &v[0];
  } else {
    json::invalid_type(v, "internally tagged enum BodyPart");
  }
  // The tag is read first in both forms, so {"kind":"text","text":"hi"} and ["text","hi"] give the
  // same TextPart. The result, 0 or 1, picks the name of the field that holds the value.
  const size_t which = json::read_variant(*kind, "variant identifier", {"text", "file"});
  const char* field = which == 0 ? "text" : "path";
  const char* expected_array =
      which == 0 ? "struct variant BodyPart::Text with 1 element" : "struct variant BodyPart::File with 1 element";
  std::string value;
  if (v.is_object()) {
    auto it = v.find(field);
    if (it == v.end()) json::missing_field(field);
    value = json::decode<std::string>(*it);
  } else {
    // The tag is not counted in the reported length: ["file"] reports 0.
    if (v.size() != 2) json::invalid_length(v.size() - 1, expected_array);
    value = json::decode<std::string>(v[1]);
  }
  if (which == 0) return TextPart{std::move(value)};
  return FilePart{std::move(value)};
}

ApiRequest read_json(const Json& v, json::Tag<ApiRequest>) {
  ApiRequest r;
  if (v.is_array()) {
    if (v.size() < kRequiredInArray) json::invalid_length(v.size(), "struct ApiRequest with 11 elements");
    if (v.size() > std::size(kRequestFields)) json::invalid_length(v.size(), "fewer elements in array");
    for (size_t i = 0; i < v.size(); ++i) read_field(r, i, v[i]);
    return r;
  }
  if (!v.is_object()) json::invalid_type(v, "struct ApiRequest");
  // Every present field is checked before a missing one is reported.
  bool seen[std::size(kRequestFields)] = {};
  // Goes by the table, not by the object: unknown keys are ignored, and of several bad table
  // fields the first in table order is reported.
  for (size_t i = 0; i < std::size(kRequestFields); ++i) {
    auto it = v.find(kRequestFields[i]);
    if (it == v.end()) continue;
    seen[i] = true;
    read_field(r, i, *it);
  }
  if (auto it = v.find("aws"); it != v.end()) r.aws = json::decode<std::optional<AwsSigning>>(*it);
  if (auto it = v.find("carriesSecrets"); it != v.end()) r.carriesSecrets = json::decode<bool>(*it);
  if (!seen[0]) json::missing_field("method");
  if (!seen[1]) json::missing_field("url");
  return r;
}

}  // namespace fw::apiclient
