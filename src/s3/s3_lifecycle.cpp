// What a bucket stores besides its current objects: the lifecycle rules as
// flat records, and the noncurrent versions, delete markers and unfinished
// uploads below a prefix.
#include <charconv>

#include "s3/client/s3_operations.hpp"
#include "s3/client/s3_xml.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

namespace {

using pugi::xml_node;

// Yields a value only when the whole text is one number that fits T: "30" gives 30, while "30
// days", "+30", " 30" and an int32_t text of "3000000000" all give nullopt. Callers therefore
// can't tell a malformed element from a missing one.
template <class T>
std::optional<T> number(xml_node parent, std::string_view name) {
  auto text = client::child_text(parent, name);
  if (!text) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || p != text->data() + text->size()) return std::nullopt;
  return v;
}

// Rewrites a date that parses into the common display form. One that doesn't parse is passed on as
// it stands, so the record still shows what the rule holds instead of looking as if it had no
// date.
std::optional<std::string> date(xml_node parent, std::string_view name) {
  auto text = client::child_text(parent, name);
  if (!text) return std::nullopt;
  if (auto t = client::parse_rfc3339(*text)) return client::format_date_text(*t);
  return text;
}

// Collects the direct Tag children in document order. A null node has no children in pugixml, so a
// rule without an And element gives an empty list. A tag lacking Key or Value is kept with an
// empty string in that place.
std::vector<Pair> tags_of(xml_node parent) {
  std::vector<Pair> out;
  for (xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (client::named(n, "Tag"))
      out.emplace_back(client::child_text(n, "Key").value_or(""), client::child_text(n, "Value").value_or(""));
  return out;
}

// Cuts a namespace prefix at the first colon, so "s3:Days" prints as "Days". The view points into
// the node's own name, hence the copy on return.
std::string local_name(xml_node n) {
  std::string_view name = n.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return std::string(name);
}

// An element as an indented structure: text leaves quoted, nested elements
// as blocks, repeated elements one after another.
void dump_element(xml_node n, int depth, std::string& out) {
  // The caller has already written the label and indentation of the opening line, so this pad
  // serves the lines below it. An Expiration with Days 30 at depth 2 prints "Expiration {", then
  // Days behind 12 spaces, then the closing brace behind 8.
  std::string pad(static_cast<size_t>(depth) * 4, ' ');
  // Only child elements make a block; text or comment nodes still leave a leaf. An element without
  // any content therefore prints as a pair of quotes.
  bool leaf = true;
  for (xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) leaf = false;
  if (leaf) {
    out += "\"" + std::string(n.text().get()) + "\"";
    return;
  }
  out += local_name(n) + " {\n";
  for (xml_node c = n.first_child(); c; c = c.next_sibling()) {
    // Whitespace between elements may be kept as text nodes, which would otherwise print as
    // nameless entries.
    if (c.type() != pugi::node_element) continue;
    out += pad + "    " + local_name(c) + ": ";
    dump_element(c, depth + 1, out);
    out += ",\n";
  }
  out += pad + "}";
}

// Prints the fields in the order of the table, whatever their order in the rule, and writes None
// for an absent one. Elements that the table doesn't name are left out, so a new kind of rule
// element needs a new row here to show up.
std::string raw_rule(xml_node rule) {
  static constexpr std::pair<const char*, const char*> kFields[] = {
      {"expiration", "Expiration"},
      {"id", "ID"},
      {"prefix", "Prefix"},
      {"filter", "Filter"},
      {"status", "Status"},
      {"transitions", "Transition"},
      {"noncurrent_version_transitions", "NoncurrentVersionTransition"},
      {"noncurrent_version_expiration", "NoncurrentVersionExpiration"},
      {"abort_incomplete_multipart_upload", "AbortIncompleteMultipartUpload"}};
  std::string out = "LifecycleRule {\n";
  for (const auto& [field, element] : kFields) {
    out += std::string("    ") + field + ": ";
    // The name alone decides the layout: "transitions" and "noncurrent_version_transitions" match
    // and print every occurrence as a list. For the other fields just the first occurrence is
    // printed.
    bool list = std::string_view(field).ends_with("transitions");
    std::vector<xml_node> found;
    for (xml_node c = rule.first_child(); c; c = c.next_sibling())
      if (client::named(c, element)) found.push_back(c);
    if (list) {
      if (found.empty()) {
        out += "None";
      } else {
        out += "Some(\n        [\n";
        for (xml_node c : found) {
          out += "            ";
          // Depth 3 fits the 12 spaces written just before, so the closing brace lines up with the
          // element's first line; the single-element branch uses depth 2 for its 8 spaces.
          dump_element(c, 3, out);
          out += ",\n";
        }
        out += "        ],\n    )";
      }
    } else if (found.empty()) {
      out += "None";
    } else {
      out += "Some(\n        ";
      dump_element(found.front(), 2, out);
      out += ",\n    )";
    }
    out += ",\n";
  }
  return out + "}";
}

}  // namespace

