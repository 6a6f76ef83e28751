// The argument records of the API client as the dispatcher reads them: the
// defaults of each form, and every refusal with the reader's reason.
#include <gtest/gtest.h>

#include "apiclient/api_client_state.hpp"
#include "apiclient/api_request.hpp"
#include "apiclient/http_fetch.hpp"
#include "support/test_support.hpp"

namespace fw::apiclient {
namespace {

template <class T>
std::string reason(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc) return "parse: " + doc.message();
  auto r = json::try_decode<T>(doc->value, &doc->duplicates);
  return r ? "ok" : r.message();
}

template <class T>
T read(const std::string& text) {
  auto doc = json::parse(text);
  return json::decode<T>(doc->value);
}

TEST(ApiRequestRecord, DefaultsOfBothForms) {
  auto r = read<ApiRequest>(R"({"method": "get", "url": "http://h/", "extra": {"ignored": true}})");
  EXPECT_EQ(r.method, "get");
  EXPECT_EQ(r.url, "http://h/");
  EXPECT_TRUE(r.headers.empty());
  EXPECT_FALSE(r.body);
  EXPECT_FALSE(r.bodyIsBase64);
  EXPECT_TRUE(r.bodyParts.empty());
  EXPECT_FALSE(r.timeoutMs);
  EXPECT_TRUE(r.followRedirects);
  EXPECT_FALSE(r.insecure);
  EXPECT_FALSE(r.noCookieJar);
  EXPECT_FALSE(r.connection);

  auto a = read<ApiRequest>(R"(["POST", "http://h/", [["A", "1"], ["A", "2"]], "body", false, [], null])");
  EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"A", "2"}}));
  EXPECT_EQ(a.body, "body");
  EXPECT_FALSE(a.timeoutMs);
  EXPECT_TRUE(a.followRedirects);

  auto full = read<ApiRequest>(
      R"(["PUT", "u", [], null, true, [{"kind": "text", "text": "a"}, ["file", "~/b"]], 0, false, true, true,
          ["cert.pem", "key.pem"]])");
  EXPECT_EQ(full.timeoutMs, 0u);  // zero is a value, not "none"
  EXPECT_FALSE(full.followRedirects);
  EXPECT_TRUE(full.insecure);
  EXPECT_TRUE(full.noCookieJar);
  ASSERT_EQ(full.bodyParts.size(), 2u);
  EXPECT_EQ(std::get<TextPart>(full.bodyParts[0]).text, "a");
  EXPECT_EQ(std::get<FilePart>(full.bodyParts[1]).path, "~/b");
  ASSERT_TRUE(full.connection);
  EXPECT_EQ(full.connection->clientCert, "cert.pem");
  EXPECT_EQ(full.connection->clientKey, "key.pem");
  EXPECT_EQ(full.connection->caCert, "");

  auto conn = read<ApiRequest>(R"({"method": "GET", "url": "u", "connection": {}, "body": null})");
  ASSERT_TRUE(conn.connection);
  EXPECT_EQ(conn.connection->proxy, "");
  EXPECT_FALSE(conn.body);
  auto file = read<BodyPart>(R"({"kind": "file", "path": "/p", "text": "ignored"})");
  EXPECT_EQ(std::get<FilePart>(file).path, "/p");
}

