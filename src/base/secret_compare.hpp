#pragma once
// The one comparison of a presented secret (a bearer token, a page's invoke
// key) with the expected one, for every server that checks one: the MCP
// endpoint, the terminal helper and the window's and development
// transport's pages.
#include <optional>
#include <string_view>

namespace fw {

// Whether `presented` is exactly `expected`, in time that depends only on
// the longer length, never on where the first difference lies. An empty
// expected secret matches nothing.
bool secrets_equal(std::string_view presented, std::string_view expected);

// Whether an Authorization header's value (absent: nullopt) presents the
// token: visible ASCII or tab only, "Bearer " and then exactly the token.
bool bearer_matches(std::optional<std::string_view> header, std::string_view token);

}  // namespace fw
