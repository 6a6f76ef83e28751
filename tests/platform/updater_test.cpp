// Updates: minisign signatures, manifests and versions, installing the
// artefact, and the updater plugin against a loopback HTTPS server.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/paths.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/update.hpp"
#include "plugin_support.hpp"
#include "support/test_support.hpp"

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so archive bytes come back unchanged. A file that cannot be opened yields
// an empty string, so the comparison in the calling test fails instead of an exception being
// thrown.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One member of a test archive. The default type is a regular file, the only type whose content is
// written; link matters only when it is not empty, so folder and symlink entries leave content
// blank.
struct Entry {
  std::string name;
  std::string content;
  unsigned type = AE_IFREG;
  std::string link;
};

// Writes a gzip-compressed tar archive with these entries.
void write_archive(const fs::path& file, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  // Filter and format have to be chosen before the archive is opened for writing.
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    // A tar header comes before its data and records the length, so the size must be set before
    // the header is written. Folders and links carry no data and get zero.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor, so callers can read, sign or
  // install the file as soon as this function returns.
  archive_write_close(a);
  archive_write_free(a);
}

TEST(Base64, RoundTripsAndRefusesOtherText) {
  // Lengths zero to six cover every padding case twice over: "f" needs two padding characters,
  // "fo" one and "foo" none. The last text is built with an explicit length because its first byte
  // is NUL, which would otherwise end it.
  for (const std::string& text :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto back = base64_decode(base64_encode(text));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_FALSE(base64_decode("Zm9v!").ok());
  // A single Base64 character carries six bits, too few for even one byte.
  EXPECT_FALSE(base64_decode("Z").ok());
}

// Gives every test a fresh key pair: pem is the private half, and key is the public half after a
// trip through the public-key file format, so that writer and parser are exercised by each test as
// well.
class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    pem = *generate_private_key();
    key = *parse_public_key(*public_key_file_for(pem));
  }
  std::string pem;
  PublicKey key;
};

TEST_F(Signatures, AGoodSignatureVerifiesAndEveryChangeIsCaught) {
  const std::string data = "the update's bytes";
  auto sig = parse_signature(*sign(pem, data, "timestamp:1\tfile:update.tar.gz"));
  ASSERT_TRUE(sig.ok()) << sig.message();
  // What sign() produces is the prehashed form; the legacy form has to be assembled by hand in the
  // next test.
  EXPECT_TRUE(sig->prehashed);
  EXPECT_TRUE(verify(key, *sig, data).ok());

  auto tampered = verify(key, *sig, data + "!");
  EXPECT_EQ(
      tampered.message(),
      "The update's signature does not verify; the download is damaged or not genuine, and it was not installed.");

  // Only the comment differs here, so the signature over the data still matches and the refusal
  // has to come from the second signature, the one that covers the comment.
  Signature comment = *sig;
  comment.trusted_comment += " (changed)";
  EXPECT_EQ(verify(key, comment, data).message(),
            "The update's signature comment does not verify; the update was not installed.");

  // A newly generated pair has its own key id, so the mismatch is reported as a wrong key rather
  // than as damaged data.
  PublicKey other = *parse_public_key(*public_key_file_for(*generate_private_key()));
  EXPECT_NE(verify(other, *sig, data).message().find("signed with a key other"), std::string::npos);
  // Another key under this key's id is still refused by the signature itself.
  other.key_id = key.key_id;
  EXPECT_FALSE(verify(other, *sig, data).ok());
}

