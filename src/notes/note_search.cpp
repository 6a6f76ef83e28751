// The search of one section: names and titles, then the lines of each file,
// newest files first, at most 300 hits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "app/raw_names.hpp"
#include "notes/library_items.hpp"
#include "notes/note_outline.hpp"
#include "notes/notes_library.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

constexpr size_t kMaxHits = 300;
constexpr size_t kMaxLineHitsPerFile = 3;
constexpr uint64_t kMaxContentBytes = 4 * 1024 * 1024;
// Files are read by up to this many threads, once a section has enough
// files to make that worth it.
constexpr size_t kMaxWorkers = 8;
constexpr size_t kParallelFrom = 64;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The file `rel` (a listed path, raw_name_text) of the open section. The walk lists no links; one put in
// the place of the file or of a folder on its way since is not followed.
bool read_whole_file(const OpenSection& section, const std::string& rel, std::string& out) {
  out.clear();
  int err = 0;
  int fd = beneath::open(section.fd.get(), raw_name_bytes(rel), O_RDONLY, err).release();
  if (fd < 0) return false;
  struct stat st {};
  size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  out.resize(cap);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

// Buffers reused from file to file.
struct Scratch {
  std::string content;
  std::string lowered;
};

// Adds the hits of the file's lines. The whole text is lowered at once: a
// line feed never takes part in a case mapping, so lines and their numbers
// are the same in both texts, and a query without a line feed can only
// match inside one line.
void search_lines(const OpenSection& section, const std::string& rel, std::string_view query, Scratch& s,
                  std::vector<NoteSearchHit>& hits) {
  if (!read_whole_file(section, rel, s.content)) return;
  if (!text::is_valid_utf8(s.content)) return;
  text::lower_into(s.content, s.lowered);
  std::string_view low = s.lowered, orig = s.content;
  size_t from = 0;
  // Where the line of number `line_no` begins in both texts.
  uint64_t line_no = 1;
  size_t low_line = 0, orig_line = 0;
  size_t file_hits = 0;
  while (hits.size() < kMaxHits && file_hits < kMaxLineHitsPerFile) {
    const char* m =
        static_cast<const char*>(::memmem(low.data() + from, low.size() - from, query.data(), query.size()));
    if (!m) return;
    size_t at = static_cast<size_t>(m - low.data());
    // Advance both texts to the line that holds the match.
    for (;;) {
      const void* nl = std::memchr(low.data() + low_line, '\n', at - low_line);
      if (!nl) break;
      low_line = static_cast<size_t>(static_cast<const char*>(nl) - low.data()) + 1;
      size_t onl = orig.find('\n', orig_line);
      orig_line = onl + 1;
      ++line_no;
    }
    size_t orig_end = orig.find('\n', orig_line);
    if (orig_end == std::string_view::npos) orig_end = orig.size();
    std::string_view line = orig.substr(orig_line, orig_end - orig_line);
    if (!line.empty() && line.back() == '\r' && orig_end < orig.size()) line.remove_suffix(1);
    hits.push_back({rel, line_no, std::string(text::take_chars(text::trim(line), kPreviewChars))});
    ++file_hits;
    size_t low_end = low.find('\n', at);
    if (low_end == std::string_view::npos) return;
    from = low_end + 1;
  }
}

}  // namespace

Result<std::vector<NoteSearchHit>> search_notes(const std::string& root, NotesSection section,
                                                const std::string& query) {
  std::vector<NoteSearchHit> hits;
  std::string q = text::lower(text::trim(text::lossy(query)));
  if (q.empty()) return hits;
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(std::vector<NoteEntry> entries, walk_section(root, section));

  // Which files have their lines searched; a query with a line feed can
  // match no line.
  bool lines_can_match = q.find('\n') == std::string::npos && section != NotesSection::Drawings;
  auto wants_lines = [&](const NoteEntry& e) {
    return lines_can_match && e.size <= kMaxContentBytes && e.ext != "excalidraw";
  };

  // Line hits are gathered by workers, file by file in list order, while
  // this thread takes the results in that same order; once 300 hits are
  // held the workers stop.
  const size_t n = entries.size();
  std::vector<std::vector<NoteSearchHit>> line_hits(n);
  std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[n]);
  for (size_t i = 0; i < n; ++i) done[i].store(0, std::memory_order_relaxed);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    Scratch scratch;
    for (;;) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n || stop.load(std::memory_order_relaxed)) return;
      if (wants_lines(entries[i])) search_lines(open, entries[i].path, q, scratch, line_hits[i]);
      done[i].store(1, std::memory_order_release);
      done[i].notify_one();
    }
  };
  size_t workers = std::min<size_t>(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
  if (n < kParallelFrom) workers = 0;
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // as many workers as the system gives; none: this thread reads
    }
  }
  workers = threads.size();

  std::string low;
  Scratch serial;
  for (size_t i = 0; i < n && hits.size() < kMaxHits; ++i) {
    const NoteEntry& e = entries[i];
    text::lower_into(e.name, low);
    bool named = contains(low, q);
    if (!named) {
      text::lower_into(e.title, low);
      named = contains(low, q);
    }
    if (named) {
      hits.push_back({e.path, 0, e.title});
      if (hits.size() >= kMaxHits) break;
    }
    if (workers == 0) {
      if (wants_lines(e)) search_lines(open, e.path, q, serial, line_hits[i]);
    } else {
      done[i].wait(0, std::memory_order_acquire);
    }
    for (auto& hit : line_hits[i]) {
      if (hits.size() >= kMaxHits) break;
      hits.push_back(std::move(hit));
    }
  }
  stop.store(true, std::memory_order_relaxed);
  for (auto& t : threads) t.join();
  return hits;
}

}  // namespace fw::notes
