#pragma once
// PKCS#12 keystores (.p12, .pfx): every certificate, presented as a keystore
// listing (alias, creation date, alternative names block), and the first
// private key's kind and size. A wrong or missing password is a result that
// asks for one, not an error. The private key itself never leaves the
// decoder: only its description does.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nettools/certificate.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct KeystoreEntry {
  CertificateDetails details;
  std::optional<std::string> subjectaltname;  // the bracketed block
  std::optional<std::string> alias;
  std::optional<std::string> creation_date;
};

struct KeystoreContent {
  std::vector<KeystoreEntry> certificates;
  std::optional<KeyDetails> private_key;
  bool password_required = false;
  std::optional<std::string> error;
};

struct P12DecodeResult {
  std::optional<KeystoreContent> p12_content;
  std::optional<std::string> error;
};

Json to_json(const KeystoreEntry& e);
Json to_json(const KeystoreContent& c);
Json to_json(const P12DecodeResult& r);

// `data` is the whole file in standard Base64; no password means the empty
// one. Never fails: problems are texts inside the answer.
P12DecodeResult decode_p12_keystore(std::string_view data, const std::optional<std::string>& password);

}  // namespace fw::nettools
