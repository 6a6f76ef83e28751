#include "nettools/keystore.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/grouped.hpp"
#include "nettools/text.hpp"
#include "nettools/tls.hpp"

namespace fw::nettools {

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Keystores made by older tools encrypt with RC2 or 3DES, which OpenSSL 3
// keeps in its legacy provider. They are read in a library context of
// their own (default and legacy providers), made current for the decoding
// thread only, so the rest of the process never sees the weak algorithms.
OSSL_LIB_CTX* keystore_library() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c) {
      OSSL_PROVIDER_load(c, "default");
      OSSL_PROVIDER_load(c, "legacy");
    }
    return c;
  }();
  return ctx;
}

class LibraryScope {
 public:
  LibraryScope() : previous_(keystore_library() ? OSSL_LIB_CTX_set0_default(keystore_library()) : nullptr) {}
  ~LibraryScope() {
    if (previous_) OSSL_LIB_CTX_set0_default(previous_);
  }

 private:
  OSSL_LIB_CTX* previous_;
};

struct Bags {
  struct Key {
    std::string pkcs8;
    std::optional<std::string> local_key_id;
  };
  struct Cert {
    std::string der;
    std::optional<std::string> friendly_name;
    std::optional<std::string> local_key_id;
  };
  std::vector<Key> keys;
  std::vector<Cert> certs;
};

// Why reading failed: a wrong password shows as a MAC mismatch or as a
// decryption that does not unpad. A refused file (`refused`) carries the
// whole sentence to show.
struct ReadFailure {
  bool wrong_password = false;
  std::string text;
  bool refused = false;
};

// Real key stores hash the password some thousands of times (2,048 by
// default, rarely past a million); a file that asks for more would hold the
// caller for minutes (the window's main thread, for the command). Every
// hashing the file asks for is checked before it is run, and all of them
// together, over both tries of an empty password, stay within kMaxRounds:
// about two seconds.
constexpr uint64_t kMaxRounds = 10'000'000;

std::optional<uint64_t> asn1_count(const ASN1_INTEGER* n) {
  if (!n) return 1;  // the field's default
  int64_t v = 0;
  if (ASN1_INTEGER_get_int64(&v, n) != 1 || v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// The rounds of password hashing an algorithm's parameters ask for: the
// iteration count of a PKCS#12 or PKCS#5 scheme and of PBKDF2, N × r × p for
// scrypt (its work grows with all three); none when they do not read, in
// which case the library refuses them itself without hashing.
std::optional<uint64_t> pbe_rounds(const X509_ALGOR* alg) {
  if (!alg) return std::nullopt;
  const ASN1_OBJECT* oid = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&oid, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE || !pval) return std::nullopt;
  const auto* params = static_cast<const ASN1_STRING*>(pval);
  if (OBJ_obj2nid(oid) != NID_pbes2) {
    Owned<PBEPARAM> pbe(static_cast<PBEPARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBEPARAM))), PBEPARAM_free);
    return pbe ? asn1_count(pbe->iter) : std::nullopt;
  }
  Owned<PBE2PARAM> pbe2(static_cast<PBE2PARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBE2PARAM))), PBE2PARAM_free);
  if (!pbe2 || !pbe2->keyfunc || !pbe2->keyfunc->parameter) return std::nullopt;
  const ASN1_TYPE* kdf = pbe2->keyfunc->parameter;
  if (kdf->type != V_ASN1_SEQUENCE) return std::nullopt;
  const int kdf_nid = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf_nid == NID_id_pbkdf2) {
    Owned<PBKDF2PARAM> p(static_cast<PBKDF2PARAM*>(ASN1_item_unpack(kdf->value.sequence, ASN1_ITEM_rptr(PBKDF2PARAM))),
                         PBKDF2PARAM_free);
    return p ? asn1_count(p->iter) : std::nullopt;
  }
  if (kdf_nid == NID_id_scrypt) {
    Owned<SCRYPT_PARAMS> p(
        static_cast<SCRYPT_PARAMS*>(ASN1_item_unpack(kdf->value.sequence, ASN1_ITEM_rptr(SCRYPT_PARAMS))),
        SCRYPT_PARAMS_free);
    if (!p) return std::nullopt;
    auto n = asn1_count(p->costParameter), r = asn1_count(p->blockSize), q = asn1_count(p->parallelizationParameter);
    if (!n || !r || !q) return std::nullopt;
    unsigned __int128 work = static_cast<unsigned __int128>(*n) * *r * *q;
    return work > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(work);
  }
  return std::nullopt;
}

// What one decoding may still spend on password hashing.
struct RoundBudget {
  uint64_t left = kMaxRounds;

  // A failure when `rounds` of hashing are past the limits; else they are
  // taken from what is left. None (rounds that did not read) takes nothing.
  std::optional<ReadFailure> take(std::optional<uint64_t> rounds) {
    if (!rounds) return std::nullopt;
    if (*rounds > kMaxRounds)
      return ReadFailure{false,
                         "This key store asks for " + grouped_digits(*rounds) +
                             " rounds of password hashing; real key stores use at most " + grouped_digits(kMaxRounds) +
                             ", so it was not opened.",
                         true};
    if (*rounds > left)
      return ReadFailure{false,
                         "This key store asks for more than " + grouped_digits(kMaxRounds) +
                             " rounds of password hashing in all; real key stores use far fewer, so it was not "
                             "opened.",
                         true};
    left -= *rounds;
    return std::nullopt;
  }
};