TEST(ApiRequestRecord, Refusals) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"({})", "missing field `method`"},
      {R"({"method": "GET"})", "missing field `url`"},
      {R"({"url": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"method": "GET", "url": "u", "followRedirects": null})", "invalid type: null, expected a boolean"},
      {R"({"method": "GET", "url": "u", "headers": null})", "invalid type: null, expected a sequence"},
      {R"({"method": "GET", "url": "u", "timeoutMs": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"method": "GET", "url": "u", "timeoutMs": 1500.5})", "invalid type: floating point `1500.5`, expected u64"},
      {R"({"method": "GET", "url": "u", "headers": [["A"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"method": "GET", "url": "u", "headers": [["A", "1", "2"]]})",
       "invalid length 3, expected a tuple of size 2"},
      {R"({"method": "GET", "url": "u", "headers": [{"name": "A", "value": "1"}]})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"method": "GET", "url": "u", "headers": [["A", 1]]})", "invalid type: integer `1`, expected a string"},
      {R"({"method": "GET", "url": "u", "connection": {"proxy": null}})", "invalid type: null, expected a string"},
      {R"({"method": "GET", "url": "u", "connection": ["a", "b", "c", "d", "e", "f"]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"method": "GET", "url": "u", "connection": "x"})", "invalid type: string \"x\", expected struct Connection"},
      {R"({"method": "GET", "url": "u", "bodyParts": [{"text": "a"}]})", "missing field `kind`"},
      {R"({"method": "GET", "url": "u", "bodyParts": [[]]})", "missing field `kind`"},
      {R"({"method": "GET", "url": "u", "bodyParts": [{"kind": "TEXT", "text": "a"}]})",
       "unknown variant `TEXT`, expected one of `text`, `file`"},
      {R"({"method": "GET", "url": "u", "bodyParts": [{"kind": 1}]})",
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"method": "GET", "url": "u", "bodyParts": [{"kind": "file"}]})", "missing field `path`"},
      {R"({"method": "GET", "url": "u", "bodyParts": [["text"]]})",
       "invalid length 0, expected struct variant BodyPart::Text with 1 element"},
      {R"({"method": "GET", "url": "u", "bodyParts": [["file", "a", "b"]]})",
       "invalid length 2, expected struct variant BodyPart::File with 1 element"},
      {R"({"method": "GET", "url": "u", "bodyParts": ["text"]})",
       "invalid type: string \"text\", expected internally tagged enum BodyPart"},
      {R"(["GET", "u", [], "b", false, []])", "invalid length 6, expected struct ApiRequest with 11 elements"},
      {R"(["GET", "u", [], "b", false, [], null, true, false, false, null, 1])",
       "invalid length 12, expected fewer elements in array"},
      {R"(["GET", "u", null, "b", false, [], null])", "invalid type: null, expected a sequence"},
      {R"(["GET", "u", [], "b", null, [], null])", "invalid type: null, expected a boolean"},
      {R"("GET http://h/")", "invalid type: string \"GET http://h/\", expected struct ApiRequest"},
      {R"(["GET", "u", [], "b", false, [], null, true, false, false, null])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<ApiRequest>(c.text), c.reason) << c.text;
}

TEST(HttpFetchRecord, FormsAndRefusals) {
  auto r = read<HttpFetchRequest>(R"(["http://h/", null, {"A": "1"}, null, 5])");
  EXPECT_EQ(r.url, "http://h/");
  EXPECT_FALSE(r.method);
  EXPECT_EQ(r.headers->at("A"), "1");
  EXPECT_EQ(r.timeoutMs, 5u);
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"url": "u"})", "ok"},
      {R"({"url": "u", "method": null, "headers": null, "body": null, "timeoutMs": null, "other": 1})", "ok"},
      {R"({})", "missing field `url`"},
      {R"({"url": "u", "headers": {"A": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"url": "u", "headers": {"A": null}})", "invalid type: null, expected a string"},
      {R"(["u", null, null, null])", "invalid length 4, expected struct HttpFetchRequest with 5 elements"},
      {R"(["u", null, null, null, null, null])", "invalid length 6, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct HttpFetchRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<HttpFetchRequest>(c.text), c.reason) << c.text;
}

TEST(ApiCommands, BadArgumentsNeverStartAnExchange) {
  auto& app = test::headless_app();
  auto out =
      test::invoke(app, "api_send", R"({"id": "a", "request": {"url": "http://h/"}, "onEvent": "__CHANNEL__:1"})");
  ASSERT_TRUE(out.found);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "invalid args `request` for command `api_send`: missing field `method`");
  EXPECT_TRUE(app.state().get<ApiClientState>().running.empty());

  out = test::invoke(app, "api_send", R"({"id": "a", "onEvent": "__CHANNEL__:1"})");
  EXPECT_EQ(out.value, "command api_send missing required key request");

  out = test::invoke(app, "http_fetch", R"({"request": ["u"]})");
  EXPECT_EQ(
      out.value,
      "invalid args `request` for command `http_fetch`: invalid length 1, expected struct HttpFetchRequest with 5 "
      "elements");
}

}  // namespace
}  // namespace fw::apiclient
