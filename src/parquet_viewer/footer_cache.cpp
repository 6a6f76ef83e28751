/*
 * Saves the byte ranges fetched from a remote Parquet file to disk and loads them back for a later
 * open. A write packs the header and all ranges into one buffer, replaces the cache file
 * atomically and then prunes the folder. A read walks the same layout front to back on one
 * descriptor, counting down the bytes left so that no stored length can exceed the file. Both
 * derive the path from the same key function, so a read finds what an earlier write left. Reading
 * and pruning share the files' modification times: a hit renews the time, and pruning deletes the
 * oldest first.
 */
#include "parquet_viewer/footer_cache.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/helpers.hpp"
#include "app/paths.hpp"
#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "http/url.hpp"

namespace fw::parquet {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[4] = {'F', 'W', 'P', 'F'};

// `url` holds the result of footer_cache_key, not the URL as requested. Each range is [start,
// end), and the ranges stand in the order of their bytes after the header.
struct Header {
  std::string url;
  Validator validator;
  std::vector<ByteRange> ranges;
};

// Accepts the header as an object or as a three-element array in the order url, validator, ranges.
// Whether end is at least start is left to footer_cache_read.
Result<Header> header_from_json(const nlohmann::json& j) {
  const nlohmann::json *url = nullptr, *validator = nullptr, *ranges = nullptr;
  if (j.is_array()) {
    if (j.size() != 3) return fail("invalid length, expected struct Header");
    url = &j[0];
    validator = &j[1];
    ranges = &j[2];
  } else if (j.is_object()) {
    // Every key must be found before the lookups below: operator[] on a const JSON object has
    // undefined behaviour for a missing key.
    for (const char* key : {"url", "validator", "ranges"}) {
      auto it = j.find(key);
      if (it == j.end()) return fail(std::string("missing field `") + key + "`");
    }
    url = &j["url"];
    validator = &j["validator"];
    ranges = &j["ranges"];
  } else {
    return fail("invalid type: expected struct Header");
  }
  if (!url->is_string() || !ranges->is_array()) return fail("invalid type: expected struct Header");
  Header h;
  h.url = url->get<std::string>();
  FW_TRY(h.validator, validator_from_json(*validator));
  for (const auto& r : *ranges) {
    // The parser marks only non-negative integers as unsigned, so [-1, 5] and [0, 5.0] are both
    // refused here.
    if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned() || !r[1].is_number_unsigned())
      return fail("invalid range");
    h.ranges.emplace_back(r[0].get<uint64_t>(), r[1].get<uint64_t>());
  }
  return h;
}

// Parses with repeated keys refused, as the stored format requires.
Result<nlohmann::json> parse_strict(std::string_view text) {
  std::optional<std::string> duplicate;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("the header is not JSON");
  // The parser keeps the last of repeated keys; a second pass finds repeats
  // in the header object and the validator object.
  struct Dup : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::vector<std::string>> keys;
    std::optional<std::string>* out;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      keys.emplace_back();
      return true;
    }
    bool key(string_t& k) override {
      auto& level = keys.back();
      // Arrays add no level, so a depth of 1 is the header object and 2 an object directly inside
      // it. Repeats deeper down are let through, and only the first repeat is kept for the
      // message.
      if (std::find(level.begin(), level.end(), k) != level.end() && keys.size() <= 2 && !*out) *out = k;
      level.push_back(k);
      return true;
    }
    bool end_object() override {
      keys.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } sax;
  sax.out = &duplicate;
  nlohmann::json::sax_parse(text, &sax);
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");
  return j;
}