// Whether the library's last failure is an algorithm this build cannot run
// (no password problem), and clears it; its own text never reaches the
// answer.
bool unsupported_algorithm() {
  const unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  const std::string_view text = r ? r : "";
  ERR_clear_error();
  return text.find("unsupported") != std::string_view::npos || text.find("fetch") != std::string_view::npos;
}

std::string failure_text(std::string_view ours) {
  ERR_clear_error();
  return std::string(ours);
}

std::optional<std::string> local_key_id(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (!attr || attr->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* s = attr->value.octet_string;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

std::optional<std::string> pkcs8_der(const PKCS8_PRIV_KEY_INFO* p8) {
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::optional<ReadFailure> read_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* pass, int pass_len, Bags& out,
                                     RoundBudget& budget, int depth = 0) {
  if (depth > 8) return ReadFailure{false, "Invalid data"};
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
        auto der = p8 ? pkcs8_der(p8) : std::nullopt;
        if (!der) return ReadFailure{false, "Invalid private key"};
        out.keys.push_back({std::move(*der), local_key_id(bag)});
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        if (const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag)) X509_SIG_get0(sig, &alg, nullptr);
        if (auto refused = budget.take(pbe_rounds(alg))) return refused;
        PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, pass, pass_len);
        if (!p8) return ReadFailure{true, failure_text("bad decrypt")};
        auto der = pkcs8_der(p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
        if (!der) return ReadFailure{false, "Invalid private key"};
        out.keys.push_back({std::move(*der), local_key_id(bag)});
        break;
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
          return ReadFailure{false, "Unsupported certificate type"};
        // A certificate that does not decode is left out of the listing
        // later (it still takes its number), not a reason to refuse the file.
        Bags::Cert c;
        if (X509* cert = PKCS12_SAFEBAG_get1_cert(bag)) {
          unsigned char* der = nullptr;
          int len = i2d_X509(cert, &der);
          if (len > 0) {
            c.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
            OPENSSL_free(der);
          }
          X509_free(cert);
        }
        ERR_clear_error();
        if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
          c.friendly_name = std::string(name);
          OPENSSL_free(name);
        }
        c.local_key_id = local_key_id(bag);
        out.certs.push_back(std::move(c));
        break;
      }
      case NID_safeContentsBag: {
        if (auto f = read_bags(PKCS12_SAFEBAG_get0_safes(bag), pass, pass_len, out, budget, depth + 1)) return f;
        break;
      }
      default:
        break;  // CRL and secret bags carry nothing this listing shows
    }
  }
  return std::nullopt;
}

std::optional<ReadFailure> read_pkcs12(PKCS12* p12, const char* pass, int pass_len, Bags& out, RoundBudget& budget) {
  if (PKCS12_mac_present(p12)) {
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    if (auto refused = budget.take(asn1_count(iter))) return refused;
    if (!PKCS12_verify_mac(p12, pass, pass_len)) return ReadFailure{true, failure_text("mac verify failure")};
  }
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (!safes) return ReadFailure{false, failure_text("Invalid data")};
  std::optional<ReadFailure> failure;
  for (int i = 0; i < sk_PKCS7_num(safes) && !failure; ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data) {
      bags = PKCS12_unpack_p7data(p7);
      if (!bags) failure = ReadFailure{false, failure_text("Invalid data")};
    } else if (nid == NID_pkcs7_encrypted) {
      const PKCS7_ENCRYPT* encrypted = p7->d.encrypted;
      if (encrypted && encrypted->enc_data) failure = budget.take(pbe_rounds(encrypted->enc_data->algorithm));
      if (!failure) bags = PKCS12_unpack_p7encdata(p7, pass, pass_len);
      if (!bags && !failure) {
        const bool unsupported = unsupported_algorithm();
        failure = ReadFailure{!unsupported, unsupported ? "Unsupported encryption scheme" : "bad decrypt"};
      }
    } else {
      failure = ReadFailure{false, "Unsupported ContentType"};
    }
    if (bags) {
      failure = read_bags(bags, pass, pass_len, out, budget);
      sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  return failure;
}

std::string alternative_names_block(const std::string& subjectaltname) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t sep = subjectaltname.find(", ", start);
    pieces.push_back(subjectaltname.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  auto replace_all = [](std::string s, std::string_view what, std::string_view with) {
    for (size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size())
      s.replace(pos, what.size(), with);
    return s;
  };
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += "\n  ";
    joined += replace_all(replace_all(pieces[i], "DNS:", "DNSName: "), "IP:", "IPAddress: ");
  }
  return "SubjectAlternativeName [\n  " + joined + "\n]";
}

}  // namespace

