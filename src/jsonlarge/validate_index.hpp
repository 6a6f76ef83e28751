#pragma once
// The quick verdict of validation: a structural-index pass over 64-byte
// chunks that only says "certainly JSON"; everything else goes to the
// byte-by-byte validator, which finds and places the problem.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jsonlarge/json_grammar.hpp"

namespace fw::jsonlarge {

// Fed in blocks of any size under 4 GiB (positions are kept in 32 bits), in memory that grows with the largest block
// and the nesting (one bit per level). `feed` and `finish` return false as soon as the bytes are not one JSON document,
// or the pass cannot tell cheaply (a number longer than 64 bytes); true from `finish` means the whole document is JSON
// by the same rules as JsonStreamValidator.
//
// Instead of `feed`, a caller that holds the document in windows of its own hands them to `scan`, which reads them in
// place; one check takes either way, not both.
class JsonIndexCheck {
 public:
  // Bytes after a scanned window that `scan` reads.
  static constexpr size_t kScanPad = 136;

  // Room for at least `want` more bytes, to fill and then hand to `commit`.
  char* space(size_t want);
  bool commit(size_t n);
  bool feed(const char* data, size_t n);
  // Checks the next `n` bytes of the document where they lie. The kScanPad bytes after them must be readable: the
  // document's next bytes, or spaces when `last` says the document ends here. Every window but the last holds a
  // multiple of 64 bytes. A byte-order mark at the very start is overwritten with spaces.
  bool scan(char* data, size_t n, bool last);
  // `scan` in two halves, for a caller that runs them on two threads, a
  // window behind each other: `index_window` finds the window's structural
  // bytes (into `index`, room for n + 64 positions) and checks its strings
  // and UTF-8; `check_window` then checks the grammar over them. The halves
  // keep separate state, so one may run on the next window while the other
  // runs on this one. After a false from either, the check is over.
  bool index_window(char* data, size_t n, bool last, uint32_t* index, size_t& count);
  bool check_window(const char* data, const uint32_t* index, size_t count);
  bool finish();

  // What one window hands the next: inside a string or not, a backslash
  // pending, a number or literal running on.
  struct Carry {
    uint64_t in_string = 0, after_scalar = 0, escaped = 0;
  };
  // The carry out of a window of `n` bytes (padded as for `scan`) entered
  // with `in`: a pass over its quotes and backslashes alone, several times
  // quicker than indexing it, so the windows after it can be indexed on
  // other threads meanwhile.
  static Carry carry_after(const char* data, size_t n, Carry in);
  // `index_window` for a window whose entering carry is known. It keeps no
  // state, so windows may be indexed on several threads at once and in any
  // order; `first` marks the document's first window. The grammar still
  // takes them in order through `check_window`, and `windows_done` hands
  // over the last window's carry before `finish`.
  static bool index_window_from(char* data, size_t n, bool first, bool last, Carry in, uint32_t* index, size_t& count);
  void windows_done(Carry last_out);

 private:
  bool run(bool final);
  bool stage1(size_t end, bool final);
  bool stage2(const uint8_t* b, const uint32_t* idx, size_t& k, size_t stop);

  std::vector<uint8_t> buf_;
  std::vector<uint32_t> index_;  // positions in buf_ of the structural bytes not yet checked
  size_t len_ = 0;               // bytes held in buf_
  size_t indexed_ = 0;           // bytes of buf_ the chunk pass has covered
  size_t utf8_done_ = 0;         // bytes of buf_ checked to be UTF-8
  size_t next_ = 0, count_ = 0;  // index_[next_, count_) are still due
  bool started_ = false, bad_ = false;
  bool scanned_ = false;   // windows came through `scan`
  size_t utf8_carry_ = 0;  // continuation bytes at the start of the next window, checked with the last one
  // Chunk carries.
  uint64_t in_string_ = 0;  // all ones while a string spans the chunk border
  uint64_t after_scalar_ = 0;
  uint64_t escaped_ = 0;  // the next chunk's first byte follows a lone backslash
  JsonGrammar grammar_;
  bool scalars_checked_ = false;  // the windows' indexing checked their numbers and literals
};

}  // namespace fw::jsonlarge
