// The terminal client as a person meets it: the `fennowick` link run under a
// pseudo-terminal (or with pipes, as another program runs it) against a
// running back end whose window is a script. The back end is the real
// start-up path in its own process, so launch, SIGTERM and the handshake
// file are the application's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "app/paths.hpp"
#include "process_util.hpp"
#include "support/test_support.hpp"
#include "vault/helper_files.hpp"

namespace fw::vault::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The tests never reach the user's own keyring: without a session bus the
// key goes to a key file in the isolated data folder.
const bool kNoSessionBus = (::unsetenv("DBUS_SESSION_BUS_ADDRESS"), true);

fs::path data_dir() { return *paths::data_dir(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The back end's executable as the system names the running file.
fs::path backend_exe() { return fs::canonical(VAULT_BACKEND_PATH); }

// A back end with a scripted window, and the `fennowick` link to it (to
// `link_target` when given).
class Backend {
 public:
  explicit Backend(const Json& script, bool access_on = true, std::optional<fs::path> link_target = std::nullopt) {
    dir_ = fw::test::fresh_dir("backend");
    script_ = dir_ / "script.json";
    log_ = dir_ / "window.jsonl";
    set_script(script);
    fs::create_directories(data_dir());
    if (access_on) {
      EXPECT_TRUE(write_private_file(data_dir() / kMarkerFile, ""));
    } else {
      // Earlier tests share the data folder: start from access off.
      std::error_code ec;
      fs::remove(data_dir() / kMarkerFile, ec);
      fs::remove(data_dir() / kHelperFile, ec);
    }
    link_ = fw::test::home() / ".local/bin/fennowick";
    fs::create_directories(link_.parent_path());
    std::error_code ec;
    fs::remove(link_, ec);
    fs::create_symlink(link_target.value_or(backend_exe()), link_);
    pid_ = spawn_background({VAULT_BACKEND_PATH}, dir_ / "backend.out",
                            {{"FW_TEST_WINDOW_SCRIPT", script_.string()}, {"FW_TEST_WINDOW_LOG", log_.string()}});
  }
  ~Backend() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_for(pid_, fw::test::kWaitDeadline);
    }
  }

  // Waits until the server of this back end published its handshake file.
  std::optional<Info> wait_until_listening() {
    for (auto until = std::chrono::steady_clock::now() + fw::test::kWaitDeadline;
         std::chrono::steady_clock::now() < until;) {
      if (auto info = read_helper_file(data_dir()); info && info->pid == static_cast<uint32_t>(pid_)) return info;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the back end did not start terminal access: " << read_file(dir_ / "backend.out");
    return std::nullopt;
  }

  void set_script(const Json& script) { std::ofstream(script_) << script.dump(); }

  std::vector<Json> exchanges() const {
    std::vector<Json> out;
    std::istringstream lines(read_file(log_));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> exchanges_of(const std::string& kind) const {
    std::vector<Json> out;
    for (auto& e : exchanges()) {
      if (e["kind"] == kind) out.push_back(e);
    }
    return out;
  }

  // Runs `fennowick secret WORDS…` through the link.
  std::vector<std::string> client(std::vector<std::string> words) const {
    words.insert(words.begin(), {link_.string(), "secret"});
    return words;
  }

  int terminate() {
    ::kill(pid_, SIGTERM);
    int code = wait_for(pid_, fw::test::kWaitDeadline);
    pid_ = -1;
    return code;
  }

  pid_t pid() const { return pid_; }
  const fs::path& link() const { return link_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_, script_, log_, link_;
  pid_t pid_ = -1;
};

Json answer(Json value) { return Json{{"value", std::move(value)}}; }

TEST(TerminalClient, ListAndGetThroughTheLinkUnderATerminal) {
  Json secrets = Json::parse(R"({"secrets": [{"path": "/db", "fields": [
      {"field": "password", "kind": "Secret"}, {"field": null, "kind": "Text"}]}], "count": 1, "note": "n"})");
  Backend backend(Json{{"ops",
                        {{"secret_list", answer(secrets)},
                         {"terminal_render", answer({{"text", "s3cr3t"}, {"paths", {"/db"}}, {"mask", {"s3cr3t"}}})}}},
                       // Well past the client's notice time, so a loaded machine cannot
                       // let the answer arrive first.
                       {"delay_ms", {{"secret_list", 1200}, {"terminal_render", 2500}}}});
  ASSERT_TRUE(backend.wait_until_listening());

  Finished list = run_in_terminal(backend.client({"list"}));
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_EQ(list.output,
            "/db\n  password" + std::string(24, ' ') + " Secret\n  (whole value)" + std::string(19, ' ') + " Text\n");

  Finished json = run_in_terminal(backend.client({"list", "/db", "--query", "--json", "--json"}));
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_TRUE(json.output.starts_with("{\n  \"count\": 1,\n  \"note\": \"n\",\n  \"secrets\": [\n")) << json.output;

  Finished get = run_in_terminal(backend.client({"get", "/db#password"}));
  EXPECT_EQ(get.exit_code, 0) << get.output;
  // A slow answer tells the user once where to look; list never does.
  EXPECT_EQ(get.output,
            "fennowick: waiting for your approval in the Fennowick window (up to 2 minutes)\u2026\ns3cr3t\n");

  auto calls = backend.exchanges_of("call");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["op"], "secret_list");
  EXPECT_EQ(calls[0]["args"], Json::parse(R"({"folder": null, "query": null})"));
  EXPECT_EQ(calls[1]["args"], Json::parse(R"({"folder": "/db", "query": "--json"})"));
  EXPECT_EQ(calls[2]["op"], "terminal_render");
  EXPECT_EQ(calls[2]["args"]["text"], "{{secret:/db#password}}");
  auto logs = backend.exchanges_of("log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["tool"], "terminal_list");
  EXPECT_EQ(logs[0]["detail"], "Listed names, no values");
  EXPECT_EQ(logs[0]["summary"], "fennowick secret list");
  auto approvals = backend.exchanges_of("approval");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["tool"], "terminal_get");
  const std::string text = approvals[0]["text"];
  EXPECT_TRUE(
      text.starts_with("A command wants these secrets printed in the terminal.\n\n$ fennowick secret get "
                       "/db#password\nFolder: "))
      << text;
  EXPECT_TRUE(text.ends_with("\n\nSecrets: /db")) << text;

  // Into a pipe the value is refused before the window is asked.
  Finished piped = run_piped(backend.client({"get", "/db#password"}));
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(piped.output, "");
  EXPECT_TRUE(piped.error.starts_with("fennowick: get prints a secret only to a terminal.")) << piped.error;
  EXPECT_EQ(backend.exchanges_of("call").size(), 3u);

  // A declined approval reaches the user as the window's sentence.
  backend.set_script(
      {{"ops", {{"terminal_render", answer({{"text", "s3cr3t"}, {"paths", {"/db"}}})}}}, {"approval", "decline"}});
  Finished declined = run_in_terminal(backend.client({"get", "/db#password"}));
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_EQ(declined.output, "fennowick: Declined in Fennowick; nothing was run.\n");
}

