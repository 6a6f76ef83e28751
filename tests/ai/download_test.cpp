// Model downloads from a loopback model hub: the checks before the rename
// into place, resuming after a cut, cancelling, the https-only rule and the
// stall limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "ai/ai_test_support.hpp"
#include "ai/model_download.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// The id and the file name belong to the same catalogue entry, the second in the listing, which is
// why the tests read models[1]. Change them together.
const std::string kId = "llama-3.2-1b";
const std::string kFile = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";

// Bytes that start like a GGUF file.
std::string model_bytes(size_t n) {
  // The checks look for this beginning. The fixed seed makes the rest the same on each run, so a
  // failure can be repeated.
  std::string out = "GGUF";
  std::mt19937 rng(48);
  while (out.size() < n) out += static_cast<char>(rng());
  return out;
}

fs::path target() { return models_folder() / kFile; }
fs::path partial() { return models_folder() / (kFile + ".part"); }

// A missing file reads as empty text, so a comparison with the body fails instead of throwing.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits, leaving a value that compares directly with 0700 or 0600.
  return st.st_mode & 07777;
}

// A transfer that goes wrong still gives an ok outcome with "failed" as its last event; a download
// refused at the start gives an outcome that is not ok and has no events.
Outcome download() { return call("ai_model_download", {{"id", kId}, {"onEvent", "__CHANNEL__:1"}}); }

// Points the download command at a fresh hub for each test. The setting lives outside the fixture,
// so TearDown clears it; otherwise later tests would be sent to a hub that is gone.
class AiDownload : public ::testing::Test {
 protected:
  void SetUp() override { use(hub_); }
  void TearDown() override { ai::set_model_hub_for_tests(std::nullopt); }
  void use(ModelHub& hub) {
    ai::ModelHubForTests setting{hub.base_url(), nullptr, std::nullopt};
    // The https hub uses the test certificate, so the client needs the matching authority as a
    // trusted root. For plain http the roots stay null.
    if (hub.base_url().starts_with("https")) setting.roots = *http::parse_trusted_roots(read_file(test_pki().ca_cert));
    ai::set_model_hub_for_tests(setting);
  }
  ModelHub hub_;
  // 3,145,728 bytes, more than any cut or hold used below, so those always stop a transfer in the
  // middle.
  const std::string body_ = model_bytes(3 << 20);
};

TEST_F(AiDownload, VerifiesTheFileAndMovesItIntoPlace) {
  // The digest is sent in quotes here and bare in other tests; both forms must be accepted.
  hub_.set({.body = body_, .digest = "\"" + sha256_hex(body_) + "\""});
  Outcome out = download();
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, Json(nullptr));
  auto got = events(out);
  // The first progress, the final progress, "verifying" and "done" make four. More progress may
  // come in between, so the later checks count from the end.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got.front(), (Json{{"type", "progress"}, {"received", 0}, {"total", body_.size()}}));
  EXPECT_EQ(got[got.size() - 3], (Json{{"type", "progress"}, {"received", body_.size()}, {"total", body_.size()}}));
  EXPECT_EQ(got[got.size() - 2], (Json{{"type", "verifying"}}));
  EXPECT_EQ(got.back(), (Json{{"type", "done"}, {"bytes", body_.size()}}));
  EXPECT_EQ(read_all(target()), body_);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(mode_of(models_folder()), 0700u);

  Json list = ok("ai_models");
  EXPECT_EQ(list["models"][1]["downloaded"], true);
  EXPECT_EQ(list["models"][1]["bytesOnDisk"], body_.size());
  EXPECT_EQ(list["downloading"], Json::array());
}

