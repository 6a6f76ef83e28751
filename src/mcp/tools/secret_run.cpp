/*
 * Runs one program with secrets in its environment once the user has approved it, and answers its
 * exit code and masked output as JSON. secret_run_body leads the call: it checks the arguments,
 * has the references resolved through the window, asks for approval with the paths that came back,
 * and only then hands everything to run_secret_program. That function spawns the child, lets two
 * detached threads pump its pipes through the mask into capture buffers, and polls for the exit or
 * the deadline. The buffers and the gate are shared, so a reader that outlasts the call still owns
 * what it writes to.
 */
#include "mcp/tools/secret_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/json_reader.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/secret_memory.hpp"
#include "base/utf8.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/params/secret_args.hpp"
#include "mcp/redact.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "nettools/kubectl.hpp"
#include "vault/masking.hpp"
#include "vault/terminal_request.hpp"
#include "vault/text.hpp"

namespace fw::mcp {

using nlohmann::ordered_json;

namespace {

// Bounds only the resolving of references; the program's own time limit starts after it has been
// spawned.
constexpr std::chrono::seconds kResolveLimit{30};
constexpr uint64_t kDefaultTimeout = 120;
// A longer request is lowered to this, not refused.
constexpr uint64_t kMaxTimeout = 600;
// Counted for stdout and stderr separately. It must stay twice kEndChars, since the kept head and
// tail make up this number and the count of cut characters is worked out from it.
constexpr size_t kKeptChars = 12000;
constexpr size_t kEndChars = 6000;
constexpr size_t kQuotedEntryChars = 40;

constexpr std::string_view kNoSecretInArgs =
    "A secret goes in `env`, never in the program or its arguments, where any process can read it. Write "
    "NAME={{secret:/path#field}} and use the variable.";
constexpr std::string_view kNoSecretUsed =
    "None of `env` uses a secret. Write NAME={{secret:/path#field}}: secret_run runs programs that need a secret, it "
    "is not a general way to run commands.";

// Looks for the opening marks only, so a reference that is never closed counts too.
bool holds_reference(std::string_view text) {
  return text.find("{{secret:") != std::string_view::npos || text.find("{{vault:") != std::string_view::npos;
}

// ASCII only, whatever the locale: `_A1` passes, while `1A`, `A-B` and an empty name do not.
bool is_variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Names that decide which program runs or what it loads.
bool changes_program(std::string_view name) {
  // Compared in upper case, so `path` and `Ld_Preload` are refused as well.
  const std::string upper = ascii_upper(name);
  return upper == "PATH" || upper.starts_with("LD_") || upper.starts_with("DYLD_");
}

void wipe_json(ordered_json& value) { json::wipe_strings(value); }

// Wipes the window's answer (resolved values and mask texts) and the
// copies taken of it when the call ends, however it ends.
struct ResolvedValues {
  ordered_json answer;
  EnvPairs env;
  std::vector<std::string> mask;
  ResolvedValues() = default;
  // Not copyable, so passing the struct around cannot leave a second set of values behind.
  ResolvedValues(const ResolvedValues&) = delete;
  ResolvedValues& operator=(const ResolvedValues&) = delete;
  ~ResolvedValues() {
    wipe_json(answer);
    // Once env and mask have been moved into a SecretProgram these loops find nothing, and
    // run_secret_program does the wiping. They matter when the call ends before that.
    for (auto& [name, value] : env) wipe(value);
    for (auto& text : mask) wipe(text);
  }
};

// An answer that is no object, a missing key or a value that is no array gives an empty list, and
// elements that are not strings are skipped, so callers need only test for empty.
std::vector<std::string> text_elements(const ordered_json& answer, const char* key) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view with) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += with;
    out += items[i];
  }
  return out;
}

