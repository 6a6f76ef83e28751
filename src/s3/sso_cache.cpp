/*
 * Finds the token files of the AWS command line's SSO cache and uses a chosen one to ask the SSO
 * portal for accounts, roles and short-lived role credentials. A command first turns the file and
 * an optional region into a token with a checked region, then sends it through one shared GET
 * routine; the two listings go through a pager on top of that. Tokens are read afresh for each
 * portal command and are not kept between calls. The only shared state is a replaceable portal for
 * tests, guarded by a mutex. Faults in the shape of an answer are thrown internally and turned
 * into failed results before they leave.
 */
#include "s3/sso_cache.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "app/helpers.hpp"
#include "app/json_reader.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "s3/client/s3_time.hpp"
#include "s3/s3_service.hpp"

namespace fw::s3 {

namespace {

using json::Json;

// The most that is read of one portal answer, 16 MiB; fetch is given the message for a larger one.
constexpr uint64_t kMaxPortalBody = 16ull << 20;

// Guards g_portal, which the test setter writes and each portal request reads.
std::mutex g_portal_mutex;
std::optional<SsoPortalForTests> g_portal;

// What a token file may say. Each text is optional because the cache folder also holds JSON files
// of other kinds; the callers decide that a missing access token makes a file unusable.
struct CacheFileBody {
  std::optional<std::string> start_url, access_token, region, expires_at;
};

// The token file's four texts; a value of another type fails.
Result<CacheFileBody> parse_cache_file(const std::string& text) {
  FW_TRY(json::Document doc, json::parse(text));
  const Json& v = doc.value;
  // A repeated field is refused, since picking one of its two values could silently use the wrong
  // token.
  if (const auto* twice = doc.duplicates.find(v); twice && !twice->empty())
    return fail("duplicate field `" + twice->front() + "`");
  if (!v.is_object()) return fail("invalid type: expected struct CacheFileBody");
  CacheFileBody body;
  // Pairs each JSON name with the field it fills, so that one loop applies the same rules to all
  // four: absent or null leaves the field empty, and anything but a string fails the file.
  const std::pair<const char*, std::optional<std::string>*> fields[] = {{"startUrl", &body.start_url},
                                                                        {"accessToken", &body.access_token},
                                                                        {"region", &body.region},
                                                                        {"expiresAt", &body.expires_at}};
  for (const auto& [name, out] : fields) {
    auto it = v.find(name);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("invalid type for `") + name + "`, expected a string");
    *out = it->get<std::string>();
  }
  return body;
}

// Reads the whole file as bytes. An empty file is no read error and gives an empty text, which the
// JSON parser then turns down.
Result<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return fail(errno_text(errno));
  return s.str();
}