TEST_F(AiDownload, ResumesAfterACut) {
  const uint64_t cut = 1'000'000;
  // The hub sends the body from a signed storage address, as the real one does.
  hub_.set({.body = body_, .digest = sha256_hex(body_), .cut_at = cut, .redirect_query = "?X-Amz-Signature=s3cr3t"});
  Outcome first = download();
  ASSERT_TRUE(first.ok);
  Json last = events(first).back();
  EXPECT_EQ(last["type"], "failed");
  // A body cut short reads as a plain sentence, not as the client's phrase.
  EXPECT_EQ(last["message"], "Download interrupted: the connection to " + http::http_host_text(hub_.base_url()) +
                                 " was dropped before the whole answer arrived. Try again to resume.");
  // The partial file holds exactly what arrived before the cut, and the next download continues
  // from there.
  EXPECT_EQ(fs::file_size(partial()), cut);
  EXPECT_EQ(mode_of(partial()), 0600u);
  Json list = ok("ai_models");
  EXPECT_EQ(list["models"][1]["downloaded"], false);
  EXPECT_EQ(list["models"][1]["bytesOnDisk"], cut);

  Outcome second = download();
  ASSERT_TRUE(second.ok);
  // The hub dropped its cut after using it once, so this second request is served to the end.
  EXPECT_EQ(hub_.ranges().back(), "bytes=1000000-");
  auto got = events(second);
  // Progress starts at the 1,000,000 bytes already on disk, not at 0.
  EXPECT_EQ(got.front(), (Json{{"type", "progress"}, {"received", cut}, {"total", body_.size()}}));
  EXPECT_EQ(got.back(), (Json{{"type", "done"}, {"bytes", body_.size()}}));
  EXPECT_EQ(read_all(target()), body_);
}