TEST_F(Signatures, TheLegacyFormSignsTheDataItself) {
  // "Ed": the signature is over the data, not its hash.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The private key is loaded straight into OpenSSL because sign() makes prehashed signatures, and
  // this test needs one over the raw bytes.
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  auto ed_sign = [&](std::string_view message) {
    unsigned char out[64];
    size_t len = sizeof out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, hence the null digest argument, and it signs in one call
    // rather than through updates. The result is 64 bytes, the size of the buffer.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, out, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out), len);
  };
  const std::string data = "legacy data", comment = "timestamp:2";
  std::string sig = ed_sign(data);
  // The signature line packs a two-byte algorithm tag, the eight-byte key id and the 64-byte
  // signature: 74 bytes, which become 100 Base64 characters.
  std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(key.key_id.data()), 8) + sig;
  // The closing line signs the first signature followed by the comment text without its "trusted
  // comment: " prefix. That binds the comment to this signature, so neither can be swapped alone.
  std::string file = "untrusted comment: x\n" + base64_encode(raw) + "\ntrusted comment: " + comment + "\n" +
                     base64_encode(ed_sign(sig + comment)) + "\n";
  // The key can go only now: ed_sign captures it by reference and was last called while the file
  // text was being built.
  EVP_PKEY_free(pkey);
  // Both the plain four-line text and the whole file wrapped once more in Base64 have to parse to
  // the same result.
  for (const std::string& form : {file, base64_encode(file)}) {
    auto parsed = parse_signature(form);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_FALSE(parsed->prehashed);
    EXPECT_TRUE(verify(key, *parsed, data).ok());
    EXPECT_FALSE(verify(key, *parsed, "other").ok());
  }
}

TEST_F(Signatures, KeysAreReadFromTheConfiguredForms) {
  const std::string configured = *public_key_file_for(pem);
  // 152 characters are 38 groups of four, which stand for 112 to 114 bytes: the comment line and
  // the key line together.
  EXPECT_EQ(configured.size(), 152u) << "the Base64 of a two-line public-key file";
  auto file = *base64_decode(configured);
  // Cuts out the second line alone, then drops its newline, to show that a bare key line is
  // accepted as well as the wrapped file.
  std::string line = file.substr(file.find('\n') + 1);
  line.pop_back();
  auto from_line = parse_public_key(line);
  ASSERT_TRUE(from_line.ok());
  EXPECT_EQ(from_line->key, key.key);
  EXPECT_EQ(parse_public_key("").message(), "No update signing key is configured, so no update can be verified.");
  // Twelve Base64 characters hold at most nine bytes, fewer than a 32-byte Ed25519 public key
  // needs.
  EXPECT_FALSE(parse_public_key("bm90IGEga2V5").ok());
  EXPECT_FALSE(parse_signature("garbage").ok());
}