// The region becomes part of the portal's host name, so only lower-case letters, digits and
// hyphens are let through, up to 32 of them. A dot or slash would change which host or path the
// URL means. "eu-west-1" passes, "EU-west-1" does not.
bool valid_region(std::string_view r) {
  if (r.empty() || r.size() > 32) return false;
  return std::all_of(r.begin(), r.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

// Encodes for a query string in the HTML form style: a space becomes "+", and any other byte
// outside the plain set becomes "%" and two hex digits.
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: isalnum is undefined for negative values, and the shift has to
  // give an index from 0 to 15. A slash, 0x2F, picks digits 2 and 15 and gives "%2F".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Formats whole seconds as a UTC time. A result without the closing "Z" is taken as not
// formattable and becomes an empty text, which callers have to expect.
std::string seconds_text(int64_t seconds) {
  auto text = client::format_date_text(client::S3Time{seconds, 0});
  return text.ends_with("Z") ? text : std::string();
}

// One GET to the portal with the bearer token; the body of a 2xx answer.
Result<Json> portal_get(const SsoToken& token, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& query) {
  // Copied under the lock and used after it, so the mutex is not held during a request that may
  // take up to 30 seconds.
  std::optional<SsoPortalForTests> portal;
  {
    std::lock_guard lock(g_portal_mutex);
    portal = g_portal;
  }
  // The region goes into the host unescaped; this relies on read_sso_token_file having checked it.
  std::string url = portal ? portal->base_url : "https://portal.sso." + token.region + ".amazonaws.com";
  url += path;
  for (size_t i = 0; i < query.size(); ++i)
    url += (i == 0 ? "?" : "&") + form_encode(query[i].first) + "=" + form_encode(query[i].second);
  auto parsed = http::Url::parse(url);
  if (!parsed) return fail("Bad SSO portal URL: " + parsed.message());

  http::ClientSettings settings;
  settings.timeout = std::chrono::seconds(30);
  if (portal) settings.extra_roots = portal->roots;
  FW_TRY(auto client, http::Client::create(settings));
  http::Request request;
  request.url = *parsed;
  // The token travels in a header and is never part of the URL.
  request.headers.emplace_back("x-amz-sso_bearer_token", token.access_token);
  FW_TRY(auto response, http::fetch(client, request, kMaxPortalBody, "The SSO portal response is too large.", url));
  const std::string& body = response.body;
  // Any other status, redirects included, becomes an error text that takes its detail from the
  // body.
  if (response.head.status < 200 || response.head.status > 299)
    return fail(sso_portal_error(response.head.status, body));
  auto parsed_body = json::parse(body);
  if (!parsed_body) return fail("Unexpected SSO portal response: " + parsed_body.message());
  return std::move(parsed_body->value);
}

// A portal answer that is JSON but not of the shape asked for: what is
// wrong with it, as the end of the sentence the command answers.
struct PortalFault {
  std::string reason;
};

// Wraps the reason in a full sentence with advice. PortalFault is thrown by the readers below and
// caught in all_pages and sso_get_role_credentials, so it does not reach a command.
std::string portal_fault_text(const PortalFault& fault) {
  return "Unexpected SSO portal response: " + fault.reason +
         ". Check that the SSO session's start URL and region are right, then try again.";
}

// Missing and null both give none, but a value of another type throws: the answer then does not
// have the expected shape, and dropping the value would hide that.
std::optional<std::string> optional_text(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw PortalFault{std::string("`") + key + "` is not text"};
  return it->get<std::string>();
}

// Only absence is a fault here; an empty text counts as present.
std::string required_text(const Json& v, const char* key) {
  auto t = optional_text(v, key);
  if (!t) throw PortalFault{std::string("`") + key + "` is missing"};
  return *t;
}

// Every page of a listing, following nextToken while it is not empty.
template <class T, class Read>
Result<std::vector<T>> all_pages(const SsoToken& token, const std::string& path,
                                 std::vector<std::pair<std::string, std::string>> query, const char* list_key,
                                 Read read) {
  // A portal that hands back a token it already gave would be followed
  // forever, and so would one that never stops giving new ones.
  constexpr size_t kMaxPages = 10000;
  std::vector<T> out;
  std::optional<std::string> next;
  std::set<std::string> seen;
  do {
    // The first page has no token and is not recorded. After 10000 pages the next token is the
    // 10000th in the set, so the size test refuses page 10001; a repeated token fails at once
    // because the insert adds nothing.
    if (next && (!seen.insert(*next).second || seen.size() >= kMaxPages))
      return fail(
          "Unexpected SSO portal response: the listing's pages do not end (the portal repeats a page token or "
          "gives more than 10000 pages).");
    // A fresh copy for each page, so that next_token is added once and old tokens do not pile up
    // in the query.
    auto q = query;
    q.emplace_back("max_result", "100");
    if (next) q.emplace_back("next_token", *next);
    FW_TRY(Json page, portal_get(token, path, q));
    try {
      if (!page.is_object()) throw PortalFault{"the answer is not a JSON object"};
      // A page without the list, or with null in its place, counts as an empty page, and its token
      // is still followed.
      if (auto it = page.find(list_key); it != page.end() && !it->is_null()) {
        if (!it->is_array()) throw PortalFault{std::string("`") + list_key + "` is not a list"};
        // read may throw a PortalFault for a single item. That fails the whole listing, pages
        // already read included, so no caller takes a partial list for a complete one.
        for (const auto& item : *it) out.push_back(read(item));
      }
      next = optional_text(page, "nextToken");
    } catch (const PortalFault& fault) {
      return fail(portal_fault_text(fault));
    }
  } while (next && !next->empty());
  return out;
}

}  // namespace

// Passing none restores the real portal. A request that has already taken its copy keeps the old
// setting.
void set_sso_portal_for_tests(std::optional<SsoPortalForTests> portal) {
  std::lock_guard lock(g_portal_mutex);
  g_portal = std::move(portal);
}

Result<std::string> sso_cache_dir() {
  // An empty HOME is treated like an unset one, as the path would otherwise start at the root
  // folder.
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("Cannot find the home directory");
  return std::string(home) + "/.aws/sso/cache";
}

// Brings the expiry to one form, UTC with whole seconds, or none when it cannot be read.
std::optional<std::string> normalize_expires_at(const std::string& text) {
  std::string t(trim_unicode_white_space(text));
  // A text may end in "UTC", which RFC 3339 does not allow: "2030-01-02T03:04:05UTC" is read as
  // "2030-01-02T03:04:05Z".
  if (t.size() >= 3 && t.ends_with("UTC")) t = t.substr(0, t.size() - 3) + "Z";
  auto parsed = client::parse_rfc3339(t);
  if (!parsed) return std::nullopt;
  std::string out = seconds_text(parsed->seconds);
  if (out.empty()) return std::nullopt;
  return out;
}

Result<SsoCacheListing> list_sso_cache_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail("Cannot read " + dir + ": " + errno_text(errno));
  SsoCacheListing listing;
  listing.dir = dir;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = e->d_name;
    auto dot = name.rfind('.');
    // Takes only names whose last extension is "json": "a.json" stays, while "a.json.bak" and a
    // bare ".json", whose dot comes first, are passed over without being counted as skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    names.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : names) {
    std::string path = dir + (dir.ends_with("/") ? "" : "/") + name;
    struct stat st {};
    // stat follows links, so a link to a folder is left out like a folder itself.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Stays 0 when the file cannot be examined, which sorts it last. Otherwise it is in
    // milliseconds: 5 s and 250000000 ns give 5250.
    int64_t modified = 0;
    if (::stat(path.c_str(), &st) == 0)
      modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    auto text = read_text(path);
    auto body = text ? parse_cache_file(*text) : Result<CacheFileBody>(fail(""));
    // Unreadable files, broken JSON and files without a token share one fate: they are counted,
    // and the rest of the folder is still listed.
    if (!body || !body->access_token || body->access_token->empty()) {
      ++listing.skipped;
      continue;
    }
    // The entry carries no access token; a later command names the file by its path and reads the
    // token again.
    SsoCacheEntry entry{path, name, modified, body->start_url, body->region, std::nullopt};
    // An expiry that cannot be read becomes none and does not drop the file.
    if (body->expires_at) entry.expires_at = normalize_expires_at(*body->expires_at);
    listing.files.push_back(std::move(entry));
  }
  // readdir promises no order, so the files are put newest first, with the name settling equal
  // times to keep the list stable between calls.
  std::sort(listing.files.begin(), listing.files.end(), [](const SsoCacheEntry& a, const SsoCacheEntry& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    return a.file_name < b.file_name;
  });
  return listing;
}

