// Transfers against s3rver on loopback (two instances for copies between
// connections) and small loopback stores where s3rver cannot show the case:
// single downloads through a ".part" file, the browser's multipart sessions
// with raw-body parts, the job table, folder, zip and copy jobs with their
// cancellation, the existing-key check and the local listing of files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "app/dispatcher.hpp"
#include "http/support/loopback_server.hpp"
#include "s3/s3_bulk.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_test_support.hpp"
#include "s3/s3_upload.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"

namespace fw::s3::test {
namespace {

using fw::test::call;
using fw::test::err;
using fw::test::ok;

namespace fs = std::filesystem;

// A raw-body invocation, as the part uploader sends it.
fw::test::Outcome raw(const std::string& name, std::string body, Headers headers) {
  // One recorder takes both the answer and the channel messages. It is held by shared pointer, so
  // the invocation and this function can each keep it alive, and `wait` blocks until the answer is
  // in before the results are copied out.
  auto recorder = std::make_shared<fw::test::Recorder>();
  Invocation inv;
  inv.name = name;
  inv.body = std::move(body);
  inv.headers = std::move(headers);
  inv.responder = recorder;
  inv.channels = recorder;
  fw::test::Outcome out;
  out.found = invoke_handler(fw::test::headless_app(), std::move(inv));
  recorder->wait();
  out.ok = recorder->ok;
  out.value = recorder->value;
  return out;
}

void connect(const S3rver& server, const std::string& conn) {
  // Opens a connection under a name that the later commands pass as `conn`. The tests in this file
  // use different names, so one test's connection does not replace another's.
  Json c = {{"access_key_id", S3rver::kKey},
            {"secret_access_key", S3rver::kSecret},
            {"region", ""},
            {"endpoint", server.endpoint()}};
  ok("s3_connect", {{"credentials", c}, {"conn", conn}});
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Such data hardly
// compresses, which the zip tests depend on.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads an object back with the server's own client and not through the commands under test. A
// failed read becomes text, so a comparison that fails shows the reason.
std::string body_of(const S3rver& server, const std::string& bucket, const std::string& key) {
  client::S3Request req;
  req.operation = "GetObject";
  req.bucket = bucket;
  req.key = key;
  auto r = server.client()->send(req);
  return r.ok() ? r->body : "<missing: " + client::sdk_error_message(r.error()) + ">";
}

TEST(S3Download, StreamsThroughAPartFileWithProgress) {
  S3rver server;
  server.create_bucket("bkt");
  // 1,700,000 bytes hold three full steps of 524,288 bytes and a remainder, enough for several
  // progress reports between the first and the last.
  const std::string data = random_bytes(1'700'000, 1);
  server.put("bkt", "dir/big.bin", data);
  server.put("bkt", "empty", "");
  connect(server, "dl");
  fs::path dir = fw::test::fresh_dir("s3-download");
  // A stale `.part` file is laid beside the target. The download has to start it afresh: if it
  // appended, the old text would stand in front of the data and the comparison below would fail.
  fs::path target = dir / "big.bin";
  { std::ofstream(dir / "big.bin.part") << "left over from an earlier try"; }

  // The empty `versionId` must act as if none were given and fetch the current object.
  auto out = call("s3_download_to_path",
                  {{"bucket", "bkt"},
                   {"key", "dir/big.bin"},
                   {"path", target.string()},
                   {"versionId", ""},
                   {"onProgress", "__CHANNEL__:3"},
                   {"conn", "dl"}},
                  true);
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_EQ(out.value["path"], target.string());
  EXPECT_EQ(out.value["size"], data.size());
  EXPECT_EQ(read_file(target), data);
  EXPECT_FALSE(fs::exists(dir / "big.bin.part"));

  std::vector<Json> progress;
  // End markers carry no counts, so they are left out before the order of the reports is checked.
  for (const auto& m : out.messages)
    if (!m.end) progress.push_back(m.message);
  ASSERT_GE(progress.size(), 4u);  // 0, two 512 KiB steps at least, the final count
  // The first report comes before any byte has arrived and already knows the total.
  EXPECT_EQ(progress.front(), Json({{"receivedBytes", 0}, {"totalBytes", data.size()}}));
  EXPECT_EQ(progress.back(), Json({{"receivedBytes", data.size()}, {"totalBytes", data.size()}}));
  // Counts may repeat but never fall, so a progress bar fed from them does not jump back.
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_LE(progress[i - 1]["receivedBytes"], progress[i]["receivedBytes"]);

  // An empty object still makes its file.
  fs::path empty = dir / "empty.txt";
  // With no bytes to write, the file must still be created and put in place under its final name.
  auto e = ok(
      "s3_download_to_path",
      {{"bucket", "bkt"}, {"key", "empty"}, {"path", empty.string()}, {"onProgress", "__CHANNEL__:4"}, {"conn", "dl"}});
  EXPECT_EQ(e["size"], 0);
  EXPECT_TRUE(fs::exists(empty));
}

TEST(S3Download, FailuresLeaveNothingBehind) {
  S3rver server;
  server.create_bucket("bkt");
  server.put("bkt", "k", "hello");
  connect(server, "dlfail");
  fs::path dir = fw::test::fresh_dir("s3-download-fail");

  // The bucket and key exist, so the unknown connection name is the only thing wrong here.
  EXPECT_EQ(err("s3_download_to_path", {{"bucket", "bkt"},
                                        {"key", "k"},
                                        {"path", (dir / "x").string()},
                                        {"onProgress", "__CHANNEL__:1"},
                                        {"conn", "nobody"}}),
            "Not connected to S3. Please connect first.");
  std::string missing = err("s3_download_to_path", {{"bucket", "bkt"},
                                                    {"key", "nope"},
                                                    {"path", (dir / "nope").string()},
                                                    {"onProgress", "__CHANNEL__:1"},
                                                    {"conn", "dlfail"}});
  EXPECT_TRUE(missing.starts_with("Failed to download object: NoSuchKey")) << missing;
  // The parent folder does not exist. The message names the `.part` path because that is the file
  // the download tries to create.
  std::string bad = (dir / "no-such-folder" / "x").string();
  EXPECT_EQ(err("s3_download_to_path",
                {{"bucket", "bkt"}, {"key", "k"}, {"path", bad}, {"onProgress", "__CHANNEL__:1"}, {"conn", "dlfail"}}),
            "Failed to create " + bad + ".part: No such file or directory");
  // An empty folder proves more than a missing target: no `.part` file is left from the failed
  // tries either.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(S3UploadSessions, PartsInAnyOrderAndAResentPartReplacesTheFirst) {
  S3rver server;
  server.create_bucket("upl");
  connect(server, "up");
  // The options carry several rules at once. The content type among the headers beats the plain
  // `content_type` and is trimmed, the empty cache control must not be sent, both owner names fold
  // into one, and the pair with a blank name is dropped.
  auto begin =
      ok("s3_upload_begin", {{"options",
                              {{"bucket", "upl"},
                               {"key", "obj.bin"},
                               {"content_type", "text/plain"},
                               {"headers", {{"contentType", " image/png "}, {"cacheControl", ""}}},
                               {"metadata", Json::array({Json::array({" Owner ", "a"}), Json::array({"owner", " b "}),
                                                         Json::array({"  ", "x"})})}}},
                             {"conn", "up"}});
  ASSERT_TRUE(begin["session"].is_string());
  // 8388608 bytes are 8 MiB, the size in which the caller is to cut its parts.
  EXPECT_EQ(begin["part_size"], 8388608);
  const std::string session = begin["session"];

  // The first part is only 64 KiB. Amazon S3 wants at least 5 MiB for a part that is not the last,
  // but s3rver takes smaller ones, which keeps the test quick.
  const std::string p1 = random_bytes(64 << 10, 2), p2a = "first try", p2b = "second try";
  auto part = [&](int n, const std::string& body) {
    return raw("s3_upload_part", body,
               {{"x-upload-session", session}, {"x-part-number", std::to_string(n)}, {"x-s3-conn", "up"}});
  };
  // Part 2 goes up before part 1 and then once more with other bytes. The finished object must be
  // in order of part number and hold the second body, not the first and not both.
  ASSERT_TRUE(part(2, p2a).ok);
  ASSERT_TRUE(part(1, p1).ok);
  ASSERT_TRUE(part(2, p2b).ok);
  EXPECT_EQ(ok("s3_upload_finish", {{"options", {{"session", session}}}, {"conn", "up"}}), nullptr);
  EXPECT_EQ(body_of(server, "upl", "obj.bin"), p1 + p2b);

  client::S3Request head;
  head.operation = "HeadObject";
  head.method = "HEAD";
  head.bucket = "upl";
  head.key = "obj.bin";
  auto h = server.client()->send(head);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->header("content-type").value_or(""), "image/png");
  // The later pair wins; HTTP itself drops the space around a header value.
  EXPECT_EQ(h->header("x-amz-meta-owner").value_or(""), "b");
  // The empty cache control was left out altogether instead of being stored as an empty header.
  EXPECT_FALSE(h->header("cache-control").has_value());

  // Finishing gives up the session. A second finish and a late part are refused, but an abort
  // still answers null, so a caller may abort without knowing whether the upload had already
  // ended.
  EXPECT_EQ(err("s3_upload_finish", {{"options", {{"session", session}}}, {"conn", "up"}}),
            "That upload is no longer in progress.");
  EXPECT_EQ(
      raw("s3_upload_part", "x", {{"x-upload-session", session}, {"x-part-number", "3"}, {"x-s3-conn", "up"}}).value,
      "That upload is no longer in progress.");
  EXPECT_EQ(ok("s3_upload_abort", {{"options", {{"session", session}}}, {"conn", "up"}}), nullptr);
}

TEST(S3UploadSessions, AbortAndTheChecksOfARawPart) {
  S3rver server;
  server.create_bucket("upl");
  connect(server, "abort");
  // Headers and metadata are left out here, so both are optional when an upload begins.
  auto begin = ok("s3_upload_begin", {{"options", {{"bucket", "upl"}, {"key", "gone"}, {"content_type", "text/plain"}}},
                                      {"conn", "abort"}});
  const std::string session = begin["session"];

  // JSON instead of bytes fails in the command, before any header is read.
  auto json_call = call("s3_upload_part", Json::object());
  // The command answers for itself here, because an ordinary JSON call has no raw body to offer.
  EXPECT_EQ(json_call.value, "Expected the part's bytes as a raw body.");

  // The headers of one raw part call and the message it must get.
  struct Case {
    Headers headers;
    std::string answer;
  };
  // The cases with bad headers name no connection, yet each gets its header's message, so the
  // headers are judged before the connection. A session id with a control character counts as
  // missing, and 2147483648 is one more than a signed 32-bit number can hold.
  const std::vector<Case> cases = {
      {{{"x-part-number", "1"}}, "Missing the x-upload-session header."},
      {{{"x-upload-session", "bad\x01id"}, {"x-part-number", "1"}}, "Missing the x-upload-session header."},
      {{{"x-upload-session", session}}, "Missing the x-part-number header."},
      {{{"x-upload-session", session}, {"x-part-number", ""}}, "The part number is not a number."},
      {{{"x-upload-session", session}, {"x-part-number", " 7"}}, "The part number is not a number."},
      {{{"x-upload-session", session}, {"x-part-number", "7a"}}, "The part number is not a number."},
      {{{"x-upload-session", session}, {"x-part-number", "3.0"}}, "The part number is not a number."},
      {{{"x-upload-session", session}, {"x-part-number", "2147483648"}}, "The part number is not a number."},
      // No x-s3-conn: the default connection, which is not open here.
      {{{"x-upload-session", session}, {"x-part-number", "+7"}}, "Not connected to S3. Please connect first."},
      {{{"x-upload-session", "unknown"}, {"x-part-number", "1"}, {"x-s3-conn", "abort"}},
       "That upload is no longer in progress."},
  };
  for (const auto& c : cases) {
    auto out = raw("s3_upload_part", "bytes", c.headers);
    EXPECT_FALSE(out.ok);
    // On failure this prints the value of the second header, or of the only one, to tell the cases
    // apart.
    EXPECT_EQ(out.value, c.answer) << (c.headers.size() > 1 ? c.headers[1].second : c.headers[0].second);
  }

  // Abort on a connection that is not open answers null and keeps the session.
  EXPECT_EQ(ok("s3_upload_abort", {{"options", {{"session", session}}}, {"conn", "elsewhere"}}), nullptr);
  // The same connection name that the abort accepted quietly is an error for finish: nothing to
  // abort is fine, but nothing to finish is not.
  EXPECT_EQ(err("s3_upload_finish", {{"options", {{"session", session}}}, {"conn", "elsewhere"}}),
            "Not connected to S3. Please connect first.");
  // s3rver knows no AbortMultipartUpload: its refusal is reported, and the
  // session is gone all the same.
  const std::string refused = err("s3_upload_abort", {{"options", {{"session", session}}}, {"conn", "abort"}});
  EXPECT_TRUE(refused.starts_with("Could not abandon the upload cleanly: ")) << refused;
  EXPECT_EQ(refused.find("service error"), std::string::npos) << refused;
  // The session was dropped although the server refused, so this second abort finds nothing to do
  // and answers null, and the finish after it is turned away.
  EXPECT_EQ(ok("s3_upload_abort", {{"options", {{"session", session}}}, {"conn", "abort"}}), nullptr);
  EXPECT_EQ(err("s3_upload_finish", {{"options", {{"session", session}}}, {"conn", "abort"}}),
            "That upload is no longer in progress.");
}

TEST(S3UploadSessions, MetadataAndPartNumberRules) {
  // No usable pair gives no map at all rather than an empty one, both for an empty list and for a
  // list with only blank names.
  EXPECT_EQ(normalize_metadata({}), std::nullopt);
  EXPECT_EQ(normalize_metadata({{" ", "v"}}), std::nullopt);
  // Names are trimmed and put in lower case before they are compared, so ` Owner ` and `owner` are
  // one key and the later value wins. Values keep their spaces: ` b ` stays as it is.
  auto m = normalize_metadata({{" Owner ", "a"}, {"owner", " b "}, {"  ", "x"}, {"Team", "t"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, std::string>{{"owner", " b "}, {"team", "t"}}));

  // The table covers both ends of the signed 32-bit range and the first value beyond the upper
  // one. A number that does not fit gives nothing instead of wrapping round. Zero and negative
  // numbers pass, so this parser does not enforce a range for parts.
  for (auto [text, want] :
       std::vector<std::pair<std::string, std::optional<int32_t>>>{{"7", 7},
                                                                   {"+7", 7},
                                                                   {"-1", -1},
                                                                   {"0", 0},
                                                                   {"2147483647", 2147483647},
                                                                   {"-2147483648", INT32_MIN},
                                                                   {"", std::nullopt},
                                                                   {"+", std::nullopt},
                                                                   {"7a", std::nullopt},
                                                                   {"2147483648", std::nullopt},
                                                                   {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parse_part_number(text), want) << text;
  }

  // Recording part 2 again replaces its entry where it stands. The list keeps the order of
  // arrival, here 2 then 1, so it is not sorted by part number at this point.
  std::vector<client::CompletedPart> parts;
  record_part(parts, {"a", 2});
  record_part(parts, {"b", 1});
  record_part(parts, {"c", 2});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].etag, "c");
  EXPECT_EQ(parts[1].etag, "b");
}

TEST(S3Jobs, CancelReachesOnlyTheNewestJobUnderAnId) {
  S3JobTable table;
  job_cancel(table, "never");  // unknown ids are ignored
  // Two jobs under one id: the table keeps the newer, so the cancel reaches only that one. The
  // older job runs on and can no longer be cancelled by id.
  auto first = job_register(table, "job-1");
  auto second = job_register(table, "job-1");
  job_cancel(table, "job-1");
  // Cancelling the same job twice is harmless.
  job_cancel(table, "job-1");
  EXPECT_FALSE(first->cancelled());
  EXPECT_TRUE(second->cancelled());
  // Letting go of a handle takes its id out of the table. Afterwards the second job is still alive
  // but can no longer be found by its id.
  first.reset();  // removes the id, whichever job holds it now
  EXPECT_TRUE(table.jobs.empty());
  // A new job under a used id starts uncancelled: the earlier cancel belonged to the job and not
  // to the id.
  auto third = job_register(table, "job-1");
  EXPECT_FALSE(third->cancelled());
  EXPECT_EQ(ok("s3_job_cancel", {{"job", "not-running"}}), nullptr);
}

TEST(S3ExistingKeys, SortedExistingKeysAndMissingOnesNowhere) {
  S3rver server;
  server.create_bucket("keys");
  for (const char* key : {"b", "a", "c"}) server.put("keys", key, "x");
  connect(server, "keys");
  std::vector<std::string> keys = {"b", "missing", "a", "c"};
  // The twelve absent keys bring the list to sixteen, of which only three exist.
  for (int i = 0; i < 12; ++i) keys.push_back("absent-" + std::to_string(i));
  auto out = ok("s3_existing_keys", {{"options", {{"bucket", "keys"}, {"keys", keys}}}, {"conn", "keys"}});
  // The answer is sorted and does not follow the order asked for. A key that is not there has
  // still been checked, so `unchecked` stays at 0.
  EXPECT_EQ(out, Json({{"existing", {"a", "b", "c"}}, {"unchecked", 0}}));
  EXPECT_EQ(ok("s3_existing_keys", {{"options", {{"bucket", "keys"}, {"keys", Json::array()}}}, {"conn", "keys"}}),
            Json({{"existing", Json::array()}, {"unchecked", 0}}));
  EXPECT_EQ(err("s3_existing_keys", {{"options", {{"bucket", "keys"}, {"keys", {"a"}}}}, {"conn", "none"}}),
            "Not connected to S3. Please connect first.");
}

TEST(S3FolderDownload, RecreatesTheTreeSkipsExistingFilesAndRefusesUnsafeNames) {
  S3rver server;
  server.create_bucket("fold");
  server.put("fold", "docs/a.txt", "alpha");
  server.put("fold", "docs/sub/b.txt", "beta!");
  server.put("fold", "docs/skip.txt", "new");
  server.put("fold", "docs/", "");  // a folder marker: not listed
  // This key lies outside the folder `docs/` but begins with the text `docs`, which matters
  // because the call passes the prefix without a slash.
  server.put("fold", "docs2/x", "x");
  connect(server, "fold");
  fs::path dest = fw::test::fresh_dir("s3-folder") / "out";
  fs::create_directories(dest);
  // A file already at the target, with a text different from the object's, so that an overwrite
  // would show.
  std::ofstream(dest / "skip.txt") << "old";

  auto out = call("s3_download_folder",
                  {{"bucket", "fold"},
                   {"prefix", "docs"},
                   {"destDir", dest.string()},
                   {"overwrite", nullptr},
                   {"job", "job-fold"},
                   {"onProgress", "__CHANNEL__:5"},
                   {"conn", "fold"}},
                  true);
  ASSERT_TRUE(out.ok) << out.value.dump();
  // The null `overwrite` acts as false: `skip.txt` is skipped and not among the 3 files. Its 3
  // bytes do count in the total, which is 5 + 5 + 3 + 1 = 14.
  EXPECT_EQ(
      out.value,
      Json(
          {{"files", 3}, {"bytes", 5 + 5 + 3 + 1}, {"skipped", 1}, {"failures", Json::array()}, {"cancelled", false}}));
  EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
  EXPECT_EQ(read_file(dest / "sub" / "b.txt"), "beta!");
  // The prefix is cut off as plain text, so `docs2/x` without `docs` leaves `2/x`, and the file
  // lands in a folder named `2`.
  EXPECT_EQ(read_file(dest / "2" / "x"), "x");
  EXPECT_EQ(read_file(dest / "skip.txt"), "old");
  ASSERT_GE(out.messages.size(), 3u);
  // The first report announces the listing, before any total is known. The next one gives 4 files,
  // with the skipped one included.
  EXPECT_EQ(out.messages[0].message["listing"], true);
  EXPECT_EQ(out.messages[1].message["filesTotal"], 4);
  // The last count stops at 3 of 4, since a skipped file is not counted as done.
  EXPECT_EQ(out.messages[out.messages.size() - 2].message["filesDone"], 3);

  // An empty expected text stands for a refused name. Surplus slashes are dropped, while a `.` or
  // `..` component refuses the whole name even where it would stay inside, as in `a/../b`. A
  // backslash is an ordinary character in a local name here.
  for (auto [rel, want] : std::vector<std::pair<std::string, std::string>>{{"a/b.txt", "/d/a/b.txt"},
                                                                           {"//a//b", "/d/a/b"},
                                                                           {"a\\b", "/d/a\\b"},
                                                                           {"..", ""},
                                                                           {"a/../b", ""},
                                                                           {"./a", ""},
                                                                           {"", ""},
                                                                           {"/", ""}}) {
    auto p = safe_local_path("/d", rel);
    EXPECT_EQ(p ? p->string() : "", want) << rel;
  }

  // Keys that would climb out of the folder are failures, never files
  // (a store of our own: s3rver folds such keys).
  fw::test::LoopbackServer stub([](const fw::test::ServerRequest& r, fw::test::ServerConnection& c) {
    // The list of buckets is answered so that connecting to this store succeeds. Its listing then
    // gives two keys, and other requests get the two-byte body `ok`, which matches the listed
    // sizes.
    if (r.target == "/")
      c.write(fw::test::http_response(200, {}, "<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>"));
    else if (r.target.starts_with("/fold?"))
      c.write(fw::test::http_response(
          200, {},
          "<ListBucketResult><Contents><Key>up/../../escape</Key><Size>2</Size></Contents>"
          "<Contents><Key>up/fine</Key><Size>2</Size></Contents><IsTruncated>false</IsTruncated></ListBucketResult>"));
    else
      c.write(fw::test::http_response(200, {}, "ok"));
  });
  Json creds = {{"access_key_id", "AK"}, {"secret_access_key", "SK"}, {"region", ""}, {"endpoint", stub.url("")}};
  ok("s3_connect", {{"credentials", creds}, {"conn", "climb"}});
  // Less its prefix the first key is `../../escape`, which from here points two levels up. The
  // checks at the end look there and also one level up.
  fs::path dest2 = fw::test::fresh_dir("s3-folder-2") / "inner";
  auto bad = ok("s3_download_folder", {{"bucket", "fold"},
                                       {"prefix", "up/"},
                                       {"destDir", dest2.string()},
                                       {"overwrite", true},
                                       {"job", "job-up"},
                                       {"onProgress", "__CHANNEL__:6"},
                                       {"conn", "climb"}});
  // A bad name does not fail the whole command: it is reported with its full key, and the other
  // object is still fetched.
  EXPECT_EQ(bad["failures"],
            Json::array({Json({{"key", "up/../../escape"}, {"error", "its name is not a safe file path"}})}));
  EXPECT_EQ(bad["files"], 1);
  EXPECT_EQ(read_file(dest2 / "fine"), "ok");
  EXPECT_FALSE(fs::exists(dest2.parent_path().parent_path() / "escape"));
  EXPECT_FALSE(fs::exists(dest2.parent_path() / "escape"));
}

TEST(S3ZipDownload, StreamsEveryObjectIntoAnArchiveThatUnzipAccepts) {
  S3rver server;
  server.create_bucket("zips");
  const std::string big = random_bytes(3'000'000, 5);
  // The three objects cover the ways an entry is packed: text that compresses well, an upper-case
  // extension of a compressed format, and a name that is nothing but such an extension.
  server.put("zips", "docs/a/b.txt", std::string(100000, 'a'));
  server.put("zips", "docs/Photo.JPG", big);
  server.put("zips", "docs/zip", "whole name is the extension");
  server.put("zips", "docs/", "");
  connect(server, "zip");
  fs::path dir = fw::test::fresh_dir("s3-zip");
  fs::path zip = dir / "out.zip";
  // The finished archive must replace this older file completely.
  std::ofstream(zip) << "an older file";

  auto out = call("s3_download_zip",
                  {{"bucket", "zips"},
                   {"prefix", "docs"},
                   {"zipPath", zip.string()},
                   {"job", "job-zip"},
                   {"onProgress", "__CHANNEL__:7"},
                   {"conn", "zip"}},
                  true);
  ASSERT_TRUE(out.ok) << out.value.dump();
  // The folder marker is not among the 3 files. The bytes are counted before compression: 100,000
  // + 3,000,000 + 27 = 3,100,027.
  EXPECT_EQ(out.value, Json({{"files", 3},
                             {"bytes", 100000 + big.size() + 27},
                             {"skipped", 0},
                             {"failures", Json::array()},
                             {"cancelled", false}}));
  EXPECT_FALSE(fs::exists(zip.string() + ".part"));
  // `unzip -t` unpacks each entry and compares its checksum, so an independent program judges the
  // archive.
  auto test = run_program({"unzip", "-t", zip.string()});
  EXPECT_EQ(test.status, 0) << test.out;
  auto listing = run_program({"unzip", "-v", zip.string()});
  EXPECT_NE(listing.out.find("a/b.txt"), std::string::npos) << listing.out;
  // The patterns cannot run across a line break, so method and name must stand on the same line of
  // the listing. The space before `zip` and the line end after it keep names that merely end in
  // those letters from matching.
  std::regex stored_photo(R"(Stored[^\n]*Photo\.JPG)"), stored_zip(R"(Stored[^\n]* zip\n)"),
      deflated(R"(Defl[^\n]*a/b\.txt)");
  EXPECT_TRUE(std::regex_search(listing.out, stored_photo)) << listing.out;
  EXPECT_TRUE(std::regex_search(listing.out, stored_zip)) << listing.out;
  EXPECT_TRUE(std::regex_search(listing.out, deflated)) << listing.out;
  // Entries carry ZIP64 sizes (version 4.5 needed), so no size limit applies.
  auto details = run_program({"zipinfo", "-v", zip.string()});
  EXPECT_NE(details.out.find("minimum software version required to extract:   4.5"), std::string::npos)
      << details.out.substr(0, 3000);
  auto photo = run_program({"unzip", "-p", zip.string(), "Photo.JPG"});
  // Compared as a plain condition, so that a failure does not print three megabytes of binary
  // data.
  EXPECT_TRUE(photo.out == big);

  // An empty prefix still makes a valid, empty archive.
  fs::path empty = dir / "empty.zip";
  // No key has this prefix, and the job still counts as a success with 0 files.
  auto none = ok("s3_download_zip", {{"bucket", "zips"},
                                     {"prefix", "nothing/"},
                                     {"zipPath", empty.string()},
                                     {"job", "job-zip2"},
                                     {"onProgress", "__CHANNEL__:8"},
                                     {"conn", "zip"}});
  EXPECT_EQ(none["files"], 0);
  EXPECT_TRUE(read_file(empty).starts_with("PK\x05\x06")) << "an empty archive is its end record alone";
  // The archive too is built in a `.part` file, so that is the path named when its folder does not
  // exist.
  EXPECT_EQ(err("s3_download_zip", {{"bucket", "zips"},
                                    {"prefix", "docs"},
                                    {"zipPath", (dir / "no" / "x.zip").string()},
                                    {"job", "job-zip3"},
                                    {"onProgress", "__CHANNEL__:9"},
                                    {"conn", "zip"}}),
            "cannot create " + (dir / "no" / "x.zip.part").string() + ": No such file or directory");
}

// A zip that meets a full disk says so in our words and leaves nothing behind.
TEST(S3ZipDownload, AFullDiskIsSaidInOurWords) {
  S3rver server;
  server.create_bucket("full");
  // Random bytes hardly compress, so 400,000 of them are sure to run past the limit of 65,536 set
  // below. Repeated text might fit after compression.
  server.put("full", "docs/big.bin", random_bytes(400'000, 9));
  connect(server, "full");
  fs::path dir = fw::test::fresh_dir("s3-zip-full");
  fs::path zip = dir / "out.zip";
  // The outcome is declared outside the block so that it outlives the limit, which should hold for
  // the download alone and not for the checks.
  fw::test::Outcome out;
  {
    fw::test::FileSizeLimit full(64 * 1024);
    out = call("s3_download_zip",
               {{"bucket", "full"},
                {"prefix", "docs"},
                {"zipPath", zip.string()},
                {"job", "job-zip-full"},
                {"onProgress", "__CHANNEL__:7"},
                {"conn", "full"}},
               true);
  }
  ASSERT_FALSE(out.ok) << out.value.dump();
  EXPECT_EQ(out.value, std::string("writing the zip failed: ") + fw::test::kFileSizeLimitText);
  // Neither the unfinished file nor one under the final name may remain, or a cut-off archive
  // could be taken for a whole one.
  EXPECT_FALSE(fs::exists(zip.string() + ".part"));
  EXPECT_FALSE(fs::exists(zip));
}

// Names beyond ASCII carry the UTF-8 flag (general-purpose bit 11), so
// readers that honour it show them as stored; ASCII names go without it.
TEST(S3ZipDownload, NonAsciiNamesAreMarkedAsUtf8) {
  S3rver server;
  server.create_bucket("utf");
  server.put("utf", "docs/été/Café.txt", "café");
  server.put("utf", "docs/日本.txt", "ja");
  server.put("utf", "docs/plain.txt", "ascii");
  connect(server, "utf");
  fs::path zip = fw::test::fresh_dir("s3-zip-utf8") / "out.zip";
  auto out = call("s3_download_zip",
                  {{"bucket", "utf"},
                   {"prefix", "docs"},
                   {"zipPath", zip.string()},
                   {"job", "job-zip-utf8"},
                   {"onProgress", "__CHANNEL__:7"},
                   {"conn", "utf"}},
                  true);
  ASSERT_TRUE(out.ok) << out.value.dump();
  // Python's reader gives both the decoded name and the raw flags. Bit 11 is 0x800, printed as
  // 2048. Without the flag it would decode the names as code page 437 and they would come out
  // garbled. Sorting makes the output independent of the order of the entries.
  auto read = run_program({"python3", "-c",
                           "import sys, zipfile\n"
                           "for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):\n"
                           "    print(i.filename, i.flag_bits & 0x800)",
                           zip.string()});
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.out, "plain.txt 0\nété/Café.txt 2048\n日本.txt 2048\n");
}

TEST(S3ZipDownload, EntryNamesNeverLeaveTheFolderTheyAreUnpackedInto) {
  // An empty expected text stands for no name. The prefix is cut as text, so `docsx` gives `x`.
  // Leading slashes go but doubled ones inside stay. A backslash counts as a separator here,
  // unlike in local paths, because an archive may be unpacked on a system that treats it as one.
  for (auto [key, want] : std::vector<std::pair<std::string, std::string>>{{"docs/a/b.txt", "a/b.txt"},
                                                                           {"docs//a//b", "a//b"},
                                                                           {"docs/../x", ""},
                                                                           {"docs/./x", ""},
                                                                           {"docs", ""},
                                                                           {"docs/", ""},
                                                                           {"docs/..\\x", ""},
                                                                           {"docs\\..\\x", ""},
                                                                           {"docs/\\abs", ""},
                                                                           {"docsx", "x"}}) {
    auto n = zip_entry_name(key, "docs");
    EXPECT_EQ(n.value_or(""), want) << key;
  }
  // The extension is compared without regard to case, and a name without a dot is its own
  // extension. A `.tar` is not compressed in itself, so it is worth compressing, and a trailing
  // dot leaves an empty extension that matches nothing.
  EXPECT_TRUE(zip_stores_without_compression("Photo.JPG"));
  EXPECT_TRUE(zip_stores_without_compression("zip"));
  EXPECT_FALSE(zip_stores_without_compression("archive.tar"));
  EXPECT_FALSE(zip_stores_without_compression("file."));
}

TEST(S3BulkCopy, ServerSideWithinAConnectionAndStreamedWithHeadersBetweenTwo) {
  S3rver one, two;
  one.create_bucket("src");
  one.create_bucket("dst");
  two.create_bucket("far");
  one.put("src", "docs/a.txt", "alpha");
  one.put("src", "docs/sub/b.txt", "beta");
  one.put("src", "docs/", "");
  one.put("src", "single.bin", "single");
  // Five bytes more than 8 MiB, the part size an upload session reports, so the object does not
  // fit into one such part.
  const std::string big = random_bytes((8 << 20) + 5, 3);
  one.put("src", "docs/big.bin", big);
  {
    // This object is put by hand because its content type, metadata and cache control have to be
    // set, to be looked for later on the other server.
    client::S3Request put;
    put.operation = "PutObject";
    put.method = "PUT";
    put.bucket = "src";
    put.key = "docs/meta.txt";
    put.headers = {{"Content-Type", "text/x-test"}, {"x-amz-meta-owner", "me"}, {"Cache-Control", "no-cache"}};
    put.body = "with headers";
    ASSERT_TRUE(one.client()->send(put).ok());
  }
  connect(one, "one");
  connect(two, "two");
  // One target key is taken beforehand. With `overwrite` false the copy has to pass it by and
  // leave its text alone.
  one.put("dst", "backup/a.txt", "already here");

  auto same =
      call("s3_copy_objects",
           {{"source", {{"conn", "one"}, {"bucket", "src"}, {"base", "docs/"}, {"keys", {"docs/", "single.bin"}}}},
            {"target", {{"conn", "one"}, {"bucket", "dst"}, {"prefix", "backup/"}, {"overwrite", false}}},
            {"job", "job-copy1"},
            {"onProgress", "__CHANNEL__:10"}},
           true);
  ASSERT_TRUE(same.ok) << same.value.dump();
  // The key `docs/` ends in a slash and stands for what lies under it: four objects without the
  // marker. With `single.bin` that makes five, less the one already there.
  EXPECT_EQ(same.value["files"], 4);
  EXPECT_EQ(same.value["skipped"], 1);
  EXPECT_EQ(same.value["failures"], Json::array());
  EXPECT_EQ(body_of(one, "dst", "backup/a.txt"), "already here");
  EXPECT_EQ(body_of(one, "dst", "backup/sub/b.txt"), "beta");
  EXPECT_EQ(body_of(one, "dst", "backup/single.bin"), "single");  // base is not its prefix: the whole key

  // The target prefix is put in front as plain text, so `sub/b.txt` becomes `x-sub/b.txt` and no
  // slash is added.
  auto far =
      ok("s3_copy_objects", {{"source", {{"conn", "one"}, {"bucket", "src"}, {"base", "docs/"}, {"keys", {"docs/"}}}},
                             {"target", {{"conn", "two"}, {"bucket", "far"}, {"prefix", "x-"}, {"overwrite", true}}},
                             {"job", "job-copy2"},
                             {"onProgress", "__CHANNEL__:11"}});
  EXPECT_EQ(far["files"], 4) << far.dump();
  EXPECT_EQ(far["failures"], Json::array());
  EXPECT_TRUE(body_of(two, "far", "x-big.bin") == big);
  EXPECT_EQ(body_of(two, "far", "x-sub/b.txt"), "beta");
  client::S3Request head;
  head.operation = "HeadObject";
  head.method = "HEAD";
  head.bucket = "far";
  head.key = "x-meta.txt";
  // The two servers share no storage, so the headers can only have arrived if the copy read them
  // from the source and sent them along.
  auto h = two.client()->send(head);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->header("content-type").value_or(""), "text/x-test");
  EXPECT_EQ(h->header("x-amz-meta-owner").value_or(""), "me");
  EXPECT_EQ(h->header("cache-control").value_or(""), "no-cache");

  // The only key does not exist, and the command answers with an error that begins with that key.
  // Nine characters are just the length of `missing: `, so the wording of the reason stays open.
  EXPECT_EQ(
      err("s3_copy_objects", {{"source", {{"conn", "one"}, {"bucket", "src"}, {"base", ""}, {"keys", {"missing"}}}},
                              {"target", {{"conn", "two"}, {"bucket", "far"}, {"prefix", ""}, {"overwrite", true}}},
                              {"job", "job-copy3"},
                              {"onProgress", "__CHANNEL__:12"}})
          .substr(0, 9),
      "missing: ");
}

TEST(S3BulkJobs, CancelStopsFolderAndZipJobsAndLeavesNoPartFiles) {
  // A store whose bodies come slowly: one chunk, a pause, another chunk.
  std::atomic<int> gets{0};
  fw::test::LoopbackServer stub([&](const fw::test::ServerRequest& r, fw::test::ServerConnection& c) {
    if (r.target == "/") {
      c.write(fw::test::http_response(200, {}, "<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>"));
    } else if (r.target.starts_with("/slow?")) {
      // Twelve objects of 8 bytes each, more than can be fetched before the cancel arrives.
      std::string xml = "<ListBucketResult>";
      for (int i = 0; i < 12; ++i)
        xml += "<Contents><Key>f/" + std::to_string(i) + ".txt</Key><Size>8</Size></Contents>";
      c.write(fw::test::http_response(200, {}, xml + "<IsTruncated>false</IsTruncated></ListBucketResult>"));
    } else {
      ++gets;
      // The response is written by hand so that the body can stop halfway: 4 of the 8 announced
      // bytes, then 300 milliseconds in which the cancel can meet a transfer under way.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nfour");
      c.sleep_for(std::chrono::milliseconds(300));
      c.write("more");
    }
  });
  Json creds = {{"access_key_id", "AK"}, {"secret_access_key", "SK"}, {"region", ""}, {"endpoint", stub.url("")}};
  ok("s3_connect", {{"credentials", creds}, {"conn", "slow"}});
  fs::path dir = fw::test::fresh_dir("s3-cancel");

  // A command and its arguments. Both cases run under the same job id, one after the other, so a
  // single canceller fits both.
  struct Case {
    std::string command;
    Json args;
  };
  const std::vector<Case> cases = {
      {"s3_download_folder",
       {{"bucket", "slow"},
        {"prefix", "f/"},
        {"destDir", (dir / "folder").string()},
        {"job", "job-slow"},
        {"onProgress", "__CHANNEL__:1"},
        {"conn", "slow"}}},
      {"s3_download_zip",
       {{"bucket", "slow"},
        {"prefix", "f/"},
        {"zipPath", (dir / "slow.zip").string()},
        {"job", "job-slow"},
        {"onProgress", "__CHANNEL__:1"},
        {"conn", "slow"}}},
  };
  for (const auto& c : cases) {
    // The count has to return to zero before the thread starts. Otherwise the second round would
    // see the first round's requests and cancel before its job exists.
    gets = 0;
    std::thread canceller([&] {
      // A cancel for an unknown id is ignored, so it must not come too early. Once an object has
      // been requested, the job is surely running.
      fw::test::wait_until([&] { return gets.load() != 0; }, "the first object");
      ok("s3_job_cancel", {{"job", "job-slow"}});
    });
    // A cancelled job is not an error: it answers normally, with `cancelled` set and the files it
    // had finished.
    auto out = ok(c.command, c.args);
    canceller.join();
    EXPECT_EQ(out["cancelled"], true) << c.command;
    EXPECT_LT(out["files"].get<int>(), 12) << c.command;
    // Up to four objects may have been asked for before the cancel took effect; the other eight
    // must never be requested.
    EXPECT_LE(gets.load(), 4) << c.command << ": no object starts after the cancel";
    // Whole files may stay in the folder, but no half-written one. The walk covers both targets,
    // since they share this directory.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
  }
  EXPECT_FALSE(fs::exists(dir / "slow.zip"));
}

TEST(S3LocalFiles, WalksFoldersSortsBytewiseAndSkipsLinks) {
  fs::path root = fw::test::fresh_dir("s3-local");
  fs::create_directories(root / "photos" / "sub");
  std::ofstream(root / "photos" / "x.jpg") << "12345";
  std::ofstream(root / "photos" / "sub" / "y.jpg") << "1";
  std::ofstream(root / "photos" / "Z.jpg") << "";
  std::ofstream(root / "photos" / ".hidden") << "h";
  std::ofstream(root / "photos.txt") << "abc";
  // One link leads to a file and one to a folder. Neither may appear: following the second would
  // list `y.jpg` twice.
  fs::create_symlink(root / "photos.txt", root / "photos" / "link.txt");
  fs::create_directory_symlink(root / "photos" / "sub", root / "photos" / "linkdir");

  auto listing = ok("s3_local_files", {{"dir", (root / "photos").string()}});
  std::vector<std::string> names;
  // An entry is a triple of full path, name and size; the name stands at index 1.
  for (const auto& e : listing) names.push_back(e[1]);
  // The names begin with the chosen folder's own name. In byte order the dot comes before capitals
  // and capitals before small letters, so `Z.jpg` stands ahead of `sub` and `x.jpg`. Hidden files
  // are included.
  EXPECT_EQ(names, (std::vector<std::string>{"photos/.hidden", "photos/Z.jpg", "photos/sub/y.jpg", "photos/x.jpg"}));
  EXPECT_EQ(listing[3], Json({(root / "photos" / "x.jpg").string(), "photos/x.jpg", 5}));

  // A path to a single file is accepted too and gives one entry under its bare name.
  EXPECT_EQ(ok("s3_local_files", {{"dir", (root / "photos.txt").string()}}),
            Json::array({Json({(root / "photos.txt").string(), "photos.txt", 3})}));
  fs::create_directory(root / "empty");
  // Folders are not entries themselves, so an empty one gives an empty list, while a missing one
  // below is an error.
  EXPECT_EQ(ok("s3_local_files", {{"dir", (root / "empty").string()}}), Json::array());
  std::string missing = (root / "nothing").string();
  EXPECT_EQ(err("s3_local_files", {{"dir", missing}}), "cannot read " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace fw::s3::test