TEST(TerminalClient, ShowPrintsShownValuesAndHidesTheRest) {
  Json secret = Json::parse(R"({"path": "/db", "reference": "{{secret:/db}}", "fields": [
      {"field": "user", "kind": "Text", "value": "admin"}, {"field": "password", "kind": "Secret"}],
      "note": "Secret values stay in Fennowick."})");
  Backend backend(Json{{"ops", {{"secret_read", answer(secret)}}}});
  ASSERT_TRUE(backend.wait_until_listening());
  Finished show = run_in_terminal(backend.client({"show", "{{secret:/db#user}}"}));
  EXPECT_EQ(show.exit_code, 0) << show.output;
  EXPECT_EQ(show.output, "/db\n  user" + std::string(28, ' ') + " Text    admin\n  password" + std::string(24, ' ') +
                             " Secret  \u2022\u2022\u2022\u2022\n\nSecret values stay in Fennowick.\n");
  EXPECT_EQ(backend.exchanges_of("call").at(0)["args"],
            Json::parse(R"({"path": "/db", "list_command": "fennowick secret list"})"));
}

TEST(TerminalClient, RunMasksSecretValuesThatArriveSplitAcrossWrites) {
  Backend backend(
      Json{{"ops",
            {{"terminal_env", answer({{"env", Json::parse(R"([["DB_PASSWORD", "s3cr3t-value"], ["MODE", "test"]])")},
                                      {"paths", {"/db"}},
                                      {"mask", {"s3cr3t-value"}},
                                      {"problems", Json::array()}})}}}});
  ASSERT_TRUE(backend.wait_until_listening());
  // The value is written in two pieces with a pause between them, on both
  // streams; the program ends with its own code.
  const std::string script =
      "printf '%s' \"${DB_PASSWORD%value}\"; sleep 0.3; printf 'value and %s (%s)\\n' \"$DB_PASSWORD\" \"$MODE\"; "
      "printf 's3cr' >&2; sleep 0.3; printf '3t-value\\n' >&2; exit 3";
  Finished run = run_in_terminal(backend.client({"run", "--env", "MODE=dev", "--", "/bin/sh", "-c", script}));
  EXPECT_EQ(run.exit_code, 3) << run.output;
  EXPECT_NE(run.output.find("[secret] and [secret] (test)\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[secret]\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("s3cr"), std::string::npos) << run.output;

  auto calls = backend.exchanges_of("call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["op"], "terminal_env");
  EXPECT_EQ(calls[0]["args"]["pairs"], Json::parse(R"([["MODE", "dev"]])"));
  auto approvals = backend.exchanges_of("approval");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["tool"], "terminal_run");
  EXPECT_EQ(approvals[0]["summary"], "/bin/sh -c " + script);
  EXPECT_EQ(approvals[0]["offers"][0]["choice"], "Auto-approve /db");
  EXPECT_EQ(approvals[0]["grant_keys"], Json::parse(R"([["run|any|/db", "run|all"]])"));

  // --no-mask hands the terminal to the program itself.
  Finished bare = run_in_terminal(
      backend.client({"run", "--no-mask", "--", "/bin/sh", "-c", "test -t 1 && echo \"tty $DB_PASSWORD\""}));
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.output, "tty s3cr3t-value\n");
  // The window hears that the values go out unmasked, and asks without an
  // offer to approve for a while.
  calls = backend.exchanges_of("call");
  ASSERT_EQ(calls.size(), 2u);
  approvals = backend.exchanges_of("approval");
  ASSERT_EQ(approvals.size(), 2u);
  EXPECT_TRUE(approvals[1]["text"].get<std::string>().starts_with(
      "A command wants these secrets as environment variables, with masking off (--no-mask)"))
      << approvals[1]["text"];
  EXPECT_EQ(approvals[1]["offers"], Json::array());
  EXPECT_EQ(approvals[1]["grant_keys"], Json::array());
}

TEST(TerminalClient, InjectFillsTemplatesIntoPrivateFilesOrTheTerminal) {
  Backend backend(Json{{"ops", {{"terminal_render", answer({{"text", "DB=s3cr3t\n"}, {"paths", {"/db"}}})}}}});
  ASSERT_TRUE(backend.wait_until_listening());
  const fs::path dir = backend.dir();
  std::ofstream(dir / "app.tmpl") << "DB={{secret:/db#password}}\n";
  const std::string out = (dir / "app.env").string();

  Finished to_file = run_in_terminal(backend.client({"inject", "-i", (dir / "app.tmpl").string(), "-o", out}));
  EXPECT_EQ(to_file.exit_code, 0) << to_file.output;
  EXPECT_EQ(to_file.output, "Wrote " + out + " (readable by you only)\n");
  EXPECT_EQ(read_file(out), "DB=s3cr3t\n");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto calls = backend.exchanges_of("call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"]["text"], "DB={{secret:/db#password}}\n");
  auto approvals = backend.exchanges_of("approval");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_TRUE(approvals[0]["text"].get<std::string>().starts_with("A command wants these secrets written to " + out));

  // The file exists now: replacing it needs --force; the window is not asked.
  Finished again = run_in_terminal(backend.client({"inject", "-i", (dir / "app.tmpl").string(), "-o", out}));
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.output, "fennowick: " + out + " exists; add --force to replace it.\n");
  EXPECT_EQ(backend.exchanges_of("call").size(), 1u);

  // To the terminal: the text exactly, no line feed added.
  Finished printed = run_in_terminal(backend.client({"inject", "-i", (dir / "app.tmpl").string()}));
  EXPECT_EQ(printed.exit_code, 0);
  EXPECT_EQ(printed.output, "DB=s3cr3t\n");

  // Into a pipe only with --allow-pipe; the template comes from stdin.
  Finished refused = run_piped(backend.client({"inject"}), "X={{secret:/db#password}}");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.error.starts_with("fennowick: inject without -o prints the filled-in text")) << refused.error;
  Finished allowed = run_piped(backend.client({"inject", "--allow-pipe"}), "X={{secret:/db#password}}");
  EXPECT_EQ(allowed.exit_code, 0) << allowed.error;
  EXPECT_EQ(allowed.output, "DB=s3cr3t\n");
  EXPECT_EQ(backend.exchanges_of("call").back()["args"]["text"], "X={{secret:/db#password}}");
}