Json to_json(const KeystoreEntry& e) {
  Json j = certificate_identity_json(e.details);
  j["subjectaltname"] = opt(e.subjectaltname);
  j["extensions"] = opt(e.details.extensions);
  j["alias"] = opt(e.alias);
  j["creation_date"] = opt(e.creation_date);
  return j;
}

Json to_json(const KeystoreContent& c) {
  Json j = Json::object();
  Json certs = Json::array();
  for (const auto& e : c.certificates) certs.push_back(to_json(e));
  j["certificates"] = std::move(certs);
  j["private_key"] = c.private_key ? to_json(*c.private_key) : Json(nullptr);
  j["password_required"] = c.password_required;
  j["error"] = opt(c.error);
  return j;
}

Json to_json(const P12DecodeResult& r) {
  Json j = Json::object();
  j["p12_content"] = r.p12_content ? to_json(*r.p12_content) : Json(nullptr);
  j["error"] = opt(r.error);
  return j;
}

namespace {

// Why bytes that do not read as PKCS#12 at all were refused, and what to do.
std::string not_pkcs12(std::string_view bytes) {
  // JKS and JCEKS files start with these four bytes.
  const std::string_view head = bytes.substr(0, 4);
  if (head == std::string_view("\xFE\xED\xFE\xED", 4) || head == std::string_view("\xCE\xCE\xCE\xCE", 4))
    return "Failed to parse PKCS#12 file: this is a Java keystore (JKS), not PKCS#12. Convert it with keytool "
           "-importkeystore -deststoretype pkcs12 and open the new file.";
  return "Failed to parse PKCS#12 file: it is not a PKCS#12 keystore, or it is damaged. Choose a .p12 or .pfx file.";
}

}  // namespace

P12DecodeResult decode_p12_keystore(std::string_view data, const std::optional<std::string>& password) {
  P12DecodeResult result;
  auto bytes = base64_decode(data);
  if (!bytes) {
    result.error = "Invalid base64 data";
    return result;
  }

  LibraryScope scope;
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes->data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes->size())),
                                                      PKCS12_free);
  if (!p12) {
    ERR_clear_error();
    result.error = not_pkcs12(*bytes);
    return result;
  }

  // The empty password has two encodings in the wild (none at all, or two
  // zero bytes); try both when no password is given.
  // Both tries of the empty password draw on one budget of hashing.
  Bags bags;
  RoundBudget budget;
  std::optional<ReadFailure> failure;
  const std::string pass = password.value_or("");
  if (pass.empty()) {
    failure = read_pkcs12(p12.get(), "", 0, bags, budget);
    if (failure && failure->wrong_password) {
      bags = Bags{};
      failure = read_pkcs12(p12.get(), nullptr, 0, bags, budget);
    }
  } else {
    failure = read_pkcs12(p12.get(), pass.c_str(), static_cast<int>(pass.size()), bags, budget);
  }
  if (failure) {
    if (failure->refused) {
      result.error = failure->text;
    } else if (failure->wrong_password) {
      KeystoreContent content;
      content.password_required = true;
      content.error = "Password required or incorrect password provided";
      result.p12_content = std::move(content);
    } else {
      result.error = "Failed to parse PKCS#12 file: " + failure->text;
    }
    return result;
  }

  KeystoreContent content;
  auto key_owned = [&](const std::optional<std::string>& id) {
    if (!id) return false;
    for (const auto& k : bags.keys)
      if (k.local_key_id && *k.local_key_id == *id) return true;
    return false;
  };
  std::vector<const Bags::Cert*> own, others;
  for (const auto& c : bags.certs) (key_owned(c.local_key_id) ? own : others).push_back(&c);
  auto add = [&](const Bags::Cert& bag, bool first_group, int number) {
    X509DecodeResult decoded = certificate_details(bag.der);
    if (!decoded.certificate) return;
    KeystoreEntry e;
    e.details = std::move(*decoded.certificate);
    if (bag.friendly_name) {
      e.alias = *bag.friendly_name;
    } else if (auto cn = e.details.subject.find("CN"); cn != e.details.subject.end()) {
      e.alias = cn->second;
    } else if (auto ou = e.details.subject.find("OU"); ou != e.details.subject.end()) {
      e.alias = ou->second;
    } else {
      e.alias = first_group ? std::string("Certificate") : "CA Certificate " + std::to_string(number);
    }
    if (e.details.subjectaltname) e.subjectaltname = alternative_names_block(*e.details.subjectaltname);
    e.creation_date = rfc3339_now();
    content.certificates.push_back(std::move(e));
  };
  for (const auto* c : own) add(*c, true, 0);
  int n = 0;
  for (const auto* c : others) add(*c, false, ++n);

  if (!bags.keys.empty()) {
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\n" + base64_encode(bags.keys.front().pkcs8) + "\n-----END PRIVATE KEY-----\n";
    content.private_key = decode_key(pem).key;
    // The key's bytes are not needed any more; leave no copy behind.
    OPENSSL_cleanse(const_cast<char*>(pem.data()), pem.size());
    for (auto& k : bags.keys) OPENSSL_cleanse(k.pkcs8.data(), k.pkcs8.size());
  }
  ERR_clear_error();
  result.p12_content = std::move(content);
  return result;
}

}  // namespace fw::nettools