TEST(Versions, CompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    // The sign of a compared with b, or no value when either side is not a version, which keeps
    // "cannot compare" apart from "equal".
    std::optional<int> order;
  };
  // Number parts compare as numbers: as text, "0.8.10" would sort before "0.8.9" and "beta.10"
  // before "beta.2". A leading v and build metadata are ignored, a missing part counts as zero,
  // and a pre-release ranks below its release.
  const Case cases[] = {
      {"0.9.0", "0.8.1", 1},
      {"0.8.1", "0.8.1", 0},
      {"v0.8.1", "0.8.1", 0},
      {"0.8.10", "0.8.9", 1},
      {"1.0", "1.0.0", 0},
      {"1.0.0-beta.1", "1.0.0", -1},
      {"1.0.0-beta.2", "1.0.0-beta.10", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0+build", "1.0.0", 0},
      {"x.y", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(Manifest, NamesTheArtefactForThisPlatform) {
  // Two platforms are offered, and the darwin entry has a different url, so picking the wrong one
  // would show in the url check.
  auto both = parse_manifest(
      R"({"version":"0.9.0","notes":"n","pub_date":"2025-01-31T00:00:00Z",
          "platforms":{"linux-x86_64":{"url":"https://h/u.tar.gz","signature":"s"},"darwin-aarch64":{"url":"x","signature":"y"}}})",
      "linux-x86_64");
  ASSERT_TRUE(both.ok()) << both.message();
  EXPECT_EQ(both->url, "https://h/u.tar.gz");
  EXPECT_EQ(both->notes, "n");
  EXPECT_EQ(both->date, "2025-01-31T00:00:00Z");
  // The flat form puts url and signature at the top level with no platforms map. Absent notes stay
  // without a value instead of becoming empty text.
  auto single = parse_manifest(R"({"version":"1.0.0","url":"https://h/a","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(single->notes.has_value());
  EXPECT_EQ(parse_manifest(R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"}}})",
                           "linux-x86_64")
                .message(),
            "The update manifest offers nothing for this platform (linux-x86_64).");
  // A version that cannot be compared makes the whole manifest invalid, even though url and
  // signature are present.
  EXPECT_FALSE(parse_manifest(R"({"version":"soon","url":"u","signature":"s"})", "linux-x86_64").ok());
  EXPECT_FALSE(parse_manifest("<html>", "linux-x86_64").ok());
}

TEST(Install, ReplacesTheProgramWithTheArchivesOneFileOrLeavesItAlone) {
  const fs::path dir = test::fresh_dir("install");
  const fs::path target = dir / "Fennowick";
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool ok;
  };
  const Case cases[] = {
      {"one file", {{"Fennowick", "new program"}}, true},
      {"a folder entry and one file", {{"app", "", AE_IFDIR}, {"app/Fennowick", "new program"}}, true},
      {"two files", {{"a", "1"}, {"b", "2"}}, false},
      {"a link", {{"Fennowick", "", AE_IFLNK, "/bin/sh"}}, false},
      {"nothing", {}, false},
      {"an empty file", {{"Fennowick", ""}}, false},
  };
  for (const auto& c : cases) {
    // The target is rewritten for every case because an earlier success has replaced it. The
    // temporary stream closes at the end of the statement, so the old program is on disk before
    // the install starts.
    std::ofstream(target, std::ios::trunc) << "old program";
    ::chmod(target.c_str(), 0755);
    const fs::path archive = dir / "update.tar.gz";
    write_archive(archive, c.entries);
    auto done = install_artifact(archive, target);
    EXPECT_EQ(done.ok(), c.ok) << c.what << ": " << (done.ok() ? "" : done.message());
    EXPECT_EQ(slurp(target), c.ok ? "new program" : "old program") << c.what;
    // Archive entries are stored as 0644, yet 0755 is expected after success and refusal alike. An
    // installer that took over the archived mode would leave a program that cannot be started, and
    // would fail here.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                     fs::perms::group_exec | fs::perms::others_read |
                                                                     fs::perms::others_exec);
    size_t left = 0;
    // Each comparison adds zero or one, so this counts whatever is neither the program nor the
    // archive. It runs for refused cases too, where a half-finished install could leave something
    // behind.
    for (const auto& e : fs::directory_iterator(dir)) left += e.path() != target && e.path() != archive;
    EXPECT_EQ(left, 0u) << c.what << ": a temporary file was left";
  }
  std::ofstream(dir / "not.tar.gz") << "plain text";
  EXPECT_FALSE(install_artifact(dir / "not.tar.gz", target).ok());

  // What goes wrong is said in our words, never the archive library's.
  const fs::path whole = dir / "whole.tar.gz";
  // Random bytes hardly compress, so the archive stays near 300000 bytes and cutting it in half
  // lands inside the program's data. With zeros it would shrink to almost nothing. The fixed seed
  // gives the same bytes on every run.
  std::string program(300000, '\0');
  std::mt19937 random(7);
  for (char& c : program) c = static_cast<char>(random());
  write_archive(whole, {{"Fennowick", program}});
  const std::string bytes = slurp(whole);
  std::ofstream(dir / "cut.tar.gz", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const std::pair<fs::path, std::string> refusals[] = {
      {dir / "not.tar.gz", "The update is not a readable archive: it is not a gzip-compressed tar archive."},
      {dir / "missing.tar.gz", "The update is not a readable archive: No such file or directory."},
      {dir / "cut.tar.gz", "The update archive is damaged: it is corrupt or cut short; download the update again."},
  };
  for (const auto& [archive, sentence] : refusals) {
    auto done = install_artifact(archive, target);
    ASSERT_FALSE(done.ok()) << archive;
    EXPECT_EQ(done.message(), sentence) << archive;
  }
}

// ---- the plugin against a loopback HTTPS server ------------------------------

class UpdaterFlow : public ::testing::Test {
 protected:
  // The steps build on each other: the server needs the certificate, the manifests need the port
  // and the signature, and the host is created last from the finished settings.
  void SetUp() override {
    root = test::fresh_dir("updates");
    site = root / "site";
    fs::create_directories(site);
    fs::create_directories(root / "install");
    target = root / "install/Fennowick";
    std::ofstream(target) << "old program";
    const std::string cert = (root / "cert.pem").string(), key = (root / "key.pem").string();
    // The certificate names the IP address as a subject alternative name because the URLs use the
    // bare address. It is self-signed, and is accepted because settings.ca_file points at it.
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -days 1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    const char* source = std::getenv("FENNOWICK_SOURCE_DIR");
    ASSERT_TRUE(source);
    // The shell puts the server in the background and echoes its process id. Two lines are then
    // read from the pipe: first that id, then "PORT" with the port number.
    const std::string serve = "python3 '" + std::string(source) + "/tests/platform/https_files.py' '" + site.string() +
                              "' '" + cert + "' '" + key + "' & echo $!";
    server = ::popen(serve.c_str(), "r");
    ASSERT_TRUE(server);
    char line[128] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, server));
    server_pid = std::atoi(line);
    ASSERT_TRUE(std::fgets(line, sizeof line, server));
    ASSERT_EQ(std::sscanf(line, "PORT %d", &port), 1);

    pem = *updater::generate_private_key();
    write_archive(site / "update.tar.gz", {{"Fennowick", "new program"}});
    write_archive(site / "evil.tar.gz", {{"Fennowick", "evil program"}});
    signature = *updater::sign(pem, slurp(site / "update.tar.gz"), "timestamp:1");
    manifest("good.json", "9.0.0", "update.tar.gz");
    // This manifest carries the signature made for update.tar.gz but points at another archive, so
    // everything about it is well formed except that the signature does not match.
    manifest("evil.json", "9.0.0", "evil.tar.gz");
    manifest("same.json", "0.8.1", "update.tar.gz");

    settings.endpoints = {url("good.json")};
    settings.pubkey = *updater::public_key_file_for(pem);
    settings.current_version = "0.8.1";
    settings.install_target = target;
    settings.ca_file = root / "cert.pem";
    host = std::make_shared<plugins::PluginHost>(app, plugins::Providers{}, settings);
    sink = std::make_shared<test::RecordingPage>();
    page = std::make_shared<plugins::PageContext>("main", true, sink);
  }

  void TearDown() override {
    // The id stays zero if SetUp stopped early, and kill with zero would signal the whole process
    // group, this test included. The server has to be stopped by id because pclose waits only for
    // the shell that launched it.
    if (server_pid > 0) ::kill(server_pid, SIGTERM);
    if (server) ::pclose(server);
  }

  std::string url(const std::string& file) { return "https://127.0.0.1:" + std::to_string(port) + "/" + file; }

  // Reads the port and signature members, so both must be set before the first call. Each manifest
  // offers only linux-x86_64.
  void manifest(const std::string& name, const std::string& version, const std::string& file) {
    std::ofstream(site / name) << Json{{"version", version},
                                       {"notes", "Release notes"},
                                       {"pub_date", "2025-01-31T00:00:00Z"},
                                       {"platforms",
                                        {{"linux-x86_64", {{"url", url(file)}, {"signature", signature}}}}}}
                                      .dump();
  }

  // Starts from the fixture's settings each time, so overrides from an earlier call do not pile
  // up. Leaving out the key keeps the configured one, whereas passing an empty string replaces it.
  void use(const std::string& endpoint, std::optional<std::string> pubkey = std::nullopt) {
    plugins::UpdaterSettings s = settings;
    s.endpoints = {endpoint};
    if (pubkey) s.pubkey = *pubkey;
    host->set_updater(s);
  }

  test::PluginAnswer call(const std::string& name, const Json& args = Json::object()) {
    return test::call_plugin(*host, page, name, args);
  }

  // Counts everything in the private download folder, not just what the current test put there, so
  // leftovers from elsewhere would upset the exact counts the tests expect.
  size_t downloads_left() {
    auto folder = paths::private_temp_dir("fennowick-update");
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(*folder)) ++n;
    return n;
  }

  App app;
  fs::path root, site, target;
  FILE* server = nullptr;
  int server_pid = 0;
  int port = 0;
  std::string pem, signature;
  plugins::UpdaterSettings settings;
  std::shared_ptr<plugins::PluginHost> host;
  std::shared_ptr<test::RecordingPage> sink;
  std::shared_ptr<plugins::PageContext> page;
};

