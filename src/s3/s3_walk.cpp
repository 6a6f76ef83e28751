// The prefix walk: every key below a prefix, read in bounded steps chained
// by the continuation token, summed and searched as it goes.
#include <algorithm>
#include <tuple>

#include "base/utf8.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

namespace {

// Bounds on how many keys one call reads: a requested step of 0 becomes 1000, and one of 5000000
// becomes 1000000.
constexpr uint32_t kMinStep = 1000;
constexpr uint32_t kMaxStep = 1000000;
constexpr uint32_t kDefaultMaxMatches = 1000;

bool later(const client::S3Time& a, const client::S3Time& b) {
  return std::tie(a.seconds, a.nanos) > std::tie(b.seconds, b.nanos);
}

}  // namespace

// Reads up to one step of keys and returns the sums for that step alone. To go on, the caller
// passes next_token back as the request's token and adds the results up itself. A failed page
// discards what this call had gathered, but the token it started from is still the place to
// resume.
Result<S3WalkResult> walk_prefix(const S3Service& service, const WalkRequest& request) {
  std::string search;
  if (request.query) search = lower_unicode(trim_unicode_white_space(*request.query));
  const uint64_t limit = std::clamp(request.step, kMinStep, kMaxStep);
  const uint32_t max_matches = request.max_matches.value_or(kDefaultMaxMatches);

  S3WalkResult result;
  std::optional<client::S3Time> newest_at, oldest_at;
  client::ListObjectsV2Input in{request.bucket};
  in.prefix = request.prefix;
  in.continuation_token = request.token;
  std::optional<std::string> next;
  do {
    // A page holds at most 1000 keys and the last one is cut to what remains: a limit of 2500 asks
    // for 1000, 1000 and 500. The loop condition keeps scanned below limit, so the unsigned
    // subtraction cannot wrap.
    in.max_keys = static_cast<int32_t>(std::min<uint64_t>(limit - result.scanned, 1000));
    auto page = client::list_objects_v2(service.client(), in);
    if (!page)
      return fail("Listing " + request.bucket + "/" + request.prefix +
                  " failed: " + client::sdk_error_description(page.error()));
    ++result.requests;
    for (const auto& o : page->contents) {
      if (!o.key) continue;
      ++result.scanned;
      const std::string& key = *o.key;
      // A key ending in "/" stands for a folder: it uses up part of the step but counts neither as
      // a file nor as a match.
      if (!key.empty() && key.back() == '/') continue;
      S3WalkMatch entry{key, o.size.value_or(0), std::nullopt, o.storage_class};
      if (o.last_modified) entry.last_modified = client::format_date_text(*o.last_modified);
      ++result.files;
      if (entry.size > 0) result.bytes += static_cast<uint64_t>(entry.size);
      // The first file is taken even without a date, so newest is set as soon as there is a file;
      // a dated one then replaces an undated one. On equal times the earlier key stays.
      if (!result.newest) {
        result.newest = entry;
        newest_at = o.last_modified;
      } else if (o.last_modified && (!newest_at || later(*o.last_modified, *newest_at))) {
        result.newest = entry;
        newest_at = o.last_modified;
      }
      // Unlike newest, oldest is filled only from dated files and stays empty when none has a
      // date.
      if (o.last_modified && (!oldest_at || later(*oldest_at, *o.last_modified))) {
        result.oldest = entry;
        oldest_at = o.last_modified;
      }
      if (!search.empty()) {
        std::string_view below(key);
        // Only the part below the prefix is searched: under "logs/", the query "logs" does not
        // match "logs/a.txt".
        if (below.starts_with(request.prefix)) below.remove_prefix(request.prefix.size());
        if (lower_unicode(below).find(search) != std::string::npos) {
          // The flag is set by the first match that no longer fits, so exactly max_matches matches
          // leave it false. Moving the entry is fine here because newest and oldest have already
          // taken their copies.
          if (result.matches.size() < max_matches)
            result.matches.push_back(std::move(entry));
          else
            result.matches_truncated = true;
        }
      }
    }
    next = page->is_truncated ? page->next_continuation_token : std::nullopt;
    in.continuation_token = next;
  } while (next && result.scanned < limit);
  // Empty once the listing has reached its end; otherwise the step ran out first.
  result.next_token = next;
  return result;
}

Result<Json> s3_walk_prefix(Call& call) {
  WalkRequest request;
  request.bucket = call.arg<std::string>("bucket");
  request.prefix = call.arg<std::string>("prefix");
  request.query = call.optional_arg<std::string>("query");
  request.token = call.optional_arg<std::string>("token");
  request.step = call.arg<uint32_t>("step");
  request.max_matches = call.optional_arg<uint32_t>("maxMatches");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto result, walk_prefix(*service, request));
  return to_json(result);
}

}  // namespace fw::s3
