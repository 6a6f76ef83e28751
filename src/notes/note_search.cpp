// The search of one section: names and titles, then the lines of each file,
// newest files first, at most 300 hits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// All bytes of the file open as `fd`, whose size was `size_hint` when it
// was listed; false when a read fails. Closes the descriptor.
bool read_whole_fd(int fd, uint64_t size_hint, std::string& out) {
  fw::Fd owner(fd);
  out.resize(static_cast<size_t>(size_hint) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

// The file `rel` (a listed path, raw_name_text) of the open section. The walk lists no links; one put in
// the place of the file or of a folder on its way since is not followed.
bool read_whole_file(const OpenSection& section, const std::string& rel, uint64_t size_hint, std::string& out) {
  int err = 0;
  int fd = beneath::open(section.fd.get(), raw_name_bytes(rel), O_RDONLY | O_NONBLOCK, err).release();
  return fd >= 0 && read_whole_fd(fd, size_hint, out);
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
// `fold` is the any-case byte search of the query: a text without one of
// its candidates has no hit and is neither checked nor lowered.
void search_lines(const std::string& rel, std::string_view query, const FoldSearch& fold, Scratch& s,
                  std::vector<NoteSearchHit>& hits) {
  if (fold.usable() && !fold.may_hold(s.content)) return;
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
    hits.push_back({rel, line_no, std::string(text::take_chars(text::trim(line), kPreviewChars))});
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
  std::string q = text::lower(text::trim(text::lossy(query)));
  if (q.empty()) return hits;
  FW_TRY(OpenSection open, open_section(root, section));

  // Which files have their lines searched; a query with a line feed can
  // match no line.
  bool lines_can_match = q.find('\n') == std::string::npos && section != NotesSection::Drawings;
  const FoldSearch fold(q, "\n");
  auto wants_lines = [&](const NoteEntry& e) {
    return lines_can_match && e.size <= kMaxContentBytes && e.ext != "excalidraw";
  };
  // The hits of one file: its name or title, then its lines, read by `read`.
  auto look_into = [&](WalkedFile& f, auto&& read) {
    static thread_local Scratch s;
    const NoteEntry& e = *f.entry;
    f.visited = true;
    text::lower_into(e.name, s.lowered);
    bool named = contains(s.lowered, q);
    if (!named) {
      text::lower_into(e.title, s.lowered);
      named = contains(s.lowered, q);
    }
    if (named) f.hits.push_back({f.path, 0, e.title});
    if (wants_lines(e) && read(s.content)) search_lines(f.path, q, fold, s, f.hits);
  };

  // The walk's threads search each file as they find it, unless it is older
  // than the file that already holds the 300th hit.
  HitHorizon horizon;
  FW_TRY(std::vector<WalkedFile> files,
         walk_section_files(root, section, [&](int dir_fd, const char* name, WalkedFile& f) {
           if (!horizon.may_count(f.entry->modified_ms)) return;
           look_into(f, [&](std::string& out) {
             int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
             return fd >= 0 && read_whole_fd(fd, f.entry->size, out);
           });
           if (!f.hits.empty()) horizon.add(f.entry->modified_ms, f.path, f.hits.size());
         }));

  for (WalkedFile& f : files) {
    if (hits.size() >= kMaxHits) break;
    if (!f.visited) look_into(f, [&](std::string& out) { return read_whole_file(open, f.path, f.entry->size, out); });
    for (auto& hit : f.hits) {
      if (hits.size() >= kMaxHits) break;
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace fw::notes