// Gives a token whose access token is not empty and whose region has passed valid_region;
// portal_get builds its host on that.
Result<SsoToken> read_sso_token_file(const std::string& path, const std::optional<std::string>& region) {
  auto text = read_text(path);
  if (!text) return fail("Cannot read " + path + ": " + text.message());
  auto body = parse_cache_file(*text);
  if (!body) return fail(path + " is not valid JSON: " + body.message());
  if (!body->access_token || body->access_token->empty())
    return fail(path + " has no accessToken. Pick a token file, or run `aws sso login`.");
  // A region passed in wins unless it is blank, then comes the file's own, then "us-east-1".
  // Passing "  " with "eu-west-1" in the file gives "eu-west-1".
  std::string chosen;
  if (region && !trim_unicode_white_space(*region).empty())
    chosen = *region;
  else if (body->region)
    chosen = *body->region;
  else
    chosen = "us-east-1";
  std::string trimmed(trim_unicode_white_space(chosen));
  if (!valid_region(trimmed)) return fail("\"" + trimmed + "\" is not a valid AWS region");
  return SsoToken{*body->access_token, trimmed};
}

// Picks the detail from the body's "message" or "Message", in that order, or falls back to the
// start of the raw body when neither is a text or the body is not JSON. A 401 and a 403 get their
// own wording, as the user can act on them.
std::string sso_portal_error(int status, const std::string& body) {
  std::string detail;
  bool found = false;
  if (auto parsed = json::parse(body)) {
    const Json& v = parsed->value;
    for (const char* key : {"message", "Message"}) {
      // find is called only on an object; for any other JSON value the end iterator stands in and
      // the key counts as absent.
      if (auto it = v.is_object() ? v.find(key) : v.end(); it != v.end() && it->is_string()) {
        detail = it->get<std::string>();
        found = true;
        break;
      }
    }
  }
  if (!found) {
    // The first 300 characters (not bytes) of the body.
    size_t i = 0, chars = 0;
    while (i < body.size() && chars < 300) {
      unsigned char c = static_cast<unsigned char>(body[i]);
      // The lead byte tells the length of a UTF-8 character: "é" starts with 0xC3, below 0xE0, and
      // takes 2 bytes. So 300 of them keep 600 bytes and none is cut in half.
      i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++chars;
    }
    // A body that breaks off inside a character can push i past its end, hence the min.
    detail = body.substr(0, std::min(i, body.size()));
  }
  if (status == 401)
    return "The SSO access token is expired or invalid — run `aws sso login` and pick the new cache file. (" + detail +
           ")";
  if (status == 403) return "Access denied by the SSO portal. (" + detail + ")";
  return "SSO portal returned " + std::to_string(status) + ". " + detail;
}