TEST_F(UpdaterFlow, ChecksDownloadsWithProgressVerifiesAndInstalls) {
  auto update = call("plugin:updater|check");
  ASSERT_TRUE(update.ok) << update.value;
  EXPECT_EQ(update.value["version"], "9.0.0");
  EXPECT_EQ(update.value["currentVersion"], "0.8.1");
  EXPECT_EQ(update.value["body"], "Release notes");
  EXPECT_EQ(update.value["date"], "2025-01-31T00:00:00Z");
  EXPECT_EQ(update.value["rawJson"]["version"], "9.0.0");

  // The rid returned by the check ties this call to that update, and the number in the channel
  // name is the one under which the recording page files the events.
  auto installed =
      call("plugin:updater|download_and_install", {{"rid", update.value["rid"]}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(slurp(target), "new program");
  auto events = sink->of(4);
  // Four is the minimum: Started, at least one Progress, Finished and the end marker.
  ASSERT_GE(events.size(), 4u);
  const uint64_t length = fs::file_size(site / "update.tar.gz");
  EXPECT_EQ(events.front()["message"], (Json{{"event", "Started"}, {"data", {{"contentLength", length}}}}));
  uint64_t received = 0;
  // Skips Started at the front and the last two events. With five events, i takes the values 1 and
  // 2, so the chunk lengths of exactly the Progress events are added up.
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["message"]["event"], "Progress");
    received += events[i]["message"]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, length);
  EXPECT_EQ(events[events.size() - 2]["message"], (Json{{"event", "Finished"}}));
  EXPECT_EQ(events.back()["end"], true);
  // Indexes must run from zero without gaps, the end marker included.
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["index"], i);
  EXPECT_EQ(downloads_left(), 0u);
}

