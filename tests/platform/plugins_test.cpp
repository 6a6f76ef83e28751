// The plugins through the host, as a page calls them, with desktop services
// that answer from a script: paths, files within their scopes, dialogs that
// widen them, events, the clipboard's checks, the window's answers, logging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "base/secret_memory.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/mcp_state.hpp"
#include "platform/plugins/path_plugin.hpp"
#include "plugin_support.hpp"
#include "support/memory_scan.hpp"
#include "support/test_support.hpp"

namespace fw::plugins {
namespace {

namespace fs = std::filesystem;
using test::call_plugin;
using test::call_plugin_raw;

// Sends named plugin commands with JSON arguments or a raw body through a host, and judges the
// answers together with what the scripted services, the page or the disk hold afterwards. The
// Plugins fixture gives each test a fresh folder, an app, a host and one page labelled main, and
// its call and write_text go through them. Files outside the starting scope open up only through a
// dialog or host->picked(), so that step comes before the read or write, and dialog answers are
// queued before the call that takes them. The path and folder tests call plain functions, and the
// secret test builds its own app, host and page.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PathArithmetic, FollowsPosixPathRules) {
  struct Case {
    std::string got, expected;
  };
  // Normalising works on the text: "/a//b/./c/../d" becomes "/a/b/d". A ".." with nothing before
  // it stays in a relative path and vanishes at the root. A closing slash survives normalising,
  // but dirname and basename ignore it. In path_resolve the last absolute part wins, so "/b"
  // replaces "a" and "/cwd", and "c/.." then cancels out. An extension comes without its dot and
  // from the last one only, and ".bashrc" has none, shown here as "-".
  const Case cases[] = {
      {path_normalize("/a//b/./c/../d"), "/a/b/d"},
      {path_normalize("a/../../b"), "../b"},
      {path_normalize("/../a"), "/a"},
      {path_normalize(""), "."},
      {path_normalize("/a/b/"), "/a/b/"},
      {path_join({"/a", "b", "../c"}), "/a/c"},
      {path_join({"a", "", "b"}), "a/b"},
      {path_resolve({"a", "/b", "c/.."}, "/cwd"), "/b"},
      {path_resolve({"x/y"}, "/cwd"), "/cwd/x/y"},
      {path_dirname("/a/b/c.txt"), "/a/b"},
      {path_dirname("/a"), "/"},
      {path_dirname("a"), "."},
      {path_dirname("/a/b/"), "/a"},
      {path_basename("/a/b/c.txt"), "c.txt"},
      {path_basename("/a/b/c.txt", ".txt"), "c"},
      {path_basename("/a/b/"), "b"},
      {path_extname("/a/b.tar.gz").value_or("-"), "gz"},
      {path_extname("/a/.bashrc").value_or("-"), "-"},
      {path_extname("/a/b").value_or("-"), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(BaseDirectory, NamesAndNumbersResolveToTheXdgFolders) {
  const fs::path home = test::home();
  fs::create_directories(home / ".config");
  // Only the download folder is named, so Download follows the file to Fetched while Picture falls
  // back to Pictures under the home folder. The temporary stream closes at the end of the
  // statement, so the text is on disk before the first lookup.
  std::ofstream(home / ".config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // Turns a failure into a path starting with "failed: ", so that a mismatch prints the reason and
  // no absent value is read.
  auto resolved = [](const Json& which) {
    auto dir = base_directory(which);
    return dir ? *dir : fs::path("failed: " + dir.message());
  };
  EXPECT_EQ(resolved("Home"), home);
  EXPECT_EQ(resolved("Download"), home / "Fetched");
  // The number 7 must lead to the same folder as the name "Download".
  EXPECT_EQ(resolved(7), home / "Fetched");
  EXPECT_EQ(resolved("Picture"), home / "Pictures");
  EXPECT_EQ(resolved("AppData").filename(), "com.marlowen.Fennowick");
  // The temporary folder is the private one, never bare /tmp.
  auto temp = base_directory(Json("Temp"));
  ASSERT_TRUE(temp.ok()) << temp.message();
  EXPECT_NE(*temp, fs::path("/tmp"));
  // owner_all is mode 0700, so group and others have no rights at all.
  EXPECT_EQ(fs::status(*temp).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(base_directory(Json("Nowhere")).ok());
  // user_dir_from takes the file's text directly. An absolute value is used as it stands, and a
  // relative one such as "rel" gives no folder.
  EXPECT_EQ(user_dir_from("XDG_MUSIC_DIR=\"/abs/m\"\n", "XDG_MUSIC_DIR", "/h"), fs::path("/abs/m"));
  EXPECT_EQ(user_dir_from("XDG_MUSIC_DIR=\"rel\"\n", "XDG_MUSIC_DIR", "/h"), std::nullopt);
}

// Keeps its own reference to each service it hands to the host, so a test can queue answers
// beforehand and read afterwards what was recorded.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs = std::make_shared<test::ScriptedDialogs>();
    opener = std::make_shared<test::RecordingOpener>();
    process = std::make_shared<test::RecordingProcess>();
    // Only three services are filled in. The test without a display relies on the clipboard and
    // the window having none.
    Providers providers;
    providers.dialog = dialogs;
    providers.opener = opener;
    providers.process = process;
    root = test::fresh_dir("plugins");
    // The scope variables point below the fresh folder, so scopes do not depend on the home folder
    // of whoever runs the tests. They must be set before the host is built from them.
    vars.home = root / "home";
    vars.resource = root / "app";
    fs::create_directories(vars.home / "Downloads");
    fs::create_directories(vars.home / ".aws");
    std::ofstream(vars.home / ".aws/credentials") << "[default]\n";
    host = std::make_shared<PluginHost>(app, providers, UpdaterSettings{}, vars);
    sink = std::make_shared<test::RecordingPage>();
    page = std::make_shared<PageContext>("main", true, sink);
    host->add_page(page);
  }

  // Returns once the answer is there, or with ok false after 30 seconds, so side effects that
  // precede the answer can be checked right after it.
  test::PluginAnswer call(const std::string& name, const Json& args = Json::object()) {
    return call_plugin(*host, page, name, args);
  }
  // The text is the raw body, while path and options travel as headers, the options as JSON text.
  // The path is not encoded here, so one with a percent sign could be decoded into another path.
  test::PluginAnswer write_text(const fs::path& path, const std::string& text, const Json& options = Json::object()) {
    return call_plugin_raw(*host, page, "plugin:fs|write_text_file", text,
                           {{"path", path.string()}, {"options", options.dump()}});
  }

  // Declared first and so destroyed last, after the fixture has let go of the host that was built
  // with it.
  App app;
  std::shared_ptr<test::ScriptedDialogs> dialogs;
  std::shared_ptr<test::RecordingOpener> opener;
  std::shared_ptr<test::RecordingProcess> process;
  fs::path root;
  ScopeVariables vars;
  std::shared_ptr<PluginHost> host;
  std::shared_ptr<test::RecordingPage> sink;
  std::shared_ptr<PageContext> page;
};

TEST_F(Plugins, ASavedPathBecomesWritableAndReadable) {
  const fs::path target = vars.home / "Downloads/out name.txt";
  // The same target is refused now and written later, which shows that it is the dialog in between
  // that opens it.
  auto refused = write_text(target, "x");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "forbidden path: " + target.string());

  // The answer has to be queued before the call; with an empty queue the scripted dialog behaves
  // as if it were cancelled.
  dialogs->answers = {target.string()};
  auto saved =
      call("plugin:dialog|save", {{"title", "Save"}, {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, target.string());
  EXPECT_EQ(dialogs->files.back().filters.at(0).extensions, std::vector<std::string>{"txt"});

  // The header carries the path percent-encoded, as the bridge sends it.
  auto written = call_plugin_raw(*host, page, "plugin:fs|write_text_file", "héllo",
                                 {{"path", vars.home.string() + "/Downloads/out%20name.txt"}, {"options", "{}"}});
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(slurp(target), "héllo");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", target.string()}}).value, "héllo");
  auto bytes = call("plugin:fs|read_file", {{"path", target.string()}});
  ASSERT_TRUE(bytes.bytes);
  EXPECT_EQ(*bytes.bytes, "héllo");
  // A cancelled dialog allows nothing more.
  auto cancelled = call("plugin:dialog|save");
  // The queue is empty by now. Cancelling counts as success with a null value, not as an error.
  EXPECT_TRUE(cancelled.ok && cancelled.value.is_null());
}

TEST_F(Plugins, WritesReplaceWholeAppendOrRefuseToClobber) {
  const fs::path target = vars.home / "Downloads/f.txt";
  host->picked().allow_file(target);
  ASSERT_TRUE(write_text(target, "first").ok);
  ::chmod(target.c_str(), 0640);
  // The mode was changed after the first write, so a write that puts a new file in place must
  // carry over 0640: read and write for the owner, read for the group.
  ASSERT_TRUE(write_text(target, "second").ok);
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "replacing keeps the file's mode";
  ASSERT_TRUE(write_text(target, "+more", {{"append", true}}).ok);
  EXPECT_EQ(slurp(target), "second+more");
  // createNew has to fail before the existing file is truncated, as the content must be unchanged
  // afterwards.
  auto clobber = write_text(target, "lost", {{"createNew", true}});
  EXPECT_FALSE(clobber.ok);
  EXPECT_EQ(slurp(target), "second+more");
  // Nothing is left beside the file.
  size_t files = 0;
  // Counting the entries finds a leftover temporary file of whatever name; f.txt alone makes 1.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(Plugins, OpenFilesReadWriteAndSeekByResourceId) {
  const fs::path folder = vars.home / "work";
  fs::create_directories(folder);
  // The permission covers files that do not exist yet, as r.bin is created by the open call below.
  host->picked().allow_folder(folder);
  auto rid = call("plugin:fs|open", {{"path", (folder / "r.bin").string()},
                                     {"options", {{"read", true}, {"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  // The numbers are the bytes of "hi!", and the answer is the count written, 3. The position is
  // then at the end of the file, so the read below needs the seek first.
  auto wrote = call("plugin:fs|write", {{"rid", rid.value}, {"data", {104, 105, 33}}});
  EXPECT_EQ(wrote.value, 3);
  // A whence of 0 counts from the start of the file, so the position becomes 1.
  EXPECT_EQ(call("plugin:fs|seek", {{"rid", rid.value}, {"offset", 1}, {"whence", 0}}).value, 1);
  // The length is an upper limit: from position 1 only "i!" is left, and those two bytes come back
  // although 10 were asked for.
  auto read = call("plugin:fs|read", {{"rid", rid.value}, {"len", 10}});
  EXPECT_EQ(read.bytes.value_or("?"), "i!");
  EXPECT_EQ(call("plugin:fs|fstat", {{"rid", rid.value}}).value["size"], 3);
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid.value}}).ok);
  // Closing must retire the id, so a read through it fails from then on.
  EXPECT_FALSE(call("plugin:fs|read", {{"rid", rid.value}, {"len", 1}}).ok);

  // The text mixes a CRLF, a blank line and a last line without a newline. The reader drops the
  // CR, keeps the blank line as "" and still gives "four" before it reports the end.
  std::ofstream(folder / "lines.txt") << "one\r\ntwo\n\nfour";
  auto lines = call("plugin:fs|read_text_file_lines", {{"path", (folder / "lines.txt").string()}});
  std::vector<Json> got;
  // Five answers are expected, so six tries let a reader that does not report its end fail the
  // comparison instead of looping for good.
  for (int i = 0; i < 6; ++i) {
    auto next = call("plugin:fs|read_text_file_lines_next", {{"rid", lines.value}});
    if (!next.ok) break;
    // The line is stored before done is looked at, which is why the list ends with the null of the
    // final answer.
    got.push_back(next.value["line"]);
    if (next.value["done"] == true) break;
  }
  EXPECT_EQ(Json(got), Json::parse(R"(["one","two","","four",null])"));
}

TEST_F(Plugins, WatchSendsChangesOnTheChannelInOrderUntilUnwatched) {
  const fs::path folder = vars.home / "watched";
  fs::create_directories(folder);
  host->picked().allow_folder(folder);
  // The text "__CHANNEL__:9" names the channel by its callback id, and 9 is the id the sink is
  // asked about below.
  auto rid = call("plugin:fs|watch",
                  {{"paths", {folder.string()}}, {"options", Json::object()}, {"onEvent", "__CHANNEL__:9"}});
  ASSERT_TRUE(rid.ok) << rid.value;
  // Each temporary stream creates an empty file and closes it at once. The wait below needs at
  // least five deliveries and gives up after 10 seconds.
  for (int i = 0; i < 5; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
  ASSERT_TRUE(sink->wait_for(9, 5));
  auto events = sink->of(9);
  // There may be more than five events, but whatever their number, the indexes start at 0 and have
  // no gaps.
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["index"], i);
  EXPECT_EQ(events[0]["message"]["kind"], "create");
  EXPECT_EQ(events[0]["message"]["paths"][0], (folder / "f0").string());
  ASSERT_TRUE(call("plugin:fs|unwatch", {{"rid", rid.value}}).ok);
  // Closing the watcher releases the channel: its end marker comes last.
  ASSERT_TRUE(sink->wait_for(9, events.size() + 1));
  auto after = sink->of(9);
  EXPECT_EQ(after.back()["end"], true);
  // A second watcher of the folder hears of the late file: by then the
  // first would have, had it still been watching.
  auto second = call("plugin:fs|watch",
                     {{"paths", {folder.string()}}, {"options", Json::object()}, {"onEvent", "__CHANNEL__:10"}});
  ASSERT_TRUE(second.ok) << second.value;
  std::ofstream(folder / "late");
  ASSERT_TRUE(sink->wait_for(10, 1));
  // The count was taken after the end marker arrived, so an equal count means that nothing
  // followed it on channel 9.
  EXPECT_EQ(sink->of(9).size(), after.size());
  EXPECT_TRUE(call("plugin:fs|unwatch", {{"rid", second.value}}).ok);
}

TEST_F(Plugins, AnOpenedFolderAllowsItsContentsAndManyFilesComeAsAList) {
  const fs::path a = vars.home / "a.txt", b = vars.home / "b.txt", dir = vars.home / "dir";
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub/c.txt") << "C";
  // One answer is queued for each of the two calls below, in that order.
  dialogs->answers = {Json::array({a.string(), b.string()}), Json::array({dir.string()})};
  auto many = call("plugin:dialog|open", {{"multiple", true}});
  EXPECT_EQ(many.value, Json::array({a.string(), b.string()}));
  auto folder = call("plugin:dialog|open", {{"directory", true}});
  // The dialog service gives a list in both cases; without "multiple" the page gets its single
  // entry as a plain string.
  EXPECT_EQ(folder.value, dir.string());
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", b.string()}}).value, "B");
  // Picking a folder opens what lies deeper as well, here a file one level down in sub.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (dir / "sub/c.txt").string()}}).value, "C");
  EXPECT_TRUE(dialogs->files[1].directory);
}

TEST_F(Plugins, MessageButtonsAndTheirAnswers) {
  struct Case {
    Json args;
    std::vector<std::string> labels;
    Json scripted;
    std::string answer;
  };
  // The cancelling button comes first in the list of labels. A scripted text reaches the page
  // unchanged, while null makes the dialog give its dismissed value: "Cancel" where there is such
  // a button, "Ok" where OK is the only one. okLabel replaces the text on the button.
  const Case cases[] = {
      {{{"message", "m"}}, {"OK"}, nullptr, "Ok"},
      {{{"message", "m"}, {"buttons", "OkCancel"}}, {"Cancel", "OK"}, nullptr, "Cancel"},
      {{{"message", "m"}, {"buttons", "OkCancel"}, {"okLabel", "Delete"}}, {"Cancel", "Delete"}, "Ok", "Ok"},
      {{{"message", "m"}, {"buttons", "YesNo"}}, {"No", "Yes"}, "Yes", "Yes"},
      {{{"message", "m"}, {"buttons", {{"ok", "Save"}, {"cancel", "Discard"}}}}, {"Discard", "Save"}, "Save", "Save"},
  };
  for (const auto& c : cases) {
    dialogs->answers = {c.scripted};
    auto got = call("plugin:dialog|message", c.args);
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_EQ(got.value, c.answer) << c.args;
    std::vector<std::string> labels;
    for (const auto& b : dialogs->messages.back().buttons) labels.push_back(b.label);
    EXPECT_EQ(labels, c.labels) << c.args;
    // No case passes a title, so this is the default one.
    EXPECT_EQ(dialogs->messages.back().title, "Fennowick");
  }
  auto bad = call("plugin:dialog|message", {{"message", "m"}, {"kind", "fatal"}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(Plugins, EventsReachListenersOfMatchingPagesUntilUnlistened) {
  // A sink of its own keeps the print page's deliveries apart from those of the main page.
  auto other_sink = std::make_shared<test::RecordingPage>();
  auto print_page = std::make_shared<PageContext>("print-1", true, other_sink);
  host->add_page(print_page);
  print_page->listen("kv-changed", 3);

  auto id = call("plugin:event|listen", {{"event", "kv-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(id.ok);
  // Links the app to the host, so that app.emit below reaches the pages' listeners.
  app.add_event_sink(host);
  app.emit("kv-changed", nlohmann::json{{"namespace", "year-calendar"}, {"key", "events"}});
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "kv-changed"}, {"payload", 2}}).ok);
  ASSERT_TRUE(call("plugin:event|emit_to",
                   {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "kv-changed"}, {"payload", 3}})
                  .ok);
  // Read without waiting, so the test relies on deliveries being made by the time each emitting
  // call returns.
  auto got = sink->of(7);
  ASSERT_EQ(got.size(), 3u);
  // Plain nlohmann::json sorts its keys, so converting to it makes the comparison independent of
  // the order of the fields.
  EXPECT_EQ(nlohmann::json(got[0]), (nlohmann::json{{"event", "kv-changed"},
                                                    {"id", id.value},
                                                    {"payload", {{"namespace", "year-calendar"}, {"key", "events"}}}}));
  EXPECT_EQ(got[2]["payload"], 3);
  EXPECT_EQ(other_sink->of(3).size(), 2u) << "emit_to a window skips the other windows' pages";

  ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "kv-changed"}, {"eventId", id.value}}).ok);
  app.emit("kv-changed", nlohmann::json(4));
  EXPECT_EQ(sink->of(7).size(), 3u);
  EXPECT_FALSE(call("plugin:event|emit", {{"event", "bad name!"}}).ok);
}

// A page that takes each event as the window does, as the script that runs
// it (handed over, then dropped), and answers each `mcp-call` at once with
// a value of its own, as the interface does.
class AnsweringPage : public plugins::PageSink {
 public:
  // Only references are kept, so the app and the secret must outlive the page.
  AnsweringPage(App& app, const test::MaskedSecret& secret) : app_(app), secret_(secret) {}
  void message(uint32_t, uint64_t, const Json&) override {}
  void bytes(uint32_t, uint64_t, std::string_view) override {}
  void end(uint32_t, uint64_t) override {}
  // A plain delivery is answered too, so an event sent the wrong way shows up in reached_plainly
  // and not as a call waiting for its timeout.
  void callback(uint32_t id, const Json& payload) override {
    std::string script = shell::callback_script(messages_, id, payload);
    reached_plainly = reached_plainly || secret_.occurs_in(script);
    // This script is an ordinary string, so the page wipes it itself before it is released.
    wipe(script);
    answer(payload);
  }
  void secret_callback(uint32_t id, const Json& payload) override {
    SecretString script = shell::secret_callback_script(messages_, id, payload);
    // Proves that the value arrived. Without this the memory scan would also pass if the argument
    // had been lost on the way.
    reached = reached || secret_.occurs_in(std::string_view(script));
    answer(payload);
  }
  bool reached = false;
  bool reached_plainly = false;

 private:
  // The id in the event's payload ties the answer to the call that is waiting. It is sent from
  // within the delivery, before the callback returns.
  void answer(const Json& payload) {
    const std::string call = payload["payload"]["id"];
    test::invoke(app_, "mcp_call_respond", Json{{"id", call}, {"ok", true}, {"value", "saved"}}.dump());
  }
  App& app_;
  const test::MaskedSecret& secret_;
  // This store lives as long as the page, which is past the memory scan, and the page takes
  // nothing out of it. The test's value therefore has to be small enough to go inline.
  shell::MessageStore messages_;
};

// A window call's arguments may carry a secret value (the value a terminal
// `set` saves goes to the window in `secret_ask`): the copies the event path
// makes on the way to the page (the event for each listener, the script that
// runs it) leave nothing behind once the page has it.
TEST(SecretMemory, AWindowCallReachesThePageAndLeavesNoCopyOfItsArguments) {
  test::MaskedSecret secret;
  App app;
  app.state().manage(std::make_shared<mcp::McpState>());
  auto host = std::make_shared<PluginHost>(app, Providers{}, UpdaterSettings{});
  app.add_event_sink(host);
  auto sink = std::make_shared<AnsweringPage>(app, secret);
  auto page = std::make_shared<PageContext>("main", true, sink);
  host->add_page(page);
  // The listener must be there before the window call, which arrives as the event "mcp-call" and
  // would otherwise find nobody to answer it.
  ASSERT_TRUE(call_plugin(*host, page, "plugin:event|listen",
                          {{"event", "mcp-call"}, {"target", {{"kind", "Any"}}}, {"handler", 4}})
                  .ok);
  {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    // An ordered_json object keeps its members in a vector, so room for two means that adding
    // "value" does not reallocate it.
    args.get_ref<nlohmann::ordered_json::object_t&>().reserve(2);
    args["path"] = "/db";
    // Long enough that no small block the allocator hands out again soon
    // holds a copy: what the search finds is what was left, not what was
    // overwritten by chance.
    const std::string pad(4096, 'p');
    std::string value;
    // Room for both pads and the secret, 8192 characters plus kLength, keeps the string from
    // growing and leaving a copy of the test's own making.
    value.reserve(2 * pad.size() + test::MaskedSecret::kLength);
    value += pad;
    std::string plain = secret.reveal();
    value += plain;
    wipe(plain);
    value += pad;
    // Moved rather than copied, so args holds the test's only copy and wipe_strings can clear it
    // below.
    args["value"] = std::move(value);
    auto answer = mcp::call_in_window(&app, "secret_ask", args, std::chrono::seconds(30));
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(*answer, "saved");
    json::wipe_strings(args);
  }
  EXPECT_TRUE(sink->reached) << "the page's script carries the value";
  EXPECT_FALSE(sink->reached_plainly) << "a window call is an event that holds secret values";
  // By now args and answer are gone, while the app, host and page still exist, so the scan also
  // covers whatever they have kept.
  EXPECT_FALSE(secret.in_process_memory());
}

TEST_F(Plugins, TheOpenerChecksItsScopeAndPathsExist) {
  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.org"}}).ok);
  auto refused = call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(refused.value, "Not allowed to open url file:///etc/passwd");
  // The missing file and the existing one below both lie in the home folder, so the refusal is
  // about existence and not about the place.
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"paths", {(vars.home / "missing").string()}}}).ok);
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"paths", {(vars.home / ".aws/credentials").string()}}}).ok);
  // Only the accepted calls are listed, so a refused one is stopped before it reaches the service.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.org"});
  EXPECT_EQ(opener->revealed, std::vector<std::string>{(vars.home / ".aws/credentials").string()});
}