// The two offers of a secret_run approval and the keys that let it pass.
void secret_run_offers(const std::vector<std::string>& paths, std::vector<ApprovalOffer>& offers,
                       std::vector<std::vector<std::string>>& key_groups) {
  const std::string listed = joined(paths, ", ");
  ApprovalOffer these;
  these.key = "secret_run|any|" + listed;
  these.choice = paths.size() == 1 ? "Auto-approve " + paths[0] : "Auto-approve these secrets";
  these.label = "AI clients run any command with " + listed;
  // One key for each path, spelled exactly as in key_groups below; the two must change together or
  // the offer no longer matches.
  for (const auto& path : paths) these.keys.push_back("secret_run|any|" + path);
  these.subject = listed;
  these.short_label = paths.size() == 1 ? "AI clients run any command with this secret"
                                        : "AI clients run any command with these secrets";
  these.wide = false;
  ApprovalOffer all;
  all.key = "secret_run|all";
  all.choice = "Auto-approve ALL secrets";
  all.label = "AI clients run any command with any secret";
  all.keys = {"secret_run|all"};
  all.subject = "ALL secrets";
  all.short_label = "AI clients run any command with any secret";
  all.wide = true;
  offers = {std::move(these), std::move(all)};
  key_groups.clear();
  // Each path gets a group of its own key and the key for all secrets. Paths /a and /b give
  // {secret_run|any|/a, secret_run|all} and {secret_run|any|/b, secret_run|all}.
  for (const auto& path : paths) key_groups.push_back({"secret_run|any|" + path, "secret_run|all"});
}

// ---- running ----------------------------------------------------------------

// The file a bare program name stands for: the first executable regular
// file of that name in the absolute search folders, in their order. A name
// with a slash is used as it is (relative to the working folder).
std::string resolve_program(const std::string& program, const std::string& path_list) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view rest = path_list;
  for (;;) {
    size_t colon = rest.find(':');
    // Without a colon the count is npos, which takes the whole rest as the last folder.
    std::string dir(rest.substr(0, colon));
    // Only absolute folders: an empty or relative entry would make the
    // program depend on whatever folder the application runs in.
    if (dir.starts_with('/')) {
      std::string candidate = dir + "/" + program;
      struct stat st {};
      // stat follows links, so a link to a program counts. The regular file test keeps out
      // folders, which often carry the execute bit too.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Empty means not found; the caller reports it as ENOENT.
  return {};
}

// The readers of one run: each marks itself done; the runner waits for both
// for a while and then leaves them to finish on their own.
struct ReaderGate {
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by `mutex`. It is raised before a reader starts and lowered when the reader ends, so
  // zero means that no reader is at work.
  int running = 0;
};

}  // namespace

// Checks the form of the request without resolving anything: the values in the pairs it returns
// are still the references as written. An entry such as A=b, with no reference, passes here and is
// left to secret_run_body.
Result<EnvPairs> check_secret_env(std::string_view program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env) {
  if (trim_unicode_white_space(program).empty()) return fail("Name the program to run.");
  if (holds_reference(program) || std::any_of(args.begin(), args.end(), holds_reference))
    return fail(std::string(kNoSecretInArgs));
  if (env.empty())
    return fail(
        "`env` is empty: secret_run runs programs that need a secret, it is not a general way to run "
        "commands.");
  EnvPairs pairs;
  for (const auto& entry : env) {
    // Splits at the first equals sign, so A=x=y gives the name A and the value x=y. An entry that
    // starts with the sign has an empty name, which is_variable_name refuses.
    size_t eq = entry.find('=');
    if (eq == std::string::npos)
      return fail("Write NAME={{secret:/path#field}}, not " + debug_quote(first_utf8_chars(entry, kQuotedEntryChars)) +
                  ".");
    std::string name = entry.substr(0, eq);
    if (!is_variable_name(name)) return fail(debug_quote(name) + " is not a variable name.");
    if (changes_program(name)) return fail(name + " cannot be set: it would change which program runs.");
    pairs.emplace_back(std::move(name), entry.substr(eq + 1));
  }
  // The limit is measured on the same escaped line the approval shows, so quoting added by the
  // escape counts towards it.
  const std::string line = secret_run_command(program, args, env);
  const size_t chars = utf8_char_count(line);
  if (chars > kCommandCharLimit)
    return fail("That command is " + std::to_string(chars) + " characters; the limit is " +
                std::to_string(kCommandCharLimit) + ", so all of it can be read before approving.");
  return pairs;
}

// Builds the line people read, not one that is run: the program is spawned from its argument list
// without a shell. Callers pass `env` as written, so the line shows references and not values.
std::string secret_run_command(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  std::vector<std::string> words;
  for (const auto& entry : env) words.push_back(vault::shell_escape(entry));
  words.push_back(vault::shell_escape(program));
  for (const auto& arg : args) words.push_back(vault::shell_escape(arg));
  return joined(words, " ");
}