TEST_F(UpdaterFlow, AnUpdateThatDoesNotVerifyIsNeitherKeptNorInstalled) {
  use(url("evil.json"));
  auto update = call("plugin:updater|check");
  ASSERT_TRUE(update.ok) << update.value;
  auto refused =
      call("plugin:updater|download_and_install", {{"rid", update.value["rid"]}, {"onEvent", "__CHANNEL__:4"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("signature does not verify"), std::string::npos) << refused.value;
  EXPECT_EQ(slurp(target), "old program");
  EXPECT_EQ(downloads_left(), 0u);
  // The rid is still known after the refusal, but no download is attached to it any more, so a
  // separate install cannot pick up the rejected file.
  EXPECT_EQ(call("plugin:updater|install", {{"rid", update.value["rid"]}}).value,
            "The update has not been downloaded yet.");
}

TEST_F(UpdaterFlow, TheDownloadIsVerifiedAgainRightBeforeInstalling) {
  auto update = call("plugin:updater|check");
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", update.value["rid"]}, {"onEvent", "__CHANNEL__:4"}}).ok);
  ASSERT_EQ(downloads_left(), 1u);
  // The replacement is itself a valid archive with one program in it, so only a fresh signature
  // check can refuse it, not the archive reader.
  for (const auto& e : fs::directory_iterator(*paths::private_temp_dir("fennowick-update")))
    write_archive(e.path(), {{"Fennowick", "swapped program"}});
  auto refused = call("plugin:updater|install", {{"rid", update.value["rid"]}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(slurp(target), "old program");
}

TEST_F(UpdaterFlow, NoKeyNoHttpsOrNoNewerVersion) {
  use(url("same.json"));
  auto same = call("plugin:updater|check");
  // Having nothing newer is a successful answer with a null value, not an error.
  EXPECT_TRUE(same.ok && same.value.is_null()) << same.value;

  use("http://127.0.0.1:" + std::to_string(port) + "/good.json");
  auto plain = call("plugin:updater|check");
  EXPECT_EQ(plain.value, "Updates are fetched over HTTPS only; http://127.0.0.1:" + std::to_string(port) +
                             "/good.json is not an HTTPS address.");

  // The check still succeeds without a usable key; the refusal comes when the download is
  // requested.
  use(url("good.json"), "");
  auto update = call("plugin:updater|check");
  ASSERT_TRUE(update.ok);
  auto refused =
      call("plugin:updater|download_and_install", {{"rid", update.value["rid"]}, {"onEvent", "__CHANNEL__:5"}});
  EXPECT_EQ(refused.value, "No update signing key is configured, so no update can be verified.");
  EXPECT_EQ(slurp(target), "old program");
  // Refused before anything was fetched: the channel only ended.
  auto events = sink->of(5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["end"], true);

  use(url("missing.json"));
  auto missing = call("plugin:updater|check");
  EXPECT_EQ(missing.value, "The update server 127.0.0.1:" + std::to_string(port) + " answered with status 404.");
}

// The updater fetches through the program's one HTTP client: a redirect to
// another HTTPS address is followed, one to plain HTTP is refused with a
// sentence, and a server that cannot be reached is described in the
// program's own words, not the network library's.
TEST_F(UpdaterFlow, RedirectsStayOnHttpsAndFailuresAreSentences) {
  // Builds an address on the test server that redirects to target. Everything but letters and
  // digits is percent-encoded, ":" becoming "%3A", so the nested address travels as one query
  // string. The unsigned loop variable keeps isalnum well defined and limits each code to two hex
  // digits, which with "%" and the terminator fill hex exactly.
  auto via_redirect = [&](const std::string& target) {
    std::string encoded;
    for (unsigned char c : target) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return url("to?" + encoded);
  };
  const std::string server = "127.0.0.1:" + std::to_string(port);
  use(via_redirect(url("good.json")));
  auto update = call("plugin:updater|check");
  ASSERT_TRUE(update.ok) << update.value;
  // This version is found only in the redirected manifest, so seeing it shows the redirect was
  // followed.
  EXPECT_EQ(update.value["version"], "9.0.0");

  use(via_redirect("http://" + server + "/good.json"));
  // The sentence names only scheme, host and port of the redirect's destination; the path is left
  // out.
  EXPECT_EQ(call("plugin:updater|check").value, "The update server " + server + " redirected to http://" + server +
                                                    ", which is not an HTTPS address; updates are fetched over HTTPS "
                                                    "only.");

  // Relies on nothing listening on local port 9, so that the connection is refused at once.
  use("https://127.0.0.1:9/manifest.json");
  EXPECT_EQ(call("plugin:updater|check").value,
            "Could not connect to 127.0.0.1:9. The host refused the connection, or there is no route to it. (error "
            "sending request for url (https://127.0.0.1:9/manifest.json))");
}

}  // namespace
}  // namespace fw::updater
