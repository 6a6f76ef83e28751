// The terminal-access server in this process: its handshake file, what it
// answers before and after the token, the body limit, start-up's stale
// check, and the access switch.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/admission.hpp"
#include "app/json_reader.hpp"
#include "app/loopback_request.hpp"
#include "app/paths.hpp"
#include "app/replace_file.hpp"
#include "process_util.hpp"
#include "scripted_window.hpp"
#include "support/connection_load.hpp"
#include "support/test_support.hpp"
#include "vault/cli_request.hpp"
#include "vault/helper_files.hpp"
#include "vault/helper_http.hpp"
#include "vault/secret_helper.hpp"

namespace fw::vault {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::http_body;
using test::http_exchange;
using test::http_status;

fs::path data_dir() { return *paths::data_dir(); }

TerminalAccess& access() { return fw::test::headless_app().state().get<TerminalAccess>(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Terminal access turned on in this process, with a scripted window.
struct Running {
  std::shared_ptr<test::ScriptedWindow> window = std::make_shared<test::ScriptedWindow>(
      Json{{"ops", {{"secret_list", {{"value", {{"secrets", Json::array()}}}}}}}});
  Info info;
  Running() {
    set_window_exchanges(window);
    EXPECT_TRUE(set_terminal_access(fw::test::headless_app(), true));
    info = *read_helper_file(data_dir());
  }
  ~Running() {
    EXPECT_TRUE(set_terminal_access(fw::test::headless_app(), false));
    set_window_exchanges(nullptr);
  }
  std::string post(const std::string& target, const std::string& body, const std::string& auth = "") {
    std::string a = auth.empty() ? "Bearer " + info.token : auth;
    return http_exchange(info.port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info.port) +
                                        "\r\nAuthorization: " + a + "\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
};

TEST(HelperServer, PublishesAPrivateHandshakeFile) {
  Running r;
  const std::string text = read_file(data_dir() / kHelperFile);
  EXPECT_EQ(text, R"({"port":)" + std::to_string(r.info.port) + R"(,"token":")" + r.info.token + R"(","pid":)" +
                      std::to_string(::getpid()) + "}");
  EXPECT_EQ(r.info.token.size(), 43u);
  EXPECT_EQ(r.info.token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  for (const char* name : {kHelperFile, kMarkerFile}) {
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_TRUE(access().running());
  // Turning it on again keeps the running server.
  ASSERT_TRUE(set_terminal_access(fw::test::headless_app(), true));
  EXPECT_EQ(read_helper_file(data_dir()), r.info);
  // The handshake file reads in both record forms.
  EXPECT_EQ(parse_info(R"([1, "t", 2])"), (Info{1, "t", 2}));
  EXPECT_EQ(parse_info(R"({"pid": 2, "token": "t", "port": 1, "x": 0})"), (Info{1, "t", 2}));
  EXPECT_EQ(parse_info(R"({"port": 1, "token": "t"})"), std::nullopt);
}

// A private file takes the place of what is at its path only while that is
// still what the write found, through the one replace step: a file that
// another program wrote meanwhile stays, and so does nothing of this write.
TEST(HelperServer, PrivateFilesKeepWhatAnotherProgramWroteMeanwhile) {
  const fs::path dir = fw::test::fresh_dir("private");
  struct Case {
    const char* what;
    std::optional<std::string> before;
  } cases[] = {{"a new file", std::nullopt}, {"a file that was there", "old"}};
  for (const auto& c : cases) {
    const fs::path file = dir / "secret-helper.json";
    std::error_code ec;
    fs::remove(file, ec);
    if (c.before) {
      ASSERT_TRUE(write_private_file(file, *c.before)) << c.what;
    }
    test_hooks::before_replace = [&](const std::string&) { std::ofstream(file, std::ios::trunc) << "theirs, longer"; };
    auto written = write_private_file(file, "mine");
    test_hooks::before_replace = nullptr;
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.message(),
              "Cannot write " + file.string() + ": another program wrote it meanwhile, and what it wrote stays.")
        << c.what;
    EXPECT_EQ(read_file(file), "theirs, longer") << c.what;
    EXPECT_FALSE(fs::exists(dir / "secret-helper.tmp")) << c.what;
  }
  // Nothing in between: written, owner only.
  ASSERT_TRUE(write_private_file(dir / "secret-helper.json", "mine"));
  EXPECT_EQ(read_file(dir / "secret-helper.json"), "mine");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret-helper.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HelperServer, AnswersOnlyTheOnePathAndTheToken) {
  Running r;
  struct Case {
    const char* what;
    std::string target;
    std::string body;
    std::string auth;
    int status;
    std::string answer;
  } cases[] = {
      {"list", "/v1", R"({"cmd":"list"})", "", 200, R"({"secrets":[]})"},
      {"query string", "/v1?x=1", R"({"cmd":"list"})", "", 200, R"({"secrets":[]})"},
      {"not an object", "/v1", "[1]", "", 200, R"({"error":"Unknown command."})"},
      {"not JSON", "/v1", "{", "", 400, ""},
      {"trailing slash", "/v1/", "{}", "", 404, R"({"error":"Not found."})"},
      {"root without token", "/", "{}", "Basic x", 404, R"({"error":"Not found."})"},
      {"scheme alone", "/v1", "{}", "Bearer ", 401, R"({"error":"Wrong token."})"},
      {"lower-case scheme", "/v1", "{}", "bearer " + r.info.token, 401, R"({"error":"Wrong token."})"},
      {"byte outside ASCII", "/v1", "{}", "Bearer " + r.info.token + "\xc3\xa9", 401, R"({"error":"Wrong token."})"},
      // Attacks: each gets its answer, and the server goes on.
      {"50,000 levels of arrays", "/v1", std::string(50'000, '[') + std::string(50'000, ']'), "", 400,
       R"({"error":")" + json::too_deep_sentence() + R"("})"},
      {"8 MB of open brackets", "/v1", std::string(kHelperBodyLimit - 1, '['), "", 400,
       R"({"error":")" + json::too_deep_sentence() + R"("})"},
      {"a byte that is not UTF-8", "/v1", "{\"cmd\":\"\xff\"}", "", 400, ""},
      {"a NUL in a path", "/v1", R"({"cmd":"show","path":"db\u0000x"})", "", 200,
       R"({"error":"The request's `path` is not usable: invalid value: string \"db\\0x\", expected a path, host or )"
       R"(name without NUL characters"})"},
  };
  for (const auto& c : cases) {
    std::string got = r.post(c.target, c.body, c.auth);
    EXPECT_EQ(http_status(got), c.status) << c.what << ": " << got;
    if (!c.answer.empty()) {
      EXPECT_EQ(http_body(got), c.answer) << c.what;
    }
    EXPECT_NE(got.find("Content-Type: application/json"), std::string::npos) << c.what;
  }
  // Plain words and the place for a body that is not JSON.
  EXPECT_EQ(http_body(r.post("/v1", "{\"cmd\":nope}")),
            R"({"error":"The request is not valid JSON: invalid literal at line 1, column 9."})");
}

TEST(HelperServer, ReadsBodiesUpToEightMebibytes) {
  Running r;
  // A JSON string of exactly 8 MiB reaches the handler ("Unknown command.").
  std::string body = "\"" + std::string(kHelperBodyLimit - 2, 'x') + "\"";
  std::string got = r.post("/v1", body);
  EXPECT_EQ(http_status(got), 200);
  EXPECT_EQ(http_body(got), R"({"error":"Unknown command."})");
  // One byte more is refused as soon as its length is known.
  std::string head = "POST /v1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + r.info.token +
                     "\r\nContent-Length: " + std::to_string(kHelperBodyLimit + 1) + "\r\n\r\n{";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(r.info.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::string answer(4096, '\0');
  ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  answer.resize(static_cast<size_t>(n));
  EXPECT_EQ(http_status(answer), 413);
  EXPECT_NE(answer.find(R"({"error":"Request too large."})"), std::string::npos);
}

// Idle connections from any program on this computer, without the token,
// neither lock the terminal client out nor hold the process's descriptors:
// beyond the server's slots the oldest of them are closed.
TEST(HelperServer, IdleConnectionsNeitherLockOutTheClientNorHoldDescriptors) {
  raise_open_file_limit();
  Running r;
  const size_t before = fw::test::open_descriptors();
  constexpr size_t kSlots = ConnectionAdmission::kMaxUnproven;
  std::vector<Fd> idle = fw::test::idle_connections(r.info.port, kSlots + 100);
  ASSERT_EQ(idle.size(), kSlots + 100);
  std::string got = r.post("/v1", R"({"cmd":"list"})");
  EXPECT_EQ(http_status(got), 200) << got;
  EXPECT_EQ(http_body(got), R"({"secrets":[]})");
  EXPECT_TRUE(fw::test::wait_until([&] { return fw::test::closed_by_server(idle) >= idle.size() - kSlots; },
                                   "the server to close the idle connections beyond its slots"));
  // This process holds the client ends; the server at most its slots.
  EXPECT_LE(fw::test::open_descriptors(), before + idle.size() + kSlots + 16);
}

// Connections from a program without the token, however many and however
// they come, never hold the terminal client up for good: under each load
// its requests are all answered. How long they take beside the unloaded
// client is a benchmark figure (bench/mcp prints the same loads for the
// agent server, which shares the admission).
TEST(HelperServer, ConnectionsWithoutTheTokenDoNotHoldTheTerminalClientUp) {
  raise_open_file_limit();
  Running r;
  auto five_lists = [&](const std::string& what) {
    for (int i = 0; i < 5; ++i) {
      auto answer = secret_cli_request(Json{{"cmd", "list"}}, "secret list");
      EXPECT_TRUE(answer) << what << ": " << answer.message();
    }
  };
  five_lists("unloaded");
  using Kind = fw::test::ConnectionLoad::Kind;
  const struct {
    const char* what;
    Kind kind;
    size_t count;
  } loads[] = {
      {"2,000 idle connections", Kind::Idle, 2000},
      {"500 slowloris connections", Kind::Slowloris, 500},
      {"a storm of 1,500 connections", Kind::Storm, 1500},
      {"a storm of 3,500 connections", Kind::Storm, 3500},
  };
  for (const auto& load : loads) {
    fw::test::ConnectionLoad attack(load.kind, r.info.port, load.count);
    ASSERT_TRUE(attack.wait_established()) << load.what;
    five_lists(load.what);
  }
}

TEST(HelperServer, TurningAccessOffStopsTheServerAndRemovesItsFiles) {
  auto window = std::make_shared<test::ScriptedWindow>();
  set_window_exchanges(window);
  ASSERT_TRUE(set_terminal_access(fw::test::headless_app(), true));
  Info info = *read_helper_file(data_dir());
  ASSERT_TRUE(set_terminal_access(fw::test::headless_app(), false));
  EXPECT_FALSE(access().running());
  EXPECT_FALSE(fs::exists(data_dir() / kHelperFile));
  EXPECT_FALSE(fs::exists(data_dir() / kMarkerFile));
  EXPECT_TRUE(fw::test::wait_until([&] { return !loopback_port_answers(info.port, std::chrono::milliseconds(300)); },
                                   "the server to close"));
  // Off again, and stopping twice, are quiet.
  EXPECT_TRUE(set_terminal_access(fw::test::headless_app(), false));
  access().stop();
}

// While one lives, the process may open no more descriptors.
struct NoFreeDescriptor {
  rlimit before{};
  NoFreeDescriptor() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

// With no descriptor left for its socket, the server says why in the
// system's words and what to do.
TEST(HelperServer, NoSocketToListenOnIsSaidPlainly) {
  App& app = fw::test::headless_app();
  // Once on and off, so the I/O runtime holds what it needs before
  // descriptors run short.
  ASSERT_TRUE(set_terminal_access(app, true));
  ASSERT_TRUE(set_terminal_access(app, false));
  Status started = [&] {
    NoFreeDescriptor limit;
    return access().listen(app);
  }();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message(),
            "Cannot listen on 127.0.0.1: Too many open files. Close some programs or restart Fennowick, then turn "
            "terminal access on again.");
  EXPECT_FALSE(access().running());
}

// Set in the fresh copy of this program that the next test starts.
constexpr const char* kFreshChild = "FENNOWICK_TEST_FRESH_CHILD";

// In a process whose I/O runtime has not made its descriptors yet (the
// reactor's, its wake-up's), none left for them: turning terminal access on
// answers why and what to do, and the process goes on. The work is done by
// a fresh copy of this program, as nothing here has run the runtime yet
// there.
TEST(HelperServer, NoDescriptorForTheIoRuntimeIsSaidPlainly) {
  if (std::getenv(kFreshChild)) {
    App app;
    app.state().manage(std::make_shared<TerminalAccess>());
    Status started = [&] {
      NoFreeDescriptor limit;
      return app.state().get<TerminalAccess>().listen(app);
    }();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.message(),
              "Cannot listen on 127.0.0.1: Too many open files. Close some programs or restart Fennowick, then turn "
              "terminal access on again.");
    EXPECT_FALSE(app.state().get<TerminalAccess>().running());
    // With descriptors again, it starts.
    EXPECT_TRUE(app.state().get<TerminalAccess>().listen(app));
    EXPECT_TRUE(app.state().get<TerminalAccess>().running());
    app.state().get<TerminalAccess>().stop();
    return;
  }
  const auto self = fs::read_symlink("/proc/self/exe");
  const auto run =
      test::run_piped({self.string(), "--gtest_filter=HelperServer.NoDescriptorForTheIoRuntimeIsSaidPlainly"}, "",
                      {{kFreshChild, "1"}});
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
}

TEST(HelperServer, StartUpChecksForStaleFilesAndNeedsTheMarker) {
  App& app = fw::test::headless_app();
  // A port that answers: another instance owns the file.
  test::LoopbackPort listener = test::listen_on_loopback();
  const uint16_t live = listener.port;

  struct Case {
    const char* what;
    std::string file;
    bool stays;
  } cases[] = {
      {"this process's own", info_json({live, "t", static_cast<uint32_t>(::getpid())}), false},
      {"another instance that answers", info_json({live, "t", 1}), true},
      {"an instance that is gone", info_json({1, "t", 1}), false},
      {"a file that does not parse", "not json", true},
  };
  fs::create_directories(data_dir());
  for (const auto& c : cases) {
    ASSERT_TRUE(write_private_file(data_dir() / kHelperFile, c.file));
    std::ofstream(data_dir() / kHelperTemp) << "half";
    ASSERT_TRUE(secret_helper_start(app)) << c.what;
    EXPECT_EQ(fs::exists(data_dir() / kHelperFile), c.stays) << c.what;
    EXPECT_FALSE(fs::exists(data_dir() / kHelperTemp)) << c.what;
    EXPECT_FALSE(access().running()) << "no marker, no server";
  }
  listener.fd.close_now();

  // With the marker the server starts and replaces what was there.
  ASSERT_TRUE(write_private_file(data_dir() / kMarkerFile, ""));
  ASSERT_TRUE(secret_helper_start(app));
  EXPECT_TRUE(access().running());
  auto info = read_helper_file(data_dir());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, static_cast<uint32_t>(::getpid()));
  access().stop();
  EXPECT_FALSE(fs::exists(data_dir() / kHelperFile));
}

// An answer that breaks off is told in our words, not the HTTP library's.
TEST(HelperServer, TheClientSaysPlainlyWhenTheAnswerBreaksOff) {
  test::LoopbackPort listener = test::listen_on_loopback();
  fs::create_directories(data_dir());
  ASSERT_TRUE(write_private_file(data_dir() / kMarkerFile, ""));
  ASSERT_TRUE(
      write_private_file(data_dir() / kHelperFile, info_json({listener.port, "t", static_cast<uint32_t>(::getpid())})));
  // Reads the whole request, answers a header and the first byte of a
  // longer body, and closes.
  std::thread server([listening = listener.fd.get()] {
    int fd = ::accept(listening, nullptr, nullptr);
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    for (;;) {
      const size_t end = request.find("\r\n\r\n");
      const size_t length_at = request.find("Content-Length: ");
      if (end != std::string::npos && length_at != std::string::npos &&
          request.size() >= end + 4 + std::stoul(request.substr(length_at + 16)))
        break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
    (void)!::write(fd, answer.data(), answer.size());
    ::close(fd);
  });
  auto answer = secret_cli_request(Json{{"cmd", "list"}}, "secret list");
  server.join();
  std::error_code ec;
  fs::remove(data_dir() / kHelperFile, ec);
  fs::remove(data_dir() / kMarkerFile, ec);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(),
            "Reading the answer from Fennowick failed: the answer broke off before its end, or is not HTTP.");
}

// The user's link to this executable asks for the terminal client: the
// launch turns terminal access on as the switch in the window would. A link
// that reaches anything else, or this file by another spelling, does not.
TEST(HelperServer, LaunchTurnsAccessOnWhenTheClientLinkReachesThisExecutable) {
  App& app = fw::test::headless_app();
  fs::create_directories(data_dir());
  const fs::path marker = data_dir() / kMarkerFile;
  const fs::path link = fw::test::home() / ".local/bin/fennowick";
  fs::create_directories(link.parent_path());
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  auto reset = [&] {
    std::error_code ec;
    fs::remove(link, ec);
    fs::remove(marker, ec);
  };
  struct Case {
    const char* what;
    std::optional<fs::path> target;
    bool on;
  } cases[] = {
      {"no link", std::nullopt, false},
      {"a link to another program", "/bin/true", false},
      {"a dangling link", "/nowhere/fennowick", false},
      {"this executable by a relative path", fs::relative(exe, link.parent_path()), false},
      {"this executable", exe, true},
  };
  for (const auto& c : cases) {
    reset();
    if (c.target) fs::create_symlink(*c.target, link);
    ASSERT_TRUE(secret_helper_start(app)) << c.what;
    EXPECT_EQ(access().running(), c.on) << c.what;
    EXPECT_EQ(fs::exists(marker), c.on) << c.what;
  }
  struct stat st {};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  auto info = read_helper_file(data_dir());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, static_cast<uint32_t>(::getpid()));
  access().stop();
  reset();
}

TEST(HelperHttp, HeaderChecks) {
  struct Case {
    const char* host;
    bool ok;
  } hosts[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:4000", true},
      {"localhost:4000", true},
      {"LocalHost", true},
      {"[::1]:4000", true},
      {"127.0.0.1:4001", false},
      {"127.0.0.1:", false},
      {"evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.", false},
      {"[::1]", true},
      {"[evil]", false},
      {"[evil]:4000", false},
      {"[::2]:4000", false},
      {"[]", false},
      {"[::1]:4001", false},
      {"[::1]x", false},
      {"[::1", false},
      {"", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(loopback_host_allowed(std::string_view(c.host), 4000), c.ok) << c.host;
  EXPECT_FALSE(loopback_host_allowed(std::nullopt, 4000));
  EXPECT_TRUE(loopback_origin_allowed(std::nullopt, 4000));
  EXPECT_TRUE(loopback_origin_allowed("http://127.0.0.1:4000", 4000));
  EXPECT_FALSE(loopback_origin_allowed("https://127.0.0.1:4000", 4000));
  EXPECT_FALSE(loopback_origin_allowed("http://evil.example", 4000));
  EXPECT_FALSE(loopback_origin_allowed("null", 4000));
  EXPECT_TRUE(loopback_origin_allowed("http://[::1]:4000", 4000));
  EXPECT_FALSE(loopback_origin_allowed("http://[evil]:4000", 4000));
}

}  // namespace
}  // namespace fw::vault
