#pragma once
// The one rule for names that carry a credential: a query parameter, a
// header, an option, a variable or a JSON key whose value is kept out of
// messages, logs and what agents are shown.
#include <string_view>

namespace fw {

// Whether the name names a credential: in any ASCII letter case, it contains
// token, secret, passw, pwd, apikey, api-key, api_key, auth, credential,
// private, session, cookie or signature, ends with key, or is sig or code. The words
// live in webui/secret-names.json, which the interface judges names by too.
bool looks_like_secret_name(std::string_view name);

}  // namespace fw