TEST_F(Plugins, WithoutADisplayTheDesktopServicesSaySo) {
  EXPECT_EQ(call("plugin:clipboard-manager|read_text").value,
            "The clipboard needs a graphical display, and this run has none.");
  EXPECT_EQ(call("plugin:window|title").value, "The window needs a graphical display, and this run has none.");
  // 12 bytes for 2 by 2 pixels make 3 bytes a pixel, which is refused. The mismatch is reported
  // although there is no clipboard, so the size is checked before the service is needed.
  auto image = call_plugin_raw(*host, page, "plugin:clipboard-manager|write_image", std::string(12, '\0'),
                               {{"width", "2"}, {"height", "2"}});
  EXPECT_EQ(image.value, "The image's pixels do not match its width and height.");
}

TEST_F(Plugins, TheCapabilityIsCheckedBeforeAnyPluginRuns) {
  // The host and the sink are those of the main page, so the label is what takes the command away.
  auto print_page = std::make_shared<PageContext>("print-2", true, sink);
  auto refused =
      call_plugin(*host, print_page, "plugin:fs|read_text_file", {{"path", (vars.home / ".aws/credentials").string()}});
  EXPECT_EQ(refused.value, "Command plugin:fs|read_text_file not allowed by ACL");
  // An unknown command counts as not found, while an allowed one gets as far as the check of its
  // arguments and fails there for want of a path.
  EXPECT_EQ(call("plugin:tray|new").value, "Command plugin:tray|new not found");
  EXPECT_EQ(call("plugin:fs|read_text_file").value, "command plugin:fs|read_text_file missing required key path");
}