// Decodes the bytes first, then counts characters. A text of 15,000 characters keeps its first
// 6,000 and last 6,000, with a note between them that 3,000 were cut.
std::pair<std::string, bool> cut_middle(std::string_view bytes, bool truncated) {
  std::string text = utf8_lossy(bytes);
  const size_t chars = utf8_char_count(text);
  // A short text can still be incomplete, so the capture's own flag is passed on.
  if (chars <= kKeptChars) return {std::move(text), truncated};
  std::string_view head = first_utf8_chars(text, kEndChars);
  // The last 6,000 characters begin after the first (chars - 6,000).
  std::string_view tail = std::string_view(text).substr(first_utf8_chars(text, chars - kEndChars).size());
  std::string out(head);
  out += "\n\u2026 (" + std::to_string(chars - kKeptChars) + " characters cut) \u2026\n";
  out += tail;
  return {std::move(out), true};
}

// Fails only when the run cannot be started or watched; a non-zero exit or a timeout is a result.
// The order is: find the file, open the pipes, spawn, close our write ends, start the readers,
// wait for the exit, give the readers their grace, then collect the text.
Result<SecretRunResult> run_secret_program(SecretProgram spec) {
  // The values (environment and mask list) are wiped however the run ends.
  struct Wiped {
    SecretProgram& spec;
    ~Wiped() {
      for (auto& [name, value] : spec.env) wipe(value);
      for (auto& text : spec.mask) wipe(text);
    }
  } wiped{spec};
  const std::string cannot_start = "Cannot start " + spec.program + ": ";
  std::string path_list;
  // Without a given list, our own PATH serves to find the program. Only a given list is also added
  // to the child's variables below.
  if (spec.search_path) {
    path_list = *spec.search_path;
  } else if (const char* own = std::getenv("PATH")) {
    path_list = own;
  } else {
    path_list = "/usr/bin:/bin";
  }
  // Looked up here because posix_spawn, unlike posix_spawnp, does not search for the file.
  const std::string file = resolve_program(spec.program, path_list);
  if (file.empty()) return fail(cannot_start + errno_text(ENOENT));

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of children that other threads may start meanwhile. The
  // child's stdout and stderr are duplicates, which do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(cannot_start + errno_text());
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(cannot_start + errno_text());
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  std::vector<std::string> argv_text;
  // The child sees the name as the caller wrote it as argv[0], while the spawn itself uses the
  // resolved file.
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  EnvPairs pairs = spec.env;
  if (spec.search_path) pairs.emplace_back("PATH", *spec.search_path);
  std::vector<std::string> envp_text = vault::child_environment(pairs);
  // child_environment has made its own strings by now, so this copy is no longer needed.
  for (auto& [name, value] : pairs) wipe(value);
  // The pointers borrow from the strings, so argv_text and envp_text must not change until the
  // spawn has returned. The closing null marks the end of the array for exec.
  auto pointers = [](std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = pointers(argv_text);
  auto envp = pointers(envp_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added. The program reads end of file at once from
  // stdin, and the duplicates must be made before the closing step further down, which takes the
  // original pipe ends with it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // Takes effect before the exec, so a program given as ./tool is looked for in this folder.
  posix_spawn_file_actions_addchdir_np(&actions, spec.folder.c_str());
  // Nothing else of ours reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  // Ignored signals and the blocked mask would otherwise pass through exec to the program, which
  // expects neither.
  sigfillset(&defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Zero makes the child leader of a new process group whose id is its pid. That is what lets
  // kill(-pid) reach the children it starts, as long as they stay in the group.
  posix_spawnattr_setpgroup(&attr, 0);
  // The attributes set above are ignored unless their flags are given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Must wait until after the spawn, since envp points into these strings.
  for (auto& entry : envp_text) wipe(entry);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(cannot_start + errno_text(rc));
  // While we hold a write end the pipe never reports end of file, and the readers would not finish
  // even after the program is gone.
  out_write.reset();
  err_write.reset();

  auto out_capture = std::make_shared<vault::CaptureBuffer>();
  auto err_capture = std::make_shared<vault::CaptureBuffer>();
  auto gate = std::make_shared<ReaderGate>();
  // Ends a run that is being given up. The kill comes first so that the blocking wait, which reaps
  // the child, does not last as long as the program would.
  auto kill_group = [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  auto start_reader = [&](Fd& fd, std::shared_ptr<vault::CaptureBuffer> capture) {
    int raw = fd.get();
    {
      std::lock_guard lock(gate->mutex);
      // Counted before the thread exists; otherwise the wait below could see zero while a reader
      // has yet to begin. A failed start takes it back.
      ++gate->running;
    }
    // The reader owns its copy of the mask list, which it wipes.
    const Status started = runtime::start_detached([raw, mask = spec.mask, capture, gate]() mutable {
      vault::pump_masked_output(raw, std::move(mask), vault::capture_into(capture));
      std::lock_guard lock(gate->mutex);
      --gate->running;
      gate->cv.notify_all();
    });
    // Ownership passes only when the thread has started; otherwise the Fd still closes the
    // descriptor.
    if (started) {
      fd.release();  // the reader closes it
      return true;
    }
    std::lock_guard lock(gate->mutex);
    --gate->running;
    return false;
  };
  // When the second start fails, the first reader may already be running. It holds its own share
  // of the buffer and the gate, so returning here does not take them away.
  if (!start_reader(out_read, out_capture) || !start_reader(err_read, err_capture)) {
    kill_group();
    return fail(runtime::thread_refused_text());
  }

  SecretRunResult result;
  // A steady clock, so setting the system time neither shortens nor extends the limit.
  const auto deadline = std::chrono::steady_clock::now() + spec.limit;
  int status = 0;
  for (;;) {
    // Polls without blocking so that the same loop can watch the deadline; an exit is noticed
    // about 25 ms late at worst, plus scheduling.
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) {
      int error = errno;
      kill_group();
      return fail(errno_text(error));
    }
    // Tested before the deadline, so a program that has already ended keeps its exit code even if
    // the time has run out as well.
    if (waited == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  {
    std::unique_lock lock(gate->mutex);
    // The program's own children may hold the pipes open after it has ended, so end of file may
    // not come soon. After the grace the text captured so far is used.
    gate->cv.wait_for(lock, spec.reader_grace, [&] { return gate->running == 0; });
  }
  // Stays empty after a timeout and when a signal ended the program, since neither gives an exit
  // code.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  auto take = [](vault::CaptureBuffer& capture) {
    // A reader left behind after the grace may still be adding to the buffer.
    std::lock_guard lock(capture.mutex);
    return cut_middle(capture.bytes, capture.truncated);
  };
  auto [out_text, out_cut] = take(*out_capture);
  auto [err_text, err_cut] = take(*err_capture);
  result.stdout_text = std::move(out_text);
  result.stderr_text = std::move(err_text);
  result.truncated = out_cut || err_cut;
  return result;
}

// Resolving comes before approval because the approval names the paths found in the window's
// answer. No program starts until approval has been given.
ToolOutcome secret_run_body(McpServer& server, const SecretRunArgs& args) {
  FW_TRY(EnvPairs pairs, check_secret_env(args.program, args.args, args.env));

  std::string folder;
  if (args.cwd) {
    folder = *args.cwd;
  } else {
    auto home = paths::home_dir();
    if (!home) return fail("Name a folder: the home folder is not known.");
    folder = home->string();
  }
  {
    std::error_code ec;
    const std::filesystem::path as_path(folder);
    // A relative path would depend on the folder the application runs in, and ~/work is refused
    // too, as nothing here expands it. The error code form keeps an unreadable path from throwing.
    if (!as_path.is_absolute() || !std::filesystem::is_directory(as_path, ec))
      return fail(folder + " is not a folder on this computer. Give an absolute path.");
  }

  ordered_json request;
  ordered_json pair_list = ordered_json::array();
  for (const auto& [name, value] : pairs) pair_list.push_back(ordered_json::array({name, value}));
  request["pairs"] = std::move(pair_list);
  request["syntax"] = "secret";
  // Declared before the answer arrives, so each return from here on wipes what was received.
  ResolvedValues resolved;
  FW_TRY(resolved.answer, call_in_window(server.app, "terminal_env", request, kResolveLimit));

  const std::vector<std::string> paths = text_elements(resolved.answer, "paths");
  // This stops requests whose entries are all plain values, which check_secret_env lets through.
  if (paths.empty()) return fail(std::string(kNoSecretUsed));

  // Made from the entries as written, so the log and the approval text both carry references.
  const std::string line = secret_run_command(args.program, args.args, args.env);
  // Recorded before the approval is asked for, so a call that is turned down has its command and
  // paths on record too.
  set_call_full(redact_for_log("$ " + line + "\nFolder: " + folder));
  set_call_secrets(paths);
  if (!server.app) return fail("Approval needs the Fennowick window.");

  std::vector<ApprovalOffer> offers;
  std::vector<std::vector<std::string>> key_groups;
  secret_run_offers(paths, offers, key_groups);
  const std::string text =
      "A command wants these secrets as environment variables. The program can read them and do what it likes with "
      "them.\n\n$ " +
      line + "\nFolder: " + folder + "\nSecrets: " + joined(paths, ", ");
  // A failure here returns at once, before the values are taken out of the answer.
  FW_TRY_STATUS(request_approval(*server.app, "secret_run", text, std::move(offers), std::move(key_groups), paths,
                                 std::string_view(line)));

  // Items that are not a pair of strings are skipped.
  if (auto env = resolved.answer.find("env"); env != resolved.answer.end() && env->is_array())
    for (const auto& item : *env)
      if (item.is_array() && item.size() >= 2 && item[0].is_string() && item[1].is_string())
        resolved.env.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  resolved.mask = text_elements(resolved.answer, "mask");

  uint64_t seconds = args.timeout_seconds.value_or(kDefaultTimeout);
  // No value gives 120 seconds, 0 becomes 1 and 5000 becomes 600.
  seconds = std::clamp<uint64_t>(seconds, 1, kMaxTimeout);

  std::optional<std::string> search_path;
  {
    std::vector<std::string> dirs;
    bool usable = true;
    for (const auto& dir : nettools::tool_search_dirs()) {
      if (!dir.is_absolute()) continue;
      std::string text_dir = dir.string();
      // A colon separates folders in PATH, so a folder with one in its name cannot be listed. The
      // whole list is then dropped and run_secret_program falls back to our own PATH.
      if (text_dir.find(':') != std::string::npos) usable = false;
      dirs.push_back(std::move(text_dir));
    }
    if (usable) search_path = joined(dirs, ":");
  }

  SecretProgram program;
  program.program = args.program;
  program.args = args.args;
  program.env = std::move(resolved.env);
  program.folder = folder;
  program.mask = std::move(resolved.mask);
  program.search_path = std::move(search_path);
  program.limit = std::chrono::seconds(seconds);
  // Moves the values along; run_secret_program wipes them when it ends.
  auto run = run_secret_program(std::move(program));
  if (!run) return fail(run.message());

  ordered_json out;
  // Null tells a timeout or a death by signal apart from a real exit code of 0.
  out["exit_code"] = run->exit_code ? ordered_json(*run->exit_code) : ordered_json(nullptr);
  out["timed_out"] = run->timed_out;
  out["stdout"] = std::move(run->stdout_text);
  out["stderr"] = std::move(run->stderr_text);
  out["truncated"] = run->truncated;
  return result_json(out);
}

Status add_secret_run_tool(ToolRouter& catalog) {
  // A schema that cannot be built fails the registration before the tool is added.
  FW_TRY(ordered_json schema, input_schema_for<SecretRunArgs>());
  catalog.add(make_tool<SecretRunArgs>(
      "secret_run",
      "Run a program on the Fennowick user's computer with secrets from the Secret Vault as environment variables, "
      "for when you have no shell of your own: env [\"PGPASSWORD={{secret:/db#password}}\"], program \"psql\", args "
      "[\"-h\", \"db.example.com\", \"-c\", \"select 1\"]. Get the references from secret_list. The user approves "
      "it, once or for a time. No shell, and no stdin, so it cannot prompt. Returns exit code, stdout and stderr "
      "with the secrets' values masked as [secret]: you never see a value. Not for running commands that need no "
      "secret.",
      ToolHints{false, true, std::nullopt, true}, std::move(schema),
      [](const SecretRunArgs& a) {
        // The summary holds the program and its arguments only; the variables are left out.
        std::string summary = a.program + " ";
        for (size_t i = 0; i < a.args.size(); ++i) summary += (i ? " " : "") + a.args[i];
        return summary;
      },
      [](McpServer& server, const SecretRunArgs& a) { return secret_run_body(server, a); }));
  return {};
}

}  // namespace fw::mcp