std::string sso_expiration_text(int64_t ms) {
  // Rounds down for negative times too, where plain division would round towards zero: 1500 gives
  // 1, -1 gives -1 and -1500 gives -(2499 / 1000), which is -2.
  int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  return seconds_text(seconds);
}

Result<std::vector<SsoAccount>> sso_list_accounts(const SsoToken& token) {
  FW_TRY(auto accounts, all_pages<SsoAccount>(token, "/assignment/accounts", {}, "accountList", [](const Json& v) {
           if (!v.is_object()) throw PortalFault{"an account is not a JSON object"};
           return SsoAccount{required_text(v, "accountId"), optional_text(v, "accountName"),
                             optional_text(v, "emailAddress")};
         }));
  // Pairs of lowered name and index are sorted instead of the accounts, so each name is lowered
  // once and not at every comparison. An account without a name sorts as an empty text and comes
  // first.
  std::vector<std::pair<std::string, size_t>> order;
  for (size_t i = 0; i < accounts.size(); ++i)
    order.emplace_back(lower_unicode(accounts[i].account_name.value_or("")), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Accounts whose names differ only in case, or that have none, are ordered by their id.
    return accounts[a.second].account_id < accounts[b.second].account_id;
  });
  std::vector<SsoAccount> out;
  for (const auto& [name, i] : order) out.push_back(accounts[i]);
  return out;
}

Result<std::vector<SsoRole>> sso_list_account_roles(const SsoToken& token, const std::string& account_id) {
  FW_TRY(auto roles,
         all_pages<SsoRole>(token, "/assignment/roles", {{"account_id", account_id}}, "roleList", [](const Json& v) {
           if (!v.is_object()) throw PortalFault{"a role is not a JSON object"};
           // Both texts are optional here, unlike the account id above, so a role without a name
           // is still listed.
           return SsoRole{optional_text(v, "roleName"), optional_text(v, "accountId")};
         }));
  std::vector<std::pair<std::string, size_t>> order;
  for (size_t i = 0; i < roles.size(); ++i) order.emplace_back(lower_unicode(roles[i].role_name.value_or("")), i);
  // Equal names keep the portal's order, which is why the sort has to be stable.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SsoRole> out;
  for (const auto& [name, i] : order) out.push_back(roles[i]);
  return out;
}

