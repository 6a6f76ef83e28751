/*
 * Turns each object-transfer operation into an S3Request, hands it to S3Client::send, which signs
 * and retries it, and reduces the answer to what a caller needs. A multipart upload starts with
 * create_multipart_upload, whose id the later calls carry; upload_part sends the pieces, and
 * complete_multipart_upload or abort_multipart_upload ends it. list_parts reads back, one page at
 * a time, what the store holds for an id. No state is kept between calls, so the caller must hold
 * on to the id, the part numbers and the ETags.
 */
#include "s3/client/multipart.hpp"

#include <charconv>

#include "s3/client/s3_xml.hpp"

namespace fw::s3::client {

S3Outcome<S3Response> get_object_streamed(const S3Client& client, const std::string& bucket, const std::string& key,
                                          const std::optional<std::string>& version_id, const SendOptions& options) {
  S3Request req;
  req.operation = "GetObject";
  req.bucket = bucket;
  req.key = key;
  // An empty version id is treated like a missing one, so the request then names no version.
  if (version_id && !version_id->empty()) req.query.emplace_back("versionId", *version_id);
  return client.send(req, options);
}

S3Outcome<S3Response> head_object(const S3Client& client, const std::string& bucket, const std::string& key) {
  S3Request req;
  req.operation = "HeadObject";
  req.method = "HEAD";
  req.bucket = bucket;
  req.key = key;
  return client.send(req);
}

S3Outcome<std::optional<std::string>> create_multipart_upload(const S3Client& client, const std::string& bucket,
                                                              const std::string& key, HeaderPairs headers) {
  S3Request req;
  req.operation = "CreateMultipartUpload";
  req.method = "POST";
  req.bucket = bucket;
  req.key = key;
  // A parameter without a value is sent as the bare name "uploads" but signed with an empty value;
  // query_text in the client builds both forms.
  req.query.emplace_back("uploads", std::nullopt);
  req.headers = std::move(headers);
  auto r = client.send(req);
  if (!r) return r.take_error();
  std::optional<std::string> id;
  if (auto doc = parse_xml(r->body)) id = child_text(doc->document_element(), "UploadId");
  // An answer that is not XML, one without the element and one with an empty element all end as
  // "no id" inside a successful outcome, so a caller has to test the outcome and then the id.
  if (id && id->empty()) id.reset();
  return id;
}

S3Outcome<std::optional<std::string>> upload_part(const S3Client& client, const std::string& bucket,
                                                  const std::string& key, const std::string& upload_id,
                                                  int32_t part_number, std::string body,
                                                  const std::atomic<bool>* abort) {
  S3Request req;
  req.operation = "UploadPart";
  req.method = "PUT";
  req.bucket = bucket;
  req.key = key;
  req.query.emplace_back("partNumber", std::to_string(part_number));
  req.query.emplace_back("uploadId", upload_id);
  // The request owns the bytes for as long as send runs, so each retry sends the same part again
  // in full.
  req.body = std::move(body);
  req.checksum = BodyChecksum::Supported;
  SendOptions options;
  // The flag is watched both during the transfer and during the wait between attempts.
  options.abort = abort;
  auto r = client.send(req, options);
  if (!r) return r.take_error();
  std::optional<std::string> etag;
  // The lookup compares names exactly, hence the lower case. The text is copied because the view
  // points into `r`, which is gone after the return.
  if (auto h = r->header("etag")) etag = std::string(*h);
  return etag;
}

std::string complete_multipart_body(const std::vector<CompletedPart>& parts) {
  std::string body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    body += "<Part>";
    // A part without an ETag is listed by its number alone, not with an empty ETag element.
    if (p.etag) body += "<ETag>" + xml_escape(*p.etag) + "</ETag>";
    body += "<PartNumber>" + std::to_string(p.part_number) + "</PartNumber></Part>";
  }
  body += "</CompleteMultipartUpload>";
  return body;
}

S3Outcome<Unit> complete_multipart_upload(const S3Client& client, const std::string& bucket, const std::string& key,
                                          const std::string& upload_id, const std::vector<CompletedPart>& parts) {
  S3Request req;
  req.operation = "CompleteMultipartUpload";
  req.method = "POST";
  req.bucket = bucket;
  req.key = key;
  req.query.emplace_back("uploadId", upload_id);
  req.headers.emplace_back("Content-Type", "application/xml");
  req.body = complete_multipart_body(parts);
  // The store may fail the assembly after its 200 head went out.
  req.error_in_ok_body = true;
  auto r = client.send(req);
  if (!r) return r.take_error();
  // Nothing from the answer is handed on; success means a 2xx status and no error document in the
  // body.
  return Unit{};
}

S3Outcome<Unit> abort_multipart_upload(const S3Client& client, const std::string& bucket, const std::string& key,
                                       const std::string& upload_id) {
  S3Request req;
  req.operation = "AbortMultipartUpload";
  req.method = "DELETE";
  req.bucket = bucket;
  req.key = key;
  req.query.emplace_back("uploadId", upload_id);
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

namespace {

// Converts the text only if all of it is a number that fits T: "42" gives 42, while "42a", an
// empty string and an overflowing number give nothing.
template <class T>
std::optional<T> number_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || p != text->data() + text->size()) return std::nullopt;
  return v;
}

}  // namespace

S3Outcome<ListPartsOutput> list_parts(const S3Client& client, const std::string& bucket, const std::string& key,
                                      const std::string& upload_id, const std::optional<std::string>& marker) {
  S3Request req;
  req.operation = "ListParts";
  req.bucket = bucket;
  req.key = key;
  if (marker) req.query.emplace_back("part-number-marker", *marker);
  req.query.emplace_back("uploadId", upload_id);
  auto r = client.send(req);
  if (!r) return r.take_error();
  auto doc = parse_xml(r->body);
  // A 2xx answer with some other document becomes an error here, so that it cannot pass for an
  // upload without parts. It arises after send has returned, so send does not retry it.
  if (!doc || !named(doc->document_element(), "ListPartsResult")) {
    S3Error e;
    e.kind = ErrorKind::Response;
    e.operation = "ListParts";
    e.status = r->status;
    e.causes.push_back("the answer is not a ListPartsResult document");
    return e;
  }
  ListPartsOutput out;
  pugi::xml_node root = doc->document_element();
  // Only the exact text "true" means that more pages follow; a missing element reads as the last
  // page. To continue, a caller passes next_part_number_marker back as `marker`.
  out.is_truncated = child_text(root, "IsTruncated").value_or("") == "true";
  out.next_part_number_marker = child_text(root, "NextPartNumberMarker");
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (!named(n, "Part")) continue;
    // A part with a missing or unreadable field is still listed with that field empty, so each
    // optional needs its own check.
    out.parts.push_back({number_of<int32_t>(child_text(n, "PartNumber")), child_text(n, "ETag"),
                         number_of<int64_t>(child_text(n, "Size"))});
  }
  return out;
}

}  // namespace fw::s3::client