// Turns each Rule child into one record, in document order, and passes over other elements. No
// rule is rejected: a missing status becomes an empty string, and unreadable numbers stay unset.
std::vector<S3LifecycleRule> lifecycle_rule_records(const pugi::xml_node& configuration) {
  std::vector<S3LifecycleRule> rules;
  for (xml_node rule = configuration.first_child(); rule; rule = rule.next_sibling()) {
    if (!client::named(rule, "Rule")) continue;
    S3LifecycleRule r;
    r.id = client::child_text(rule, "ID");
    r.status = client::child_text(rule, "Status").value_or("");
    xml_node filter = client::child(rule, "Filter");
    // Either node may be empty here, and the lookups below still run on them, so the client
    // helpers have to accept an empty node.
    xml_node both = client::child(filter, "And");
    // A prefix can stand in the Filter, in the And inside it, or directly under the Rule. The
    // first place that has one wins, in that order.
    r.prefix = client::child_text(filter, "Prefix");
    if (!r.prefix) r.prefix = client::child_text(both, "Prefix");
    if (!r.prefix) r.prefix = client::child_text(rule, "Prefix");
    if (xml_node tag = client::child(filter, "Tag"))
      r.tags.emplace_back(client::child_text(tag, "Key").value_or(""), client::child_text(tag, "Value").value_or(""));
    // A lone Tag in the Filter and the tags of an And end up in the same list, so a reader of the
    // record needn't know which form the rule used.
    for (auto& t : tags_of(both)) r.tags.push_back(std::move(t));
    r.object_size_greater_than = number<int64_t>(filter, "ObjectSizeGreaterThan");
    if (!r.object_size_greater_than) r.object_size_greater_than = number<int64_t>(both, "ObjectSizeGreaterThan");
    r.object_size_less_than = number<int64_t>(filter, "ObjectSizeLessThan");
    if (!r.object_size_less_than) r.object_size_less_than = number<int64_t>(both, "ObjectSizeLessThan");
    // Walks the children once because both kinds of transition may repeat; their document order is
    // kept within each list.
    for (xml_node n = rule.first_child(); n; n = n.next_sibling()) {
      if (client::named(n, "Transition"))
        r.transitions.push_back({number<int32_t>(n, "Days"), date(n, "Date"), client::child_text(n, "StorageClass")});
      else if (client::named(n, "NoncurrentVersionTransition"))
        r.noncurrent_transitions.push_back({number<int32_t>(n, "NoncurrentDays"),
                                            number<int32_t>(n, "NewerNoncurrentVersions"),
                                            client::child_text(n, "StorageClass")});
    }
    if (xml_node e = client::child(rule, "Expiration")) {
      r.expiration_days = number<int32_t>(e, "Days");
      r.expiration_date = date(e, "Date");
      // Three states come out: unset when the element is absent, true for exactly "true", and
      // false for other text such as "TRUE".
      if (auto flag = client::child_text(e, "ExpiredObjectDeleteMarker"))
        r.expired_object_delete_marker = *flag == "true";
    }
    if (xml_node e = client::child(rule, "NoncurrentVersionExpiration")) {
      r.noncurrent_expiration_days = number<int32_t>(e, "NoncurrentDays");
      r.noncurrent_newer_versions = number<int32_t>(e, "NewerNoncurrentVersions");
    }
    if (xml_node e = client::child(rule, "AbortIncompleteMultipartUpload"))
      r.abort_incomplete_upload_days = number<int32_t>(e, "DaysAfterInitiation");
    r.raw = raw_rule(rule);
    rules.push_back(std::move(r));
  }
  return rules;
}