// What is already on disk, and how the hub answers a Range request.
TEST_F(AiDownload, StartsFromWhatThePartialFileHolds) {
  // With the 3,145,728-byte body, the first case asks from byte 3145728 on, gets 416 and is done.
  // The second asks from byte 100, gets the whole body with status 200 and starts over. The third
  // holds five bytes more than announced, so its request carries no range.
  struct Case {
    std::string name;
    std::string partial;
    ModelHub::Settings hub;
    std::vector<std::string> types;  // events
    std::string range;               // the Range header sent
  } cases[] = {
      {"whole file already there: 416, no transfer",
       body_,
       {.body = body_},
       {"done"},
       "bytes=" + std::to_string(body_.size()) + "-"},
      {"server ignores the range: starts again",
       body_.substr(0, 100),
       {.body = body_, .honour_range = false},
       {"progress", "progress", "done"},
       "bytes=100-"},
      {"partial longer than announced: no range",
       body_ + "extra",
       {.body = body_},
       {"progress", "progress", "done"},
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the model finished by the previous case, so the last check proves that this case
    // produced its own.
    fs::remove(target());
    write_all(partial(), c.partial);
    hub_.set(c.hub);
    Outcome out = download();
    std::vector<std::string> types = event_types(out);
    // Throttled progress may add events in between.
    std::erase(types, "progress");
    std::vector<std::string> wanted = c.types;
    // Dropped from both sides, which leaves the events whose number is fixed.
    std::erase(wanted, "progress");
    EXPECT_EQ(types, wanted);
    // The untouched list still tells whether a transfer is expected; if so, it must begin at 0 and
    // not at the partial file's size.
    if (c.types.front() == "progress") {
      EXPECT_EQ(events(out).front()["received"], 0);
    }
    // The hub keeps its ranges from case to case, so the last one belongs to this download.
    EXPECT_EQ(hub_.ranges().back(), c.range);
    EXPECT_EQ(read_all(target()), body_);
  }
}

TEST_F(AiDownload, RefusesFilesThatFailTheirChecks) {
  std::string not_gguf = body_;
  // Turns the beginning into "GGUX" and keeps the size, so the size check passes and the format
  // check has to refuse the file.
  not_gguf[3] = 'X';
  struct Case {
    std::string name;
    ModelHub::Settings hub;
    std::string message;
    // Kept when the body ended early, since a retry can continue it. The format and digest cases
    // delete it, and the two status cases receive no model bytes to write.
    bool partial_kept;
  } cases[] = {
      {"announced size differs",
       {.body = body_, .announced_size = body_.size() + 10},
       "Download stopped at " + std::to_string(body_.size()) + " of " + std::to_string(body_.size() + 10) +
           " bytes. Try again to resume.",
       true},
      {"not GGUF, no digest published",
       {.body = not_gguf},
       "The downloaded file is not a GGUF model. It was deleted.",
       false},
      {"not GGUF, no size either",
       {.body = not_gguf, .announce_size = false},
       "The downloaded file is not a GGUF model. It was deleted.",
       false},
      {"digest differs",
       {.body = body_, .digest = sha256_hex("other")},
       "The downloaded file does not match its published checksum. It was deleted; try again.",
       false},
      {"forbidden",
       {.body = body_, .status = 403},
       "Hugging Face refused the download (403 Forbidden). The model page may ask you to accept its license first.",
       false},
      {"server error", {.body = body_, .status = 500}, "Download failed: 500 Internal Server Error", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves its partial file behind, which would turn the next download into a
    // resumed one.
    fs::remove(partial());
    hub_.set(c.hub);
    Outcome out = download();
    ASSERT_TRUE(out.ok);
    auto got = events(out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (Json{{"type", "failed"}, {"message", c.message}}));
    EXPECT_EQ(fs::exists(partial()), c.partial_kept);
    EXPECT_FALSE(fs::exists(target()));
  }
}

TEST_F(AiDownload, CancelKeepsWhatWasWrittenAndAllowsOneDownloadPerModel) {
  const uint64_t hold = 500'000;
  hub_.set({.body = body_, .digest = sha256_hex(body_), .hold_at = hold});
  // Started without waiting for its end, so the test can act while the hub holds the body back.
  Started running = start(headless_app(), "ai_model_download", Json{{"id", kId}, {"onEvent", "__CHANNEL__:1"}}.dump());
  // Once these bytes are on disk the hub sends no more until release(), so the download is still
  // running during the checks that follow.
  ASSERT_TRUE(wait_until([] { return fs::exists(partial()) && fs::file_size(partial()) >= hold; }, "the held bytes"));

  EXPECT_EQ(ok("ai_models")["downloading"], Json::array({kId}));
  Outcome again = download();
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "Llama 3.2 1B is already downloading");
  // The second call is refused before it sends any event, and the first one goes on.
  EXPECT_TRUE(events(again).empty());

  EXPECT_EQ(ok("ai_model_cancel_download", {{"id", kId}}), Json(nullptr));
  Outcome out = running.finish(true);
  // Released after the command has finished, so the cancel had to take effect without another byte
  // arriving.
  hub_.release();
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(events(out).back(), (Json{{"type", "cancelled"}}));
  EXPECT_EQ(ok("ai_models")["downloading"], Json::array());
  // Measured here because the resumed request must start at exactly this offset.
  const uint64_t kept = fs::file_size(partial());
  EXPECT_GE(kept, hold);
  EXPECT_FALSE(fs::exists(target()));

  // The next download resumes from what the cancelled one kept.
  hub_.set({.body = body_, .digest = sha256_hex(body_)});
  Outcome resumed = download();
  EXPECT_EQ(hub_.ranges().back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(events(resumed).back()["type"], "done");
  EXPECT_EQ(read_all(target()), body_);
}

TEST_F(AiDownload, FollowsHttpsOnly) {
  ModelHub tls_hub(true);
  use(tls_hub);
  // Through https the download goes, redirect included.
  tls_hub.set({.body = body_, .digest = sha256_hex(body_)});
  EXPECT_EQ(events(download()).back()["type"], "done");

  // A redirect to plain http is refused, even to this machine.
  fs::remove(target());
  tls_hub.set({.body = body_, .redirect_base = hub_.base_url()});
  // The plain hub has a valid body ready, so the redirect's scheme is what makes the download
  // fail.
  hub_.set({.body = body_});
  Outcome out = download();
  EXPECT_EQ(events(out).back(),
            (Json{{"type", "failed"},
                  {"message", "Download failed: the model hub sent the download to an address that is not https."}}));
  EXPECT_FALSE(fs::exists(target()));
  // The hub records each request for a file, even one without a range, so an empty list means that
  // none arrived.
  EXPECT_TRUE(hub_.ranges().empty()) << "nothing was asked of the http server";
}

TEST_F(AiDownload, AStalledTransferEndsAsInterrupted) {
  // Same hub as in SetUp, but with a limit of one second, so the test does not wait for the usual
  // one.
  ai::set_model_hub_for_tests(ai::ModelHubForTests{hub_.base_url(), nullptr, std::chrono::seconds(1)});
  hub_.set({.body = body_, .hold_at = 200'000});
  Outcome out = download();
  // Comes after the download has returned, so the stall limit alone ended it; the call then lets
  // the waiting handler finish.
  hub_.release();
  std::string message = events(out).back().value("message", "");
  EXPECT_EQ(message, "Download interrupted: timed out waiting for " + http::http_host_text(hub_.base_url()) +
                         ". Try again to resume.");
  // The bytes received before the stall are all kept for the next attempt.
  EXPECT_EQ(fs::file_size(partial()), 200'000u);
}

}  // namespace
}  // namespace fw::test
