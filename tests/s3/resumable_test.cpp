// Resumable uploads of local files against a loopback store that keeps
// multipart uploads (s3rver knows no ListParts): state files, resuming what a
// failed or cancelled call left, stale records, and the part plan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "http/support/loopback_server.hpp"
#include "remote_support/kill_rounds.hpp"
#include "s3/client/multipart.hpp"
#include "s3/client/sigv4.hpp"
#include "s3/s3_resumable.hpp"
#include "s3/s3_test_support.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"
#include "upload_state_versions.hpp"

namespace fw::s3::test {
namespace {

using fw::test::call;

namespace fs = std::filesystem;
using fw::test::http_response;
using fw::test::LoopbackServer;
using fw::test::ServerConnection;
using fw::test::ServerRequest;

std::string query_value(const std::string& target, const std::string& name) {
  for (size_t at = target.find_first_of("?&"); at != std::string::npos; at = target.find_first_of("?&", at + 1)) {
    if (target.compare(at + 1, name.size() + 1, name + "=") != 0) continue;
    const size_t from = at + name.size() + 2;
    return target.substr(from, target.find('&', from) - from);
  }
  return "";
}

// A store that keeps multipart uploads in memory. `fail_part` makes that
// part number fail once with a 400; ListParts answers two parts per page.
struct MultipartStub {
  std::mutex mutex;
  std::map<std::string, std::map<int, std::string>> uploads;  // upload id -> parts
  std::map<std::string, std::string> objects;                 // "/bucket/key" -> body
  std::vector<int> parts_sent;
  int fail_part = 0;
  int next_id = 1;
  std::atomic<int> stall_from{0};       // parts from this number on hang until the server stops
  std::atomic<bool> hold_parts{false};  // parts wait, then are stored as usual
  std::atomic<int> parts_arrived{0};
  LoopbackServer server{[this](const ServerRequest& r, ServerConnection& c) { handle(r, c); }};