TEST(TerminalClient, SetReadsTheValueFromStandardInputAfterApproval) {
  Backend backend(Json{{"ops", {{"secret_ask", answer({{"saved", true}, {"reference", "{{secret:/db#token}}"}})}}}});
  ASSERT_TRUE(backend.wait_until_listening());
  Finished set = run_piped(backend.client({"set", "/db#token", "--stdin", "--reason", "deploy"}), "abc \r\n\n");
  EXPECT_EQ(set.exit_code, 0) << set.error;
  EXPECT_EQ(set.output, "Saved as {{secret:/db#token}}\n");
  auto calls = backend.exchanges_of("call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], Json::parse(R"({"path": "/db", "field": "token", "ref": "/db#token",
      "reason": "deploy", "text": false, "fieldExample": "reference", "value": "abc "})"));
  EXPECT_EQ(backend.exchanges_of("approval").at(0)["tool"], "terminal_set");
}

TEST(TerminalClient, WrongTokenAndForeignHostsAreRefused) {
  Backend backend(Json{{"ops", {{"secret_list", answer({{"secrets", Json::array()}})}}}});
  auto info = backend.wait_until_listening();
  ASSERT_TRUE(info);
  const std::string body = R"({"cmd":"list"})";
  auto request = [&](const std::string& host, const std::string& auth, const std::string& extra = "") {
    return "POST /v1 HTTP/1.1\r\nHost: " + host + "\r\n" + (auth.empty() ? "" : "Authorization: " + auth + "\r\n") +
           extra + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string host = "127.0.0.1:" + std::to_string(info->port);
  const std::string bearer = "Bearer " + info->token;
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"right token", request(host, bearer), 200},
      {"no token", request(host, ""), 401},
      {"wrong token", request(host, "Bearer " + std::string(info->token.size(), 'A')), 401},
      {"token with one more byte", request(host, bearer + "x"), 401},
      {"scheme in lower case", request(host, "bearer " + info->token), 401},
      {"foreign host", request("evil.example:" + std::to_string(info->port), bearer), 403},
      {"loopback name on another port", request("localhost:1", bearer), 403},
      {"foreign origin", request(host, bearer, "Origin: http://evil.example\r\n"), 403},
      {"opaque origin", request(host, bearer, "Origin: null\r\n"), 403},
      {"loopback origin",
       request("localhost:" + std::to_string(info->port), bearer,
               "Origin: http://localhost:" + std::to_string(info->port) + "\r\n"),
       200},
  };
  for (const auto& c : cases) {
    std::string got = http_exchange(info->port, c.request);
    EXPECT_EQ(http_status(got), c.status) << c.what << ": " << got;
    if (c.status == 401) {
      EXPECT_EQ(http_body(got), R"({"error":"Wrong token."})") << c.what;
    }
  }
  // Only the two accepted requests reached the window.
  EXPECT_EQ(backend.exchanges_of("call").size(), 2u);

  // The client reports the server's refusal as its sentence.
  Info forged = *info;
  forged.token = std::string(info->token.size(), 'B');
  ASSERT_TRUE(write_private_file(data_dir() / kHelperFile, info_json(forged)));
  Finished wrong = run_in_terminal(backend.client({"list"}));
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.output, "fennowick: Wrong token.\n");
}