// Trades the SSO token for the temporary keys of one role in one account. All three keys must be
// present, otherwise the call fails rather than hand out an incomplete set.
Result<SsoRoleCredentials> sso_get_role_credentials(const SsoToken& token, const std::string& account_id,
                                                    const std::string& role_name) {
  FW_TRY(Json body,
         portal_get(token, "/federation/credentials", {{"account_id", account_id}, {"role_name", role_name}}));
  try {
    if (!body.is_object() || !body.contains("roleCredentials") || !body["roleCredentials"].is_object())
      throw PortalFault{"`roleCredentials` is missing"};
    const Json& c = body["roleCredentials"];
    // A number written with a fraction or an exponent is not an integer to the parser and is
    // refused. The value is taken as milliseconds and turned into text below.
    if (!c.contains("expiration") || !c["expiration"].is_number_integer())
      throw PortalFault{"`expiration` is missing or not a whole number"};
    return SsoRoleCredentials{required_text(c, "accessKeyId"), required_text(c, "secretAccessKey"),
                              required_text(c, "sessionToken"), sso_expiration_text(c["expiration"].get<int64_t>())};
  } catch (const PortalFault& fault) {
    return fail(portal_fault_text(fault));
  }
}

namespace {

Json to_json(const SsoCacheEntry& e) {
  Json o = Json::object();
  o["path"] = e.path;
  o["fileName"] = e.file_name;
  o["modifiedMs"] = e.modified_ms;
  o["startUrl"] = e.start_url ? Json(*e.start_url) : Json(nullptr);
  o["region"] = e.region ? Json(*e.region) : Json(nullptr);
  o["expiresAt"] = e.expires_at ? Json(*e.expires_at) : Json(nullptr);
  return o;
}

// Writes none as an explicit null, so the field is present in the answer either way.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Result<Json> sso_cache_list(Call& call) {
  auto dir = call.optional_arg<std::string>("dir");
  std::string folder;
  // A missing or blank folder means the default cache, and HOME is needed only in that case. A
  // folder that is given is used as it stands, without trimming.
  if (dir && !trim_unicode_white_space(*dir).empty()) {
    folder = *dir;
  } else {
    FW_TRY(folder, sso_cache_dir());
  }
  FW_TRY(auto listing, list_sso_cache_files(folder));
  Json files = Json::array();
  for (const auto& f : listing.files) files.push_back(to_json(f));
  return Json{{"dir", listing.dir}, {"files", files}, {"skipped", listing.skipped}};
}

Result<Json> sso_list_accounts_command(Call& call) {
  auto file = call.arg<std::string>("cacheFile");
  auto region = call.optional_arg<std::string>("region");
  // The token stays on this side: the interface sends the path of the file and gets back only the
  // accounts.
  FW_TRY(auto token, read_sso_token_file(file, region));
  FW_TRY(auto accounts, sso_list_accounts(token));
  Json out = Json::array();
  for (const auto& a : accounts)
    out.push_back(Json{
        {"accountId", a.account_id}, {"accountName", opt(a.account_name)}, {"emailAddress", opt(a.email_address)}});
  return out;
}

Result<Json> sso_list_account_roles_command(Call& call) {
  auto file = call.arg<std::string>("cacheFile");
  auto account = call.arg<std::string>("accountId");
  auto region = call.optional_arg<std::string>("region");
  FW_TRY(auto token, read_sso_token_file(file, region));
  FW_TRY(auto roles, sso_list_account_roles(token, account));
  Json out = Json::array();
  for (const auto& r : roles) out.push_back(Json{{"roleName", opt(r.role_name)}, {"accountId", opt(r.account_id)}});
  return out;
}

Result<Json> sso_get_role_credentials_command(Call& call) {
  auto file = call.arg<std::string>("cacheFile");
  auto account = call.arg<std::string>("accountId");
  auto role = call.arg<std::string>("roleName");
  auto region = call.optional_arg<std::string>("region");
  // Read from the file on every call, so a renewed login is picked up as soon as the file changes.
  FW_TRY(auto token, read_sso_token_file(file, region));
  FW_TRY(auto c, sso_get_role_credentials(token, account, role));
  return Json{{"accessKeyId", c.access_key_id},
              {"secretAccessKey", c.secret_access_key},
              {"sessionToken", c.session_token},
              {"expiration", c.expiration}};
}

}  // namespace

// The command functions above are local to this source; these four wrappers are what other code
// can link to.
Result<Json> sso_cache_list_handler(Call& call) { return sso_cache_list(call); }
Result<Json> sso_list_accounts_handler(Call& call) { return sso_list_accounts_command(call); }
Result<Json> sso_list_account_roles_handler(Call& call) { return sso_list_account_roles_command(call); }
Result<Json> sso_get_role_credentials_handler(Call& call) { return sso_get_role_credentials_command(call); }

}  // namespace fw::s3
