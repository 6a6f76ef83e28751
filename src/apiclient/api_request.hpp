#pragma once
// The API Client's request record, the argument `request` of `api_send`:
// read from a JSON object by key or from an array by position, with the
// deserializer-style reasons of the argument readers when it does not fit.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/json_reader.hpp"

namespace fw::apiclient {

// Per-request connection settings; an empty (or blank) text leaves a setting off.
struct Connection {
  std::string clientCert;  // PEM with the client certificate (the key may be in it too)
  std::string clientKey;   // PEM with the unencrypted private key
  std::string caCert;      // PEM with CA certificates trusted in addition
  std::string proxy;       // proxy URL, may carry user:password
  std::string noProxy;     // hosts that bypass the proxy, comma-separated
};

// The keys and scope an AWS Signature Version 4 is made with, applied by the
// back end once the body is final (file parts included).
struct AwsSigning {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty: none
  std::string region;
  std::string service;
};

// One piece of a request body: a text, or the bytes of a file.
struct TextPart {
  std::string text;
};
struct FilePart {
  std::string path;
};
using BodyPart = std::variant<TextPart, FilePart>;

struct ApiRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool bodyIsBase64 = false;
  std::vector<BodyPart> bodyParts;
  std::optional<uint64_t> timeoutMs;
  bool followRedirects = true;
  bool insecure = false;
  bool noCookieJar = false;
  std::optional<Connection> connection;
  std::optional<AwsSigning> aws;  // read by key only: the array form holds the fields above
  // The window filled in a secret somewhere (an environment's Secret, a vault
  // reference, a sign-in token): the request then follows no redirect to
  // another origin. Read by key only, like `aws`.
  bool carriesSecrets = false;
};

Connection read_json(const json::Json& v, json::Tag<Connection>);
AwsSigning read_json(const json::Json& v, json::Tag<AwsSigning>);
BodyPart read_json(const json::Json& v, json::Tag<BodyPart>);
ApiRequest read_json(const json::Json& v, json::Tag<ApiRequest>);

}  // namespace fw::apiclient