TEST(TerminalClient, SigtermRemovesTheHandshakeFileThisProcessWrote) {
  Backend backend(Json::object());
  auto info = backend.wait_until_listening();
  ASSERT_TRUE(info);
  struct stat st {};
  ASSERT_EQ(::stat((data_dir() / kHelperFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(backend.terminate(), 0);
  EXPECT_FALSE(fs::exists(data_dir() / kHelperFile));
  EXPECT_TRUE(fs::exists(data_dir() / kMarkerFile)) << "the marker stays for the next launch";

  // The next run of the client finds the application gone.
  Finished gone = run_piped({backend.link().string(), "secret", "list"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.error, "fennowick: Fennowick is not running: open it, then try again.\n");
}

TEST(TerminalClient, SigtermLeavesAHandshakeFileOfAnotherInstance) {
  Backend backend(Json::object());
  auto info = backend.wait_until_listening();
  ASSERT_TRUE(info);
  Info other = *info;
  other.pid = static_cast<uint32_t>(backend.pid()) + 100000;
  ASSERT_TRUE(write_private_file(data_dir() / kHelperFile, info_json(other)));
  EXPECT_EQ(backend.terminate(), 0);
  EXPECT_EQ(read_helper_file(data_dir()), other);
}

// A release build forbids other processes of the user to trace it or read
// its memory, and writes no core dump: the kernel then gives the files of
// /proc/<pid> to root. Debug and sanitizer builds stay open to debuggers.
TEST(TerminalClient, ReleaseBuildsCannotBeReadOrDumped) {
  Backend backend(Json::object());
  ASSERT_TRUE(backend.wait_until_listening());
  const std::string proc = "/proc/" + std::to_string(backend.pid());
  // No core file of any size.
  std::string core_limit;
  std::ifstream limits(proc + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max core file size")) core_limit = line;
  std::istringstream fields(core_limit.substr(std::string_view("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  struct stat st {};
  ASSERT_EQ(::stat((proc + "/mem").c_str(), &st), 0);
  if (FENNOWICK_TEST_FORBIDS_DUMPS) {
    EXPECT_EQ(soft, "0") << core_limit;
    EXPECT_EQ(hard, "0") << core_limit;
    // Root owns the files of a process that may not be dumped (visible
    // when the tests do not run as root themselves).
    if (::getuid() != 0) {
      EXPECT_NE(st.st_uid, ::getuid());
    }
  } else {
    EXPECT_EQ(st.st_uid, ::getuid());
  }
}

TEST(TerminalClient, LaunchLeavesTerminalAccessOffWithoutTheSwitchOrTheLink) {
  // The link reaches the back end only by another spelling, and the user
  // never turned access on: nothing listens, and nothing turns it on
  // behind the user's back. The start-up step removes a leftover temporary
  // handshake file before it looks for the switch and the link: once that
  // file is gone the decision is made.
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / kHelperTemp) << "half";
  const fs::path link_folder = fw::test::home() / ".local/bin";
  fs::create_directories(link_folder);
  Backend backend(Json::object(), /*access_on=*/false, fs::relative(backend_exe(), link_folder));
  fw::test::wait_until([] { return !fs::exists(data_dir() / kHelperTemp); }, "the start-up of terminal access");
  EXPECT_FALSE(fs::exists(data_dir() / kHelperFile));
  EXPECT_FALSE(fs::exists(data_dir() / kMarkerFile));
  Finished off = run_piped({backend.link().string(), "secret", "list"});
  EXPECT_EQ(off.exit_code, 1);
  EXPECT_EQ(off.error, "fennowick: Terminal access is off: turn it on in Fennowick, Secret Vault \u25b8 CLI.\n");
}

TEST(TerminalClient, LaunchWithTheLinkInPlaceTurnsTerminalAccessOn) {
  // No page of the window turns access on: the user makes the link
  // ~/.local/bin/fennowick to the program and starts it.
  Json secrets = Json::parse(R"({"secrets": [{"path": "/db", "fields": [{"field": "pw", "kind": "Secret"}]}]})");
  Backend backend(Json{{"ops", {{"secret_list", answer(secrets)}}}}, /*access_on=*/false);
  ASSERT_TRUE(backend.wait_until_listening());
  struct stat st {};
  ASSERT_EQ(::stat((data_dir() / kMarkerFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Finished list = run_piped({backend.link().string(), "secret", "list"});
  EXPECT_EQ(list.exit_code, 0) << list.error;
  EXPECT_EQ(list.output, "/db\n  pw" + std::string(30, ' ') + " Secret\n");

  // Access stays on for the next launch, as the window's switch leaves it.
  EXPECT_EQ(backend.terminate(), 0);
  EXPECT_TRUE(fs::exists(data_dir() / kMarkerFile));
}

TEST(TerminalClient, AStaleHandshakeFileIsRemovedByTheClient) {
  fs::create_directories(data_dir());
  ASSERT_TRUE(write_private_file(data_dir() / kMarkerFile, ""));
  // A port that takes no connection: bind one, read it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  ASSERT_TRUE(write_private_file(data_dir() / kHelperFile,
                                 info_json({ntohs(addr.sin_port), "token", static_cast<uint32_t>(::getpid())})));
  const std::vector<std::string> list = {VAULT_BACKEND_PATH, "secret", "list"};
  Finished first = run_piped(list);
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.error, "fennowick: Fennowick is not running (or was restarted): open it, then try again.\n");
  EXPECT_FALSE(fs::exists(data_dir() / kHelperFile));
  Finished second = run_piped(list);
  EXPECT_EQ(second.error, "fennowick: Fennowick is not running: open it, then try again.\n");
  Finished homeless = run_piped(list, "", {{"HOME", std::nullopt}});
  EXPECT_EQ(homeless.error, "fennowick: Cannot find the Fennowick data folder.\n");
}

TEST(TerminalClient, HelpAndUnknownWordsUnderBothNames) {
  const fs::path link = fw::test::home() / "bin/fennowick";
  fs::create_directories(link.parent_path());
  fs::create_symlink(VAULT_BACKEND_PATH, link);
  struct Case {
    std::vector<std::string> argv;
    int code;
    bool help_on_stdout;
    std::string error_start;
  } cases[] = {
      {{link.string()}, 0, true, ""},
      {{link.string(), "--help"}, 0, true, ""},
      {{link.string(), "status"},
       2,
       false,
       "fennowick: unknown command status. Commands are under `fennowick secret`.\n\n"},
      {{VAULT_BACKEND_PATH, "secret"}, 0, true, ""},
      {{VAULT_BACKEND_PATH, "secret", "help"}, 0, true, ""},
      {{VAULT_BACKEND_PATH, "secret", "lst"}, 1, false, "fennowick: unknown command lst.\n\nfennowick secret \u2014"},
      {{VAULT_BACKEND_PATH, "secret", "show"},
       1,
       false,
       "fennowick: show needs a path, e.g. fennowick secret show /db\n"},
      {{VAULT_BACKEND_PATH, "secret", "run", "--env", "A", "--", "true"},
       1,
       false,
       "fennowick: --env A: write NAME=VALUE\n"},
      {{VAULT_BACKEND_PATH, "secret", "rm", "db#password"},
       1,
       false,
       "fennowick: db#password: a secret is written /path or /path#field (or op://, vault:, ${a.b.KEY}).\n"},
  };
  for (const auto& c : cases) {
    Finished f = run_piped(c.argv);
    EXPECT_EQ(f.exit_code, c.code) << c.argv.back();
    if (c.help_on_stdout) {
      EXPECT_TRUE(f.output.starts_with("fennowick secret \u2014 the Fennowick Secret Vault in a terminal"));
      EXPECT_TRUE(f.output.ends_with("import every time.\n"));
    } else {
      EXPECT_TRUE(f.error.starts_with(c.error_start)) << f.error;
    }
  }
}

}  // namespace
}  // namespace fw::vault::test