TEST_F(Plugins, ProcessCommandsAnswerThenAct) {
  // The recording service only notes the code, so the test process lives on and the answer can be
  // read.
  EXPECT_TRUE(call("plugin:process|exit", {{"code", 3}}).ok);
  EXPECT_TRUE(call("plugin:process|restart").ok);
  EXPECT_EQ(process->exits, std::vector<int>{3});
  EXPECT_EQ(process->restarts, 1);
}

TEST_F(Plugins, PageLogRecordsKeepInfoAndAboveWithTheirLocation) {
  const fs::path file = root / "logs/Fennowick.log";
  // The log's targets belong to the process and not to the fixture, so they stay set for tests
  // that run later in it.
  log::set_stdout(false);
  log::set_file(file);
  EXPECT_TRUE(call("plugin:log|log", {{"level", 4}, {"message", "careful"}, {"location", "save@x.js:1:2"}}).ok);
  // Level 2 is accepted but not written, unlike level 9 below, which is an error. Level 4 above
  // appears as WARN.
  EXPECT_TRUE(call("plugin:log|log", {{"level", 2}, {"message", "chatter"}}).ok);
  EXPECT_FALSE(call("plugin:log|log", {{"level", 9}, {"message", "x"}}).ok);
  const std::string text = slurp(file);
  EXPECT_NE(text.find("[webview:save@x.js:1:2][WARN] careful"), std::string::npos) << text;
  EXPECT_EQ(text.find("chatter"), std::string::npos);
}

