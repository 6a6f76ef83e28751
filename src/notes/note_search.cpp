// The search of one section: names and titles, then the lines of each file,
// newest files first, at most 300 hits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/raw_names.hpp"
#include "base/fd.hpp"
#include "base/fold_search.hpp"
#include "notes/library_items.hpp"
#include "notes/note_outline.hpp"
#include "notes/notes_library.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

constexpr size_t kMaxHits = 300;
constexpr size_t kMaxLineHitsPerFile = 3;
constexpr uint64_t kMaxContentBytes = 4 * 1024 * 1024;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// How much of a file the search reads: all of it, or only the head its
// entry is built from.
enum class Extent { Whole, Head };

// The bytes of the file open as `fd` (whose size was `size_hint` when it was
// listed), all of them or its head; false when a read fails, what was read
// before kept. Closes the descriptor.
bool read_fd(int fd, uint64_t size_hint, Extent extent, std::string& out) {
  fw::Fd owner(fd);
  const size_t limit = extent == Extent::Head ? kEntryHeadBytes : SIZE_MAX;
  out.resize(std::min<size_t>(static_cast<size_t>(size_hint) + 1, limit));
  size_t got = 0;
  bool ok = true;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(out.size() * 2, limit));
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return ok;
}

// The file `rel` (a listed path, raw_name_text) of the open section. The walk lists no links; one put in
// the place of the file or of a folder on its way since is not followed.
bool read_listed_file(const OpenSection& section, const std::string& rel, uint64_t size_hint, Extent extent,
                      std::string& out) {
  int err = 0;
  int fd = beneath::open(section.fd.get(), raw_name_bytes(rel), O_RDONLY | O_NONBLOCK, err).release();
  if (fd < 0) return out.clear(), false;
  return read_fd(fd, size_hint, extent, out);
}

// Buffers reused from file to file.
struct Scratch {
  std::string content;
  std::string lowered;
};

// Adds the hits of the lines of the text in `s.content`, at most three. The
// whole text is lowered at once: a line feed never takes part in a case
// mapping, so lines and their numbers are the same in both texts, and a
// query without a line feed can only match inside one line.
// Called only for a text that holds a candidate of the query's any-case
// byte search (or when the query has none): a text without one has no hit.
void search_lines(const std::string& rel, std::string_view query, Scratch& s, std::vector<NoteSearchHit>& hits) {
  if (!text::is_valid_utf8(s.content)) return;
  text::lower_into(s.content, s.lowered);
  std::string_view low = s.lowered, orig = s.content;
  size_t from = 0;
  // Where the line of number `line_no` begins in both texts.
  uint64_t line_no = 1;
  size_t low_line = 0, orig_line = 0;
  size_t file_hits = 0;
  while (file_hits < kMaxLineHitsPerFile) {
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
    hits.push_back({rel, line_no, std::string(text::take_chars(trim_unicode_white_space(line), kPreviewChars))});
    ++file_hits;
    size_t low_end = low.find('\n', at);
    if (low_end == std::string_view::npos) return;
    from = low_end + 1;
  }
}

// The files whose hits are known, newest first, kept up to the one that
// holds the 300th hit. A file older than that one cannot add to the answer
// whatever the files still to come hold (they can only move that file
// nearer the front), so it need not be read.
class HitHorizon {
 public:
  // Whether a file of this modification time may still add to the answer.
  bool may_count(uint64_t modified_ms) const {
    uint64_t oldest = oldest_ms_.load(std::memory_order_relaxed);
    return oldest == 0 || modified_ms >= oldest;
  }

  void add(uint64_t modified_ms, const std::string& path, size_t hits) {
    std::lock_guard lock(mutex_);
    files_.emplace(Key{modified_ms, path}, hits);
    size_t sum = 0;
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      sum += it->second;
      if (sum >= kMaxHits) {
        oldest_ms_.store(it->first.modified_ms, std::memory_order_relaxed);
        files_.erase(std::next(it), files_.end());
        return;
      }
    }
  }

 private:
  struct Key {
    uint64_t modified_ms;
    std::string path;
    // The walk's order: newest first, equal times by path.
    bool operator<(const Key& o) const {
      return modified_ms != o.modified_ms ? modified_ms > o.modified_ms : path < o.path;
    }
  };
  std::mutex mutex_;
  std::map<Key, size_t> files_;
  std::atomic<uint64_t> oldest_ms_{0};  // 0: not known yet
};

}  // namespace