  void handle(const ServerRequest& r, ServerConnection& c) {
    if (int from = stall_from.load(); from > 0 && r.method == "PUT" && !query_value(r.target, "partNumber").empty() &&
                                      std::stoi(query_value(r.target, "partNumber")) >= from) {
      while (stall_from.load() > 0 && c.sleep_for(std::chrono::milliseconds(20))) {
      }
      return;  // the caller was gone by then: the part never arrived
    }
    if (r.method == "PUT" && !query_value(r.target, "partNumber").empty()) {
      ++parts_arrived;
      while (hold_parts.load() && c.sleep_for(std::chrono::milliseconds(2))) {
      }
    }
    std::lock_guard lock(mutex);
    std::string path = r.target.substr(0, r.target.find('?'));
    std::string upload = query_value(r.target, "uploadId");
    if (r.method == "GET" && path == "/") {
      c.write(http_response(200, {}, "<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>"));
    } else if (r.method == "POST" && r.target.find("?uploads") != std::string::npos) {
      std::string id = "up-" + std::to_string(next_id++);
      uploads[id];
      c.write(http_response(
          200, {}, "<InitiateMultipartUploadResult><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>"));
    } else if (!upload.empty() && !uploads.count(upload)) {
      c.write(http_response(404, {}, "<Error><Code>NoSuchUpload</Code></Error>"));
    } else if (r.method == "PUT" && !upload.empty()) {
      int n = std::stoi(query_value(r.target, "partNumber"));
      if (n == fail_part) {
        fail_part = 0;
        c.write(http_response(400, {}, "<Error><Code>InvalidRequest</Code></Error>"));
        return;
      }
      parts_sent.push_back(n);
      uploads[upload][n] = r.body;
      c.write(http_response(200, {{"ETag", "\"e" + std::to_string(n) + "-" + std::to_string(r.body.size()) + "\""}}));
    } else if (r.method == "GET" && !upload.empty()) {
      std::string marker = query_value(r.target, "part-number-marker");
      int after = marker.empty() ? 0 : std::stoi(marker);
      std::string xml = "<ListPartsResult>";
      int shown = 0, last = 0;
      bool more = false;
      for (const auto& [n, body] : uploads[upload]) {
        if (n <= after) continue;
        if (shown == 2) {
          more = true;
          break;
        }
        xml += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>\"e" + std::to_string(n) + "-" +
               std::to_string(body.size()) + "\"</ETag><Size>" + std::to_string(body.size()) + "</Size></Part>";
        ++shown;
        last = n;
      }
      xml += std::string("<IsTruncated>") + (more ? "true" : "false") + "</IsTruncated>";
      if (more) xml += "<NextPartNumberMarker>" + std::to_string(last) + "</NextPartNumberMarker>";
      c.write(http_response(200, {}, xml + "</ListPartsResult>"));
    } else if (r.method == "POST" && !upload.empty()) {
      std::string object;
      std::regex part_re("<Part><ETag>&quot;e(\\d+)-\\d+&quot;</ETag><PartNumber>(\\d+)</PartNumber></Part>");
      int expect = 1;
      for (std::sregex_iterator it(r.body.begin(), r.body.end(), part_re), end; it != end; ++it, ++expect) {
        int n = std::stoi((*it)[2].str());
        if (n != expect || std::stoi((*it)[1].str()) != n || !uploads[upload].count(n)) {
          c.write(http_response(400, {}, "<Error><Code>InvalidPart</Code></Error>"));
          return;
        }
        object += uploads[upload][n];
      }
      if (expect == 1) {
        c.write(http_response(400, {}, "<Error><Code>MalformedXML</Code></Error>"));
        return;
      }
      objects[path] = object;
      uploads.erase(upload);
      c.write(http_response(200, {}, "<CompleteMultipartUploadResult></CompleteMultipartUploadResult>"));
    } else if (r.method == "DELETE" && !upload.empty()) {
      uploads.erase(upload);
      c.write(http_response(204));
    } else if (r.method == "PUT") {
      objects[path] = r.body;
      c.write(http_response(200, {{"ETag", "\"x\""}}));
    } else {
      c.write(http_response(404, {}, "<Error><Code>NoSuchKey</Code></Error>"));
    }
  }
};

void connect(const std::string& endpoint, const std::string& conn) {
  Json c = {{"access_key_id", "AK"}, {"secret_access_key", "SECRET"}, {"region", "us-east-1"}, {"endpoint", endpoint}};
  auto out = call("s3_connect", {{"credentials", c}, {"conn", conn}});
  ASSERT_TRUE(out.ok) << out.value.dump();
}

fs::path write_file(const std::string& name, size_t size, uint32_t seed) {
  fs::path p = fw::test::fresh_dir("s3-resumable") / name;
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Json upload_args(const fs::path& file, const std::string& key, const std::string& conn) {
  return {{"bucket", "bkt"},    {"key", key},          {"path", file.string()}, {"contentType", nullptr},
          {"headers", nullptr}, {"metadata", nullptr}, {"job", "job-" + key},   {"onProgress", "__CHANNEL__:2"},
          {"conn", conn}};
}

constexpr uint64_t kPart = 8ull << 20;

TEST(S3Resumable, PartPlanGrowsBeyondNineThousandParts) {
  EXPECT_EQ(resumable_part_size(0), kPart);
  EXPECT_EQ(resumable_part_size(75'497'472'000ull), kPart);
  EXPECT_EQ(resumable_part_size(75'497'472'001ull), 9ull << 20);
  EXPECT_EQ(resumable_part_size(100ull << 30), 12ull << 20);
  EXPECT_EQ(resumable_part_size(5ull << 40), 583ull << 20);
  // Never more than 10,000 parts, whatever the size.
  for (uint64_t s : {1ull << 36, 78ull << 30, 1ull << 42, 5ull << 40})
    EXPECT_LE((s + resumable_part_size(s) - 1) / resumable_part_size(s), 9000u) << s;
}

TEST(S3Resumable, StateFilesAreNamedByTheirIdPrivateAndStrict) {
  std::string expect = client::sha256_hex("aws\nb\nk\n/p").substr(0, 24);
  EXPECT_EQ(upload_state_id("aws", "b", "k", "/p"), expect);
  auto dir = uploads_dir();
  ASSERT_TRUE(dir);
  UploadState s{expect, "aws", "b", "k", "/p", 10, 20, "u", kPart, 30};
  ASSERT_TRUE(save_upload_state(*dir, s));
  struct stat st {};
  ASSERT_EQ(::stat((*dir / (expect + ".json")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_upload_state(*dir, expect);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->upload_id, "u");
  EXPECT_TRUE(upload_state_text(s).starts_with("{\n  \"id\": \"")) << upload_state_text(s);
  EXPECT_FALSE(parse_upload_state(R"({"id":"a","target":"t","bucket":"b","key":"k","path":"p","size":1,)"
                                  R"("modifiedMs":2,"uploadId":"u","partSize":-3,"startedMs":4})"));
  EXPECT_FALSE(load_upload_state(*dir, "../" + expect));
  remove_upload_state(*dir, expect);
  EXPECT_FALSE(load_upload_state(*dir, expect));
}

// A process saving one upload's record in a loop is killed at random
// points; the record is then always one version whole.
TEST(S3Resumable, AStateFileSurvivesTheSavingProcessBeingKilled) {
  const std::string child = build_dir() + "/tests/s3/upload_state_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  const fs::path dir = fw::test::fresh_dir("s3-state-kill");
  const auto versions = upload_state_versions("0123456789abcdef01234567");
  ASSERT_TRUE(save_upload_state(dir, versions[1]));
  fw::test::expect_whole_versions_under_kills(child, dir / (versions[0].id + ".json"), upload_state_text(versions[0]),
                                              upload_state_text(versions[1]));
}

// A full disk (here a file-size limit) leaves a record that was there whole,
// and an upload whose record cannot be written is given up at the store
// instead of being left there with nothing that names it.
TEST(S3Resumable, AFullDiskLeavesTheRecordWholeAndNoUploadBehind) {
  const fs::path dir = fw::test::fresh_dir("s3-state-full");
  const auto versions = upload_state_versions("0123456789abcdef01234567");
  ASSERT_TRUE(save_upload_state(dir, versions[0]));
  const std::string before = read_file(dir / (versions[0].id + ".json"));
  Status saved;
  {
    fw::test::FileSizeLimit full(1024);
    saved = save_upload_state(dir, versions[1]);
  }
  EXPECT_EQ(saved.message(), std::string("Cannot save the upload's state: ") + fw::test::kFileSizeLimitText +
                                 ", then start the upload again.");
  EXPECT_TRUE(read_file(dir / (versions[0].id + ".json")) == before) << "the record is no longer whole";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  MultipartStub stub;
  connect("http://127.0.0.1:" + std::to_string(stub.server.port()), "full");
  fs::path file = write_file("full.bin", kPart + 5, 3);
  fw::test::Outcome out;
  {
    fw::test::FileSizeLimit full(64);
    out = call("s3_upload_path", upload_args(file, "full.bin", "full"));
  }
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value, std::string("Cannot save the upload's state: ") + fw::test::kFileSizeLimitText +
                           ", then start the upload again.");
  // The copy a killed save left beside the records is not a record.
  auto records = uploads_dir();
  ASSERT_TRUE(records);
  const UploadState left{
      "left", "http://127.0.0.1:" + std::to_string(stub.server.port()), "bkt", "k", "/p", 1, 2, "u", kPart, 3};
  std::ofstream(*records / ".left.json.tmp-1-2-0") << upload_state_text(left);
  EXPECT_EQ(call("s3_pending_uploads", {{"conn", "full"}}).value, Json::array());
  std::lock_guard lock(stub.mutex);
  EXPECT_TRUE(stub.uploads.empty()) << "an upload was left at the store";
}

TEST(S3Resumable, AFailedUploadResumesAfterARestartAndTheObjectEqualsTheFile) {
  MultipartStub stub;
  // The user name and password of the endpoint never reach the state file.
  std::string endpoint = "http://user:hunter2-secret@127.0.0.1:" + std::to_string(stub.server.port());
  connect(endpoint, "resume");
  fs::path file = write_file("big.bin", 5 * kPart + 12345, 7);  // six parts
  stub.fail_part = 5;

  auto first = call("s3_upload_path", upload_args(file, "big.bin", "resume"));
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.value.get<std::string>().substr(0, 15), "part 5 failed: ");
  auto pending = call("s3_pending_uploads", {{"conn", "resume"}});
  ASSERT_TRUE(pending.ok);
  ASSERT_EQ(pending.value.size(), 1u);
  EXPECT_EQ(pending.value[0]["target"], "http://127.0.0.1:" + std::to_string(stub.server.port()));
  auto dir = uploads_dir();
  std::string state_text = read_file(*dir / (pending.value[0]["id"].get<std::string>() + ".json"));
  // (A password no random folder name can contain.)
  EXPECT_EQ(state_text.find("hunter2-secret"), std::string::npos) << state_text;
  EXPECT_EQ(state_text.find("user:"), std::string::npos) << state_text;

  // "Restart": a new connection to the same store, a new call.
  call("s3_disconnect", {{"conn", "resume"}});
  connect(endpoint, "resume");
  size_t sent_before;
  std::map<int, std::string> already;
  {
    std::lock_guard lock(stub.mutex);
    sent_before = stub.parts_sent.size();
    already = stub.uploads.begin()->second;
  }
  ASSERT_FALSE(already.empty());
  auto second = call("s3_upload_path", upload_args(file, "big.bin", "resume"));
  ASSERT_TRUE(second.ok) << second.value.dump();
  EXPECT_EQ(second.value["completed"], true);
  EXPECT_EQ(second.value["resumedBytes"], already.size() * kPart - (already.count(6) ? kPart - 12345 : 0));
  {
    std::lock_guard lock(stub.mutex);
    std::vector<int> resent(stub.parts_sent.begin() + static_cast<long>(sent_before), stub.parts_sent.end());
    for (int n : resent) EXPECT_FALSE(already.count(n)) << "part " << n << " was sent again";
    EXPECT_EQ(client::sha256_hex(stub.objects["/bkt/big.bin"]), client::sha256_hex(read_file(file)));
  }
  EXPECT_EQ(call("s3_pending_uploads", {{"conn", "resume"}}).value, Json::array());
}

extern "C" char** environ;

// The development harness in its own process: connect, then upload.
pid_t start_harness(const std::string& endpoint, const fs::path& file, const fs::path& out) {
  Json c = {{"access_key_id", "AK"}, {"secret_access_key", "SECRET"}, {"region", "us-east-1"}, {"endpoint", endpoint}};
  Json args = upload_args(file, "killed.bin", "default");
  args.erase("onProgress");
  std::string input = Json({{"cmd", "s3_connect"}, {"args", {{"credentials", c}}}}).dump() + "\n" +
                      Json({{"cmd", "s3_upload_path"}, {"args", args}}).dump() + "\n";
  fs::path in = out.string() + ".in";
  std::ofstream(in) << input;
  std::string exe = build_dir() + "/tools/fennowick-invoke";
  std::vector<char*> argv{exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST(S3Resumable, AnUploadKilledMidwayResumesInANewProcess) {
  MultipartStub stub;
  std::string endpoint = "http://127.0.0.1:" + std::to_string(stub.server.port());
  fs::path file = write_file("killed.bin", 6 * kPart + 99, 11);  // seven parts
  fs::path out = fw::test::fresh_dir("s3-killed") / "out.jsonl";
  stub.stall_from = 3;
  pid_t pid = start_harness(endpoint, file, out);
  ASSERT_GT(pid, 0);
  fw::test::wait_until(
      [&] {
        std::lock_guard lock(stub.mutex);
        return stub.parts_sent.size() >= 2;
      },
      "two parts");
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  stub.stall_from = 0;
  {
    std::lock_guard lock(stub.mutex);
    ASSERT_EQ(stub.parts_sent.size(), 2u) << read_file(out);
    ASSERT_TRUE(stub.objects.empty());
  }

  pid = start_harness(endpoint, file, out);
  ASSERT_GT(pid, 0);
  ::waitpid(pid, &status, 0);
  // A part whose bytes had all arrived before the kill may still be kept by
  // the store, so at least parts 1 and 2 count as already there.
  std::string answers = read_file(out);
  // Regular expressions fill a table of the C++ library shared by all
  // threads on first use; the store's handlers use them under this lock.
  std::lock_guard lock(stub.mutex);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(answers, m, std::regex(R"(\{"ok":\{"completed":true,"resumedBytes":(\d+)\}\})")))
      << answers;
  EXPECT_GE(std::stoull(m[1].str()), 2 * kPart);
  for (size_t i = 2; i < stub.parts_sent.size(); ++i)
    EXPECT_GT(stub.parts_sent[i], 2) << "a part that was there already was sent again";
  EXPECT_EQ(client::sha256_hex(stub.objects["/bkt/killed.bin"]), client::sha256_hex(read_file(file)));
}

TEST(S3Resumable, ACancelledUploadKeepsItsStateAndAChangedFileStartsOver) {
  MultipartStub stub;
  std::string endpoint = "http://127.0.0.1:" + std::to_string(stub.server.port());
  connect(endpoint, "cancel");
  fs::path file = write_file("c.bin", 2 * kPart + 1, 9);
  // Cancel before the parts stage: the first part sees the flag.
  call("s3_job_cancel", {{"job", "job-c.bin"}});  // before registration: lost
  auto args = upload_args(file, "c.bin", "cancel");
  // The parts are held at the store until the cancel was asked for.
  stub.hold_parts = true;
  std::thread canceller([&] {
    fw::test::wait_until([&] { return stub.parts_arrived.load() > 0; }, "a part");
    call("s3_job_cancel", {{"job", "job-c.bin"}});
    stub.hold_parts = false;
  });
  auto out = call("s3_upload_path", args);
  canceller.join();
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_EQ(out.value["completed"], false) << out.value.dump();
  ASSERT_EQ(call("s3_pending_uploads", {{"conn", "cancel"}}).value.size(), 1u);
  // The file changes: the old upload is given up and a new one completes.
  std::ofstream(file, std::ios::binary | std::ios::app) << "more";
  auto again = call("s3_upload_path", args);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value, Json({{"completed", true}, {"resumedBytes", 0}}));
  std::lock_guard lock(stub.mutex);
  EXPECT_EQ(client::sha256_hex(stub.objects["/bkt/c.bin"]), client::sha256_hex(read_file(file)));
  EXPECT_TRUE(stub.uploads.empty());  // the stale upload was aborted
}

// The folder of unfinished uploads that cannot be made says which folder
// and what to do, not the system's reason alone.
TEST(S3Resumable, AnUploadsFolderThatCannotBeMadeSaysWhichFolder) {
  MultipartStub stub;
  connect("http://127.0.0.1:" + std::to_string(stub.server.port()), "nodir");
  auto records = uploads_dir();
  ASSERT_TRUE(records);
  fs::remove_all(*records);
  std::ofstream(*records) << "a file where the folder goes";
  auto out = call("s3_pending_uploads", {{"conn", "nodir"}});
  fs::remove(*records);
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value, "Cannot create the folder for unfinished uploads, " + records->string() +
                           ": Not a directory. Check that the application's data folder can be written.");
}

TEST(S3Resumable, AStateThatCannotBeSavedSaysWhatToDo) {
  UploadState s{"abc", "aws", "b", "k", "/p", 10, 20, "u", kPart, 30};
  EXPECT_EQ(save_upload_state(fw::test::fresh_dir("s3-state-gone") / "missing", s).message(),
            "Cannot save the upload's state: No such file or directory. Check that the disk has free space, then "
            "start the upload again.");
}

// s3rver keeps multipart uploads but cannot list their parts: an upload
// left unfinished there cannot be resumed, and the answer says how to start
// it again.
TEST(S3Resumable, AStoreWithoutListPartsSaysHowToStartAgain) {
  S3rver server;
  server.create_bucket("bkt");
  Json creds = {{"access_key_id", S3rver::kKey},
                {"secret_access_key", S3rver::kSecret},
                {"region", "us-east-1"},
                {"endpoint", server.endpoint()}};
  ASSERT_TRUE(call("s3_connect", {{"credentials", creds}, {"conn", "nolist"}}).ok);
  fs::path file = write_file("unlisted.bin", kPart + 10, 9);
  auto upload_id = client::create_multipart_upload(*server.client(), "bkt", "unlisted.bin", {});
  ASSERT_TRUE(upload_id && *upload_id);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::string target = server.endpoint();
  UploadState state{
      upload_state_id(target, "bkt", "unlisted.bin", file.string()),
      target,
      "bkt",
      "unlisted.bin",
      file.string(),
      kPart + 10,
      static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000,
      **upload_id,
      resumable_part_size(kPart + 10),
      1};
  auto dir = uploads_dir();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(save_upload_state(*dir, state));
  ASSERT_EQ(call("s3_pending_uploads", {{"conn", "nolist"}}).value.size(), 1u);

  auto resumed = call("s3_upload_path", upload_args(file, "unlisted.bin", "nolist"));
  ASSERT_FALSE(resumed.ok);
  EXPECT_EQ(resumed.value,
            "This upload cannot be resumed: the store does not list the parts it already holds. Discard the "
            "unfinished upload, then upload the file again.");
  // Discarded, it goes up anew.
  ASSERT_TRUE(call("s3_discard_upload", {{"id", state.id}, {"conn", "nolist"}}).ok);
  auto again = call("s3_upload_path", upload_args(file, "unlisted.bin", "nolist"));
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value["completed"], true);
  call("s3_disconnect", {{"conn", "nolist"}});
}

TEST(S3Resumable, SmallFilesGoUpInOneRequestAndFoldersAreRefused) {
  MultipartStub stub;
  connect("http://127.0.0.1:" + std::to_string(stub.server.port()), "small");
  fs::path empty = write_file("empty.bin", 0, 1);
  auto out =
      fw::test::invoke(fw::test::headless_app(), "s3_upload_path", upload_args(empty, "e", "small").dump(), true);
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_EQ(out.value, Json({{"completed", true}, {"resumedBytes", 0}}));
  std::vector<Json> progress;
  for (const auto& m : out.messages)
    if (!m.end) progress.push_back(m.message);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0],
            Json({{"sentBytes", 0}, {"totalBytes", 0}, {"resumedBytes", 0}, {"partsDone", 0}, {"partsTotal", 1}}));
  EXPECT_EQ(progress[1]["partsDone"], 1);

  fs::path exact = write_file("exact.bin", kPart, 2);
  ASSERT_TRUE(call("s3_upload_path", upload_args(exact, "x", "small")).ok);
  {
    std::lock_guard lock(stub.mutex);
    EXPECT_TRUE(stub.parts_sent.empty());
    EXPECT_EQ(stub.objects["/bkt/x"].size(), kPart);
  }
  std::string folder = empty.parent_path().string();
  EXPECT_EQ(call("s3_upload_path", upload_args(folder, "f", "small")).value,
            folder + " is a folder, not a file. Choose a file inside it.");

  // A file whose name is not UTF-8 goes up by the path s3_local_files lists.
  fs::path odd_dir = fw::test::fresh_dir("s3-raw-name");
  std::ofstream(odd_dir / "caf\xE9.bin", std::ios::binary) << "latin";
  Json listed = call("s3_local_files", {{"dir", odd_dir.string()}}).value;
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const std::string listed_path = listed[0][0];
  EXPECT_EQ(listed_path.find("\xEF\xBF\xBD"), std::string::npos);  // not U+FFFD
  auto odd = call("s3_upload_path", upload_args(listed_path, "odd", "small"));
  ASSERT_TRUE(odd.ok) << odd.value.dump();
  {
    std::lock_guard lock(stub.mutex);
    EXPECT_EQ(stub.objects["/bkt/odd"], "latin");
  }
  EXPECT_EQ(call("s3_discard_upload", {{"id", "../nothing"}, {"conn", "small"}}).value, nullptr);
}

}  // namespace
}  // namespace fw::s3::test