// Answers at once, on the caller's thread, with the same state each time. It knows only the label
// "main" and fails for others, and it records the titles it is given.
class FixedWindow : public WindowProvider {
 public:
  void snapshot(std::string label, std::function<void(Result<WindowSnapshot>)> done) override {
    if (label != "main") return done(fail("There is no window " + label + "."));
    WindowSnapshot s;
    s.title = "Fennowick";
    s.inner = {10, 20, 1024, 768};
    // B starts at x = 1920, where A ends, and has a scale of 2. The second rectangle of A is 40
    // shorter than its first, 1040 against 1080.
    s.monitors = {{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
                  {"B", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 2}};
    // These are indexes into monitors: the window is on B while A is the primary one, so mixing up
    // the two shows.
    s.current_monitor = 1;
    s.primary_monitor = 0;
    done(s);
  }
  void set_title(std::string, std::string title, std::function<void(Status)> done) override {
    titles.push_back(title);
    done({});
  }
  void toggle_maximize(std::string, std::function<void(Status)> done) override { done({}); }
  std::vector<std::string> titles;
};

TEST_F(Plugins, WindowQueriesAnswerFromTheWindowsState) {
  auto window = std::make_shared<FixedWindow>();
  // The service is put in after the host was built, which works because the commands below find it
  // there when they are called.
  host->providers().window = window;
  EXPECT_EQ(call("plugin:window|inner_size").value, (Json{{"width", 1024}, {"height", 768}}));
  EXPECT_EQ(call("plugin:window|current_monitor").value["name"], "B");
  // The point x = 2000 is past A's right edge at 1920 and inside B, which reaches to 1920 + 1280 =
  // 3200, so the scale is 2.
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10}}).value["scaleFactor"], 2);
  // x = -5 lies to the left of both monitors, and a point on no monitor gives null rather than an
  // error.
  EXPECT_TRUE(call("plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}).value.is_null());
  EXPECT_EQ(call("plugin:window|available_monitors").value.size(), 2u);
  EXPECT_TRUE(call("plugin:window|set_title", {{"value", "T"}}).ok);
  EXPECT_EQ(window->titles, std::vector<std::string>{"T"});
  // The calls above name no window and get the state of "main", the page's own label. A label
  // given here is passed to the service, whose error becomes the answer.
  EXPECT_EQ(call("plugin:window|title", {{"label", "other"}}).value, "There is no window other.");
}

}  // namespace
}  // namespace fw::plugins