Result<std::vector<NoteSearchHit>> search_notes(const std::string& root, NotesSection section,
                                                const std::string& query) {
  std::vector<NoteSearchHit> hits;
  std::string q = text::lower(trim_unicode_white_space(text::lossy(query)));
  if (q.empty()) return hits;
  FW_TRY(OpenSection open, open_section(root, section));

  // Which files have their lines searched; a query with a line feed can
  // match no line.
  bool lines_can_match = q.find('\n') == std::string::npos && section != NotesSection::Drawings;
  // `fold` finds the places of a text that may hold the query in any case:
  // a text without one has no matching line, and a head without one gives
  // no title that holds the query.
  const FoldSearch fold(q, "\n");
  auto may_hold = [&](std::string_view text) { return !fold.usable() || fold.may_hold(text); };
  auto lowered_holds = [&](std::string_view text, std::string& lowered) {
    text::lower_into(text, lowered);
    return contains(lowered, q);
  };
  // The hits of one file: its name or title, then its lines, read by
  // `read(extent, out)`. A file the cache has no entry for is read once:
  // its entry is built from that head only when its name, its stem (the
  // title of a file without one of its own) or its head may hold the query.
  auto look_into = [&](WalkedFile& f, auto&& read) {
    static thread_local Scratch s;
    f.visited = true;
    const std::string ext = extension_of_name(f.name);
    const bool lines = lines_can_match && f.status.size <= kMaxContentBytes && ext != "excalidraw";
    const bool head_counts = !f.entry && entry_reads_head(section, ext);
    bool read_ok = false;
    s.content.clear();
    if (lines || head_counts) read_ok = read(lines ? Extent::Whole : Extent::Head, s.content);
    const bool content_may = (lines || head_counts) && may_hold(s.content);
    if (!f.entry) {
      std::string_view head = std::string_view(s.content).substr(0, kEntryHeadBytes);
      bool may_be_named = lowered_holds(raw_name_text(f.name), s.lowered) ||
                          lowered_holds(stem_of_name(f.name), s.lowered) ||
                          (head_counts && content_may && (head.size() == s.content.size() || may_hold(head)));
      if (may_be_named) entry_of_walked_file(f, section, head);
    }
    if (f.entry) {
      const NoteEntry& e = *f.entry;
      if (lowered_holds(e.name, s.lowered) || lowered_holds(e.title, s.lowered)) f.hits.push_back({f.path, 0, e.title});
    }
    if (lines && read_ok && content_may) search_lines(f.path, q, s, f.hits);
  };

  // The walk's threads search each file as they find it, unless it is older
  // than the file that already holds the 300th hit.
  HitHorizon horizon;
  auto visit = [&](int dir_fd, const char* name, WalkedFile& f) {
    if (!horizon.may_count(f.status.modified_ms)) return true;
    look_into(f, [&](Extent extent, std::string& out) {
      int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0 && read_fd(fd, f.status.size, extent, out);
    });
    if (f.hits.empty()) return false;  // nothing of it can reach the answer
    horizon.add(f.status.modified_ms, f.path, f.hits.size());
    return true;
  };
  FW_TRY(std::vector<WalkedFile> files, walk_section_files(root, section, visit, WalkEntries::Cached));

  // The files kept are those with hits and those passed over.
  std::vector<WalkedFile*> order;
  for (WalkedFile& f : files) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](const WalkedFile* a, const WalkedFile* b) { return walked_before(*a, *b); });
  for (WalkedFile* file : order) {
    WalkedFile& f = *file;
    if (hits.size() >= kMaxHits) break;
    if (!f.visited)
      look_into(f, [&](Extent extent, std::string& out) {
        return read_listed_file(open, f.path, f.status.size, extent, out);
      });
    for (auto& hit : f.hits) {
      if (hits.size() >= kMaxHits) break;
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace fw::notes