// A single read may return fewer bytes than asked, so this loops until n reaches zero. End of file
// before that counts as failure; n == 0 succeeds without reading.
bool read_exact(int fd, void* out, uint64_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t got = ::read(fd, p, static_cast<size_t>(std::min<uint64_t>(n, 1 << 20)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

std::string footer_cache_key(std::string_view url) {
  // Without a query or fragment the search gives npos, which the min turns into the full length.
  // "a.parquet?x=1#y" becomes "a.parquet", so URLs that differ only there share one cache file and
  // the validator has to tell their contents apart.
  std::string_view cut = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  return http::strip_url_userinfo(cut);
}

fs::path footer_cache_path(const fs::path& folder, std::string_view url) {
  const std::string key = footer_cache_key(url);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
  return folder / (hex_prefix(std::string_view(reinterpret_cast<const char*>(digest), len), 16) + ".pqfooter");
}

std::optional<fs::path> footer_cache_folder() {
  auto dir = footer_cache_dir().get();
  if (!dir) return std::nullopt;
  return *dir;
}

std::optional<std::vector<CachedRange>> footer_cache_read(std::string_view url, const Validator& validator) {
  auto folder = footer_cache_folder();
  // With neither an ETag nor a modification date, a changed remote file could not be noticed, so
  // such files are not cached; footer_cache_write applies the same test.
  if (!folder || (!validator.etag && !validator.last_modified)) return std::nullopt;
  const fs::path path = footer_cache_path(*folder, url);
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The type and
  // size are then taken from the open descriptor, so they describe the very file being read.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  const int fd = file.get();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  uint64_t left = static_cast<uint64_t>(st.st_size);
  char magic[4];
  uint32_t h = 0;
  if (left < 8 || !read_exact(fd, magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !read_exact(fd, &h, 4))
    return std::nullopt;
  left -= 8;
  // Checked before the allocation: in a 20-byte file 12 bytes remain after magic and length, so a
  // header length of 13 is refused.
  if (h > left) return std::nullopt;
  std::string text(h, '\0');
  if (!read_exact(fd, text.data(), h)) return std::nullopt;
  left -= h;
  auto json = parse_strict(text);
  if (!json) return std::nullopt;
  auto header = header_from_json(*json);
  if (!header) return std::nullopt;
  // The stored key is compared too, because the file name carries only a prefix of the hash. A
  // file that fails either comparison is deleted.
  if (header->url != footer_cache_key(url) || !(header->validator == validator)) {
    std::error_code ec;
    fs::remove(path, ec);
    return std::nullopt;
  }
  std::vector<CachedRange> out;
  for (const auto& [start, end] : header->ranges) {
    // The order matters: end < start is ruled out first, since the unsigned subtraction would
    // wrap. The second test bounds the allocation by the bytes really left.
    if (end < start || end - start > left) return std::nullopt;
    auto bytes = std::make_shared<std::string>(static_cast<size_t>(end - start), '\0');
    if (!read_exact(fd, bytes->data(), end - start)) return std::nullopt;
    left -= end - start;
    out.push_back({start, end, std::move(bytes)});
  }
  // Leaves the access time alone and sets the modification time to now, which is what
  // footer_cache_prune sorts by. The result is ignored because the ranges are already loaded.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  return out;
}

void footer_cache_write(std::string_view url, const Validator& validator, const std::vector<CachedRange>& ranges) {
  auto folder = footer_cache_folder();
  if (!folder) return;
  uint64_t total = 0;
  for (const auto& r : ranges) total += r.bytes->size();
  if (ranges.empty() || total > kFooterCacheMaxFileBytes || (!validator.etag && !validator.last_modified)) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return;
  // The ordered variant keeps the keys in insertion order; the plain json type would sort them.
  nlohmann::ordered_json header;
  header["url"] = footer_cache_key(url);
  header["validator"] = nlohmann::ordered_json::parse(validator_json(validator));
  header["ranges"] = nlohmann::ordered_json::array();
  // The end comes from the bytes held, so 50 bytes from 100 give [100, 150] and the lengths the
  // reader derives match what is appended below.
  for (const auto& r : ranges) header["ranges"].push_back({r.start, r.start + r.bytes->size()});
  std::string text;
  try {
    // The replace handler substitutes invalid UTF-8, where the default handler would throw.
    text = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return;
  }
  const uint32_t h = static_cast<uint32_t>(text.size());
  std::string bytes;
  bytes.reserve(8 + text.size() + total);
  bytes.append(kMagic, 4);
  bytes.append(reinterpret_cast<const char*>(&h), 4);
  bytes += text;
  for (const auto& r : ranges) bytes += *r.bytes;
  if (write_file_atomically(footer_cache_path(*folder, url), bytes, 0600) != 0) return;
  footer_cache_prune(*folder);
}

void footer_cache_prune(const fs::path& folder) {
  struct Item {
    fs::path path;
    uint64_t size;
    struct timespec mtime;
  };
  std::vector<Item> items;
  uint64_t sum = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".pqfooter") continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    items.push_back({entry.path(), static_cast<uint64_t>(st.st_size), st.st_mtim});
    sum += static_cast<uint64_t>(st.st_size);
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  // Stops as soon as the total fits: at 130 MiB with the two oldest files 1 and 3 MiB, both go and
  // 126 MiB stay. A file that could not be removed still counts, so the next oldest is tried.
  for (const auto& item : items) {
    if (sum <= kFooterCacheMaxFolderBytes) break;
    if (fs::remove(item.path, ec) && !ec) sum -= item.size;
  }
}

}  // namespace fw::parquet