// Tells three outcomes apart: an error, success without a value when the bucket has no lifecycle
// configuration, and success with the list of rules.
Result<std::optional<std::vector<S3LifecycleRule>>> bucket_lifecycle(const S3Service& service,
                                                                     const std::string& bucket) {
  client::S3Request req;
  req.operation = "GetBucketLifecycleConfiguration";
  req.bucket = bucket;
  req.query.emplace_back("lifecycle", std::nullopt);
  auto r = service.client().send(req);
  if (!r) {
    // S3 reports a bucket without lifecycle rules as an error, so this code has to be picked out
    // before the general failure.
    auto chain = client::sdk_error_code_text(r.error());
    if (chain.code && *chain.code == "NoSuchLifecycleConfiguration")
      return std::optional<std::vector<S3LifecycleRule>>{};
    return fail("GetBucketLifecycleConfiguration: " + chain.text);
  }
  auto doc = client::parse_xml(r->body);
  // Checking the root keeps some other well-formed XML from passing as a configuration with zero
  // rules.
  if (!doc || !client::named(doc->document_element(), "LifecycleConfiguration"))
    return fail("GetBucketLifecycleConfiguration: response error: the answer is not a LifecycleConfiguration document");
  return std::optional<std::vector<S3LifecycleRule>>(lifecycle_rule_records(doc->document_element()));
}

// Reads one page of at most 1000 entries from each listing and doesn't follow continuation
// markers. When a truncated flag is set, the matching counts are lower bounds. If either request
// fails, the whole call fails and no partial counts are returned.
Result<S3HiddenStorage> prefix_hidden_storage(const S3Service& service, const std::string& bucket,
                                              const std::string& prefix) {
  client::ListObjectVersionsInput in{bucket};
  in.prefix = prefix;
  in.max_keys = 1000;
  auto versions = client::list_object_versions(service.client(), in);
  if (!versions) return fail("ListObjectVersions: " + client::sdk_error_code_text(versions.error()).text);
  S3HiddenStorage h;
  for (const auto& v : versions->versions) {
    // The latest version is the current object, which an ordinary listing already shows.
    if (v.is_latest) continue;
    ++h.noncurrent_versions;
    // A version without a size still counts as a version but adds no bytes: sizes 100, none and 50
    // give 3 versions and 150 bytes.
    h.noncurrent_bytes += static_cast<double>(v.size.value_or(0));
  }
  // Latest markers are a subset of all markers, so the two counters must not be added up. Three
  // markers of which one is latest give 3 and 1.
  for (const auto& m : versions->delete_markers) {
    ++h.delete_markers;
    if (m.is_latest) ++h.latest_delete_markers;
  }
  h.versions_truncated = versions->is_truncated;
  auto uploads = client::list_multipart_uploads(service.client(), bucket, prefix, std::nullopt, std::nullopt, 1000);
  if (!uploads) return fail("ListMultipartUploads: " + client::sdk_error_code_text(uploads.error()).text);
  h.incomplete_uploads = uploads->uploads.size();
  h.uploads_truncated = uploads->is_truncated;
  return h;
}

Result<Json> s3_bucket_lifecycle(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, lifecycle_connection(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto rules, bucket_lifecycle(*service, bucket));
  // JSON null means that no configuration exists, which differs from an empty array for a
  // configuration without rules.
  if (!rules) return Json(nullptr);
  Json out = Json::array();
  for (const auto& r : *rules) out.push_back(to_json(r));
  return out;
}

// Both listings run over the one connection resolved here, so their counts describe the same
// service and bucket.
Result<Json> s3_prefix_hidden_storage(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto prefix = call.optional_arg<std::string>("prefix");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, lifecycle_connection(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto hidden, prefix_hidden_storage(*service, bucket, prefix.value_or("")));
  return to_json(hidden);
}

}  // namespace fw::s3
