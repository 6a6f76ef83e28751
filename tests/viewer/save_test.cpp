// The save in place both text viewers share, run through each viewer's own
// functions over a file of its format: the progress and ending events, the
// refusals (nothing to save, a file changed on disk, read-only, closed),
// permissions and links, edits and second saves while a save runs, and two
// entries of one file saving at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "csv/csv_edits.hpp"
#include "csv/csv_job_util.hpp"
#include "csv/csv_save.hpp"
#include "jsonl/jsonl_edit_util.hpp"
#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_save.hpp"
#include "support/test_support.hpp"

namespace fw::viewer {
namespace {

namespace fs = std::filesystem;
using fw::test::Events;
using fw::test::expect_same_text;
using fw::test::read_all;
using fw::test::write_all;

// A file of one unit a line and no header: unit n is row n.
struct CsvKind {
  using Files = csv::CsvFiles;
  static constexpr const char* kExtension = ".csv";
  // Part of the event keys ("rowsWritten", "rowsTotal") and of the sentence for a file changed on
  // disk, so it must match the viewer's own word.
  static constexpr const char* kUnits = "rows";
  static std::string unit(uint64_t n) { return std::to_string(n) + ",v" + std::to_string(n % 97) + ",plain text"; }
  // Differs from `unit(n)` in length as well as in text, so an edit moves every later row to
  // another offset: for row 1 it has 10 bytes instead of 15.
  static std::string edited(uint64_t n) { return std::to_string(n) + ",edited,x"; }
  static std::string open(Files& files, const fs::path& p) {
    return csv::testing::open_in(files, p, {std::nullopt, std::nullopt, false});
  }
  static auto entry(Files& files, const std::string& id) { return csv::testing::entry(files, id); }
  // Gives an empty string on success and the refusal's sentence otherwise, so a test compares both
  // outcomes with one EXPECT_EQ. The other editing calls do the same.
  static std::string set(Files& files, const std::string& id, uint64_t row, const std::string& text) {
    auto r = csv::csv_set_record(files, id, row, text);
    return r.ok() ? "" : r.message();
  }
  static std::string toggle_delete(Files& files, const std::string& id, uint64_t row) {
    auto r = csv::csv_toggle_delete_row(files, id, row);
    return r.ok() ? "" : r.message();
  }
  static std::string discard(Files& files, const std::string& id) {
    auto r = csv::csv_discard_edits(files, id);
    return r.ok() ? "" : r.message();
  }
  // Reads the row as the entry now shows it. The registry lock is held because the entry is
  // reached through `files.items`; `id` must name an open file.
  static std::string read(Files& files, const std::string& id, uint64_t row) {
    std::lock_guard lock(files.mutex);
    auto text = csv::csv_read_row_text(*files.items[id], row);
    return text.ok() ? text->value_or("(none)") : text.message();
  }
  static Status save(Files& files, const std::string& id, const csv::EventSink& send) {
    return csv::csv_save(files, id, send);
  }
};

// The same members as CsvKind over the JSONL functions. The typed tests reach a viewer only
// through these, so a member added to one kind is needed in the other.
struct JsonlKind {
  using Files = jsonl::JsonlFiles;
  static constexpr const char* kExtension = ".jsonl";
  static constexpr const char* kUnits = "lines";
  static std::string unit(uint64_t n) {
    return "{\"id\":" + std::to_string(n) + ",\"v\":\"v" + std::to_string(n % 97) + "\",\"note\":\"plain text\"}";
  }
  static std::string edited(uint64_t n) { return "{\"id\":" + std::to_string(n) + ",\"edited\":true}"; }
  static std::string open(Files& files, const fs::path& p) { return jsonl::test::open_in(files, p); }
  static auto entry(Files& files, const std::string& id) { return jsonl::test::entry(files, id); }
  static std::string set(Files& files, const std::string& id, uint64_t row, const std::string& text) {
    auto r = jsonl::jsonl_set_line(files, id, row, text);
    return r.ok() ? "" : r.message();
  }
  static std::string toggle_delete(Files& files, const std::string& id, uint64_t row) {
    auto r = jsonl::jsonl_toggle_delete_line(files, id, row);
    return r.ok() ? "" : r.message();
  }
  static std::string discard(Files& files, const std::string& id) {
    auto r = jsonl::jsonl_discard_edits(files, id);
    return r.ok() ? "" : r.message();
  }
  // The edited lines are passed along with the index, so an unsaved edit is read in place of the
  // line in the file.
  static std::string read(Files& files, const std::string& id, uint64_t row) {
    std::lock_guard lock(files.mutex);
    const auto& f = *files.items[id];
    auto text = jsonl::jsonl_line_text(f.path, f.index, f.edits.edited, row);
    return text.ok() ? text->value_or("(none)") : text.message();
  }
  static Status save(Files& files, const std::string& id, const jsonl::EventSink& send) {
    return jsonl::jsonl_save(files, id, send);
  }
};

// Holds the files and texts the tests share; each test runs once for every kind in `Kinds`.
template <class K>
class TextSave : public ::testing::Test {
 protected:
  // The units from 0 on until the file holds at least `bytes`.
  static std::string file_of(size_t bytes) {
    std::string s;
    // Stops after the unit that reaches the size, so the text ends with a whole line and may be a
    // little longer than `bytes`.
    for (uint64_t n = 0; s.size() < bytes; ++n) s += K::unit(n) + "\n";
    return s;
  }
  static std::string units_of(uint64_t count) {
    std::string s;
    for (uint64_t n = 0; n < count; ++n) s += K::unit(n) + "\n";
    return s;
  }
  // `bytes` with the lines `edits` names replaced.
  static std::string with_edits(const std::string& bytes, const std::map<uint64_t, std::string>& edits) {
    // Works out the expected file without the viewers' code. Lines count from 0, and each one must
    // end in a newline: otherwise `end` would be npos, `end + 1` would wrap to 0 and the loop
    // would start over.
    std::string out;
    uint64_t n = 0;
    for (size_t at = 0; at < bytes.size(); ++n) {
      const size_t end = bytes.find('\n', at);
      auto e = edits.find(n);
      out += e == edits.end() ? bytes.substr(at, end - at) : e->second;
      out += '\n';
      at = end + 1;
    }
    return out;
  }
  fs::path file(const std::string& name) { return dir_ / (name + K::kExtension); }
  // Both kinds run tests of the same name, so the folder's name holds the unit word as well, which
  // keeps their folders apart.
  fs::path dir_ = fw::test::fresh_dir(std::string("viewer-save-") + K::kUnits + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

using Kinds = ::testing::Types<CsvKind, JsonlKind>;
class KindNames {
 public:
  template <class K>
  static std::string GetName(int) {
    // Skips the dot: ".csv" becomes "csv" in the test's name.
    return K::kExtension + 1;
  }
};
TYPED_TEST_SUITE(TextSave, Kinds, KindNames);

TYPED_TEST(TextSave, SendsProgressAndRefusesWithItsSentences) {
  using K = TypeParam;
  const std::string units = K::kUnits;
  const fs::path p = this->file("big");
  write_all(p, this->units_of(12000));
  typename K::Files files;
  const std::string id = K::open(files, p);
  // Three deletions make the two counts differ: the total stays 12000 in the progress events,
  // while the ending event reports 11997 written.
  for (uint64_t row : {10, 20, 30}) ASSERT_EQ(K::toggle_delete(files, id, row), "");
  Events events;
  ASSERT_TRUE(K::save(files, id, events.sink()).ok());
  const auto all = events.all();
  ASSERT_EQ(all.size(), 3u);
  // With "rows" this reads {"type":"progress","rowsWritten":5000,"rowsTotal":12000}. An event
  // comes every 5000 units, so 12000 units give two before the ending one.
  EXPECT_EQ(all[0].dump(), R"({"type":"progress",")" + units + R"(Written":5000,")" + units + R"(Total":12000})");
  EXPECT_EQ(all[1].dump(), R"({"type":"progress",")" + units + R"(Written":10000,")" + units + R"(Total":12000})");
  EXPECT_EQ(all[2]["type"], "done");
  EXPECT_EQ(all[2][units + "Written"], 11997);
  EXPECT_EQ(all[2]["bytes"], fs::file_size(p));
  EXPECT_TRUE(all[2].contains("elapsedMs"));

  // Nothing to save: failed, answered with the same sentence.
  Events nothing;
  // The save above has emptied the edits, so this one finds nothing to write.
  auto refused = K::save(files, id, nothing.sink());
  EXPECT_EQ(refused.message(), "There is nothing to save.");
  ASSERT_EQ(nothing.all().size(), 1u);
  EXPECT_EQ(nothing.all()[0].dump(), R"({"type":"failed","message":"There is nothing to save."})");

  // The file changed on disk after it was indexed, even to other bytes of
  // the same size: nothing is written and the edits stay.
  const std::string changed_on_disk =
      "This file was changed on disk after it was opened, so the unsaved edits may no longer line up with its " +
      units + ". Nothing was saved. Reopen the file to see its new contents.";
  // Without a pending edit the save would end at "nothing to save" before it looked at the file.
  ASSERT_EQ(K::set(files, id, 0, K::edited(0)), "");
  std::string same_size = read_all(p);
  const size_t digit = same_size.find_first_of("0123456789");
  same_size[digit] = same_size[digit] == '7' ? '8' : '7';
  const auto stamp = fs::last_write_time(p);
  write_all(p, same_size);
  // The size is unchanged, so the time has to tell the files apart. Moving it two seconds on makes
  // it differ however quickly the test runs.
  fs::last_write_time(p, stamp + std::chrono::seconds(2));
  Events rewritten;
  EXPECT_EQ(K::save(files, id, rewritten.sink()).message(), changed_on_disk);
  EXPECT_EQ(rewritten.of_type("failed").size(), 1u);
  EXPECT_EQ(read_all(p), same_size);
  // Now the size differs too. The edit of row 0 is still pending from the refused save, so this
  // save gets as far as the check.
  const std::string grown = same_size + K::unit(99999) + "\n";
  write_all(p, grown);
  EXPECT_EQ(K::save(files, id, Events().sink()).message(), changed_on_disk);
  EXPECT_EQ(read_all(p), grown);
  // Both refusals must keep the edit and clear the `saving` mark, or later edits would be refused
  // as if a save were running.
  EXPECT_EQ(K::entry(files, id)->edits.edited.size(), 1u);
  EXPECT_FALSE(K::entry(files, id)->saving);

  // The edit is still pending and the file still differs from its index, so this answer also shows
  // that read-only is checked before the change on disk.
  K::entry(files, id)->read_only = true;
  EXPECT_EQ(K::save(files, id, Events().sink()).message(),
            "This file is read-only. Save a local copy before editing it.");
  EXPECT_EQ(K::save(files, "gone", Events().sink()).message(), "That file is no longer open");
  // No temporary file is left behind by the refusals.
  for (const auto& e : fs::directory_iterator(this->dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TYPED_TEST(TextSave, KeepsPermissionsAndReplacesTheTargetOfALink) {
  using K = TypeParam;
  const fs::path real = this->file("real"), link = this->file("link");
  write_all(real, this->units_of(3));
  ::chmod(real.c_str(), 0640);
  // The link is relative, so its target has to be looked up in the link's own folder.
  fs::create_symlink(real.filename(), link);
  typename K::Files files;
  const std::string id = K::open(files, link);
  ASSERT_EQ(K::set(files, id, 1, K::edited(1)), "");
  Events events;
  ASSERT_TRUE(K::save(files, id, events.sink()).ok()) << events.all().back();
  // Renaming the new file onto the path that was opened would put a plain file where the link was,
  // and leave `real` with its old text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), real.filename());
  EXPECT_EQ(read_all(real), K::unit(0) + "\n" + K::edited(1) + "\n" + K::unit(2) + "\n");
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Pages of the same id read through the new index.
  EXPECT_EQ(K::read(files, id, 1), K::edited(1));
  // The edited unit 1 is shorter than the old one, so unit 2 has moved; reading it at its old
  // offset would give the wrong text.
  EXPECT_EQ(K::read(files, id, 2), K::unit(2));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(this->dir_)) {
    (void)e;
    ++entries;
  }
  // Only the file and its link remain, so the save has left no temporary behind.
  EXPECT_EQ(entries, 2u);
}

// The file is big enough that its save can be watched while it runs.
TYPED_TEST(TextSave, EditsAndSecondSavesWaitForARunningSave) {
  using K = TypeParam;
  const fs::path p = this->file("busy");
  const std::string bytes = this->file_of(96u << 20);
  write_all(p, bytes);
  typename K::Files files;
  const std::string id = K::open(files, p);
  ASSERT_EQ(K::set(files, id, 5, K::edited(5)), "");
  std::atomic<bool> finished{false};
  // Declared after everything it uses: a failed ASSERT returns early, and the jthread then joins
  // before those variables are destroyed.
  std::jthread saver([&] {
    EXPECT_TRUE(K::save(files, id, Events().sink()).ok());
    finished = true;
  });
  bool seen = false;
  while (!finished && !seen) {
    // The lock is let go at the end of each turn, so the save can take it in between. `finished`
    // ends the loop if the save was over before it was seen.
    std::lock_guard lock(files.mutex);
    seen = files.items[id]->saving;
  }
  ASSERT_TRUE(seen) << "the save ended before it could be watched";
  const std::string busy = "This file is being saved. Wait for the save to finish, then edit again.";
  EXPECT_EQ(K::set(files, id, 7, K::edited(7)), busy);
  EXPECT_EQ(K::toggle_delete(files, id, 7), busy);
  EXPECT_EQ(K::discard(files, id), busy);
  // The refused save reports to its own sink, not to that of the running one.
  Events second;
  EXPECT_EQ(K::save(files, id, second.sink()).message(),
            "This file is already being saved. Wait for that save to finish.");
  EXPECT_EQ(second.of_type("failed").size(), 1u);
  // The entry changes until the save is over, so it must not be checked before this.
  saver.join();
  // Afterwards the store is empty and edits work again on the new file.
  EXPECT_TRUE(K::entry(files, id)->edits.empty());
  EXPECT_EQ(K::entry(files, id)->edits.bytes, 0u);
  ASSERT_EQ(K::set(files, id, 7, K::edited(7)), "");
  EXPECT_EQ(K::read(files, id, 7), K::edited(7));
  // The edit of row 7 came after the save and is not saved, so the file holds only the edit of row
  // 5.
  expect_same_text(read_all(p), this->with_edits(bytes, {{5, K::edited(5)}}), "saved while edits were refused");
}

TYPED_TEST(TextSave, TwoOpenEntriesOfOneFileNeverMixTheirSaves) {
  using K = TypeParam;
  const fs::path p = this->file("two");
  const std::string bytes = this->file_of(24u << 20);
  write_all(p, bytes);
  typename K::Files files;
  const std::string first = K::open(files, p);
  // Opening the same path again gives a second entry with its own id and edits; neither knows of
  // the other's edit.
  const std::string second = K::open(files, p);
  ASSERT_EQ(K::set(files, first, 1, K::edited(1)), "");
  ASSERT_EQ(K::set(files, second, 2, K::edited(2)), "");
  // Each thread sets one of these. They are read only after the block, whose end joins both
  // threads.
  Status a, b;
  {
    std::jthread ta([&] { a = K::save(files, first, Events().sink()); });
    std::jthread tb([&] { b = K::save(files, second, Events().sink()); });
  }
  // One save wins; the other is refused because the file is busy or has
  // changed under it. The file never holds both edits or a mixture.
  ASSERT_NE(a.ok(), b.ok()) << (a.ok() ? "" : a.message()) << " / " << (b.ok() ? "" : b.message());
  const std::string loser = a.ok() ? b.message() : a.message();
  // Which sentence comes depends on timing: the first if the saves overlap, the second if the
  // loser meets a file the winner has already replaced.
  EXPECT_TRUE(loser == "This file is already being saved. Wait for that save to finish." ||
              loser.starts_with("This file was changed on disk"))
      << loser;
  // The first entry edited row 1 and the second row 2, so the number names both the winner and its
  // row.
  const uint64_t won = a.ok() ? 1 : 2;
  expect_same_text(read_all(p), this->with_edits(bytes, {{won, K::edited(won)}}), "two saves");
}

}  // namespace
}  // namespace fw::viewer
