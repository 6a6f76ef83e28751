#include "jsonlarge/validate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/runtime.hpp"
#include "jsonlarge/inspect.hpp"
#include "jsonlarge/job_input.hpp"
#include "jsonlarge/validate_index.hpp"

namespace fw::jsonlarge {

namespace {

// The quick pass as a pipeline over a ring of 1 MiB blocks, each followed
// by the padding the pass reads past a block. One thread reads the file; a
// second finds what each block hands the next (inside a string or not) with
// a pass over quotes and backslashes only; with that known, a few indexers
// find the blocks' structural bytes and check their strings, numbers and
// literals side by side, and the job's own thread checks the grammar in
// file order. Positioned reads fill every block together with its padding,
// so the padding holds the file's next bytes (spaces after the end) and the
// blocks are checked in place. Memory stays at the ring's few blocks
// whatever the size of the file. When the system refuses a thread, the
// job's thread does all of it.
class QuickPipeline {
 public:
  struct Block {
    const char* data;
    size_t n;      // bytes of the file in the block
    bool last;     // the file ends in it
    bool indexed;  // its structural bytes are found and its strings are fine
    const uint32_t* index;
    size_t count;
    JsonIndexCheck::Carry carry_out;
  };

  QuickPipeline(int fd, JobProgress& progress) : fd_(fd), progress_(progress) {
    for (Slot& s : slots_) {
      s.buf.reset(new char[kBlockBytes + JsonIndexCheck::kScanPad]);
      s.index.reset(new uint32_t[kBlockBytes + 64]);
    }
    const unsigned cores = std::max(3u, std::thread::hardware_concurrency());
    const unsigned indexers = std::min<unsigned>(kMaxIndexers, cores - 2);
    const Status started = runtime::start_threads([&] {
      threads_.emplace_back([this] { read_all(); });
      threads_.emplace_back([this] { carry_all(); });
      for (unsigned i = 0; i < indexers; ++i) threads_.emplace_back([this] { index_all(); });
    });
    if (!started) stop_threads();  // the job's thread does all of it
  }

  ~QuickPipeline() { stop_threads(); }

  // The next block in file order; "Cancelled" or the read error's text.
  Result<Block> next() {
    Slot& s = slots_[taken_ % kSlots];
    if (threads_.empty()) {
      fill(s, taken_);
      carry(s);
      index(s, taken_);
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return s.number == taken_ && s.stage == kIndexed; });
    }
    if (s.err) return job_read_error(s.err, progress_);
    return Block{s.buf.get(), s.n, s.last, s.indexed, s.index.get(), s.count, s.carry_out};
  }

  // Hands the block that `next` gave back to the reader.
  void release() {
    Slot& s = slots_[taken_++ % kSlots];
    {
      std::lock_guard lock(mutex_);
      s.stage = kFree;
    }
    changed_.notify_all();
  }

 private:
  static constexpr unsigned kMaxIndexers = 6;
  static constexpr size_t kSlots = kMaxIndexers + 4;
  enum Stage : uint8_t { kFree, kRead, kCarried, kIndexed };
  struct Slot {
    std::unique_ptr<char[]> buf;
    std::unique_ptr<uint32_t[]> index;
    uint64_t number = 0;
    size_t n = 0, count = 0;
    bool last = false, indexed = false;
    int err = 0;
    JsonIndexCheck::Carry carry_in, carry_out;
    Stage stage = kFree;
  };

  void stop_threads() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Reads block `number` with its padding into the slot.
  void fill(Slot& s, uint64_t number) {
    const size_t want = kBlockBytes + JsonIndexCheck::kScanPad;
    const off_t at = static_cast<off_t>(number * kBlockBytes);
    size_t got = 0;
    s.err = 0;
    if (progress_.cancel.load(std::memory_order_relaxed)) s.err = ECANCELED;
    while (!s.err && got < want) {
      ssize_t r = ::pread(fd_, s.buf.get() + got, want - got, at + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) s.err = errno;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    s.last = got <= kBlockBytes;
    s.n = s.last ? got : kBlockBytes;
    // Spaces after the end of the file, also in the padding of the block
    // before the last.
    if (got < want) std::memset(s.buf.get() + got, ' ', want - got);
  }

  // What the block enters with and hands the next; blocks in file order.
  void carry(Slot& s) {
    s.carry_in = carry_;
    if (!s.err) carry_ = JsonIndexCheck::carry_after(s.buf.get(), s.n, carry_);
    s.carry_out = carry_;
  }

  void index(Slot& s, uint64_t number) {
    s.indexed = !s.err && JsonIndexCheck::index_window_from(s.buf.get(), s.n, number == 0, s.last, s.carry_in,
                                                            s.index.get(), s.count);
  }

  // Waits until block `number` is in its slot at stage `at` (or the
  // pipeline ends: null).
  Slot* wait_for(uint64_t number, Stage at) {
    Slot& s = slots_[number % kSlots];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || (s.number == number && s.stage == at); });
    return stop_ ? nullptr : &s;
  }

  void advance(Slot& s, Stage to) {
    {
      std::lock_guard lock(mutex_);
      s.stage = to;
    }
    changed_.notify_all();
  }

  // The reader: fills the free slots in file order until the end of the
  // file, a failure, or the pipeline's end.
  void read_all() {
    for (uint64_t number = 0;; ++number) {
      Slot& s = slots_[number % kSlots];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || s.stage == kFree; });
        if (stop_) return;
      }
      fill(s, number);  // the slot is the reader's until it moves on
      {
        std::lock_guard lock(mutex_);
        s.number = number;
        s.stage = kRead;
      }
      changed_.notify_all();
      if (s.last || s.err) return;
    }
  }

  // The carrier: the blocks' carries in file order.
  void carry_all() {
    for (uint64_t number = 0;; ++number) {
      Slot* s = wait_for(number, kRead);
      if (!s) return;
      carry(*s);
      advance(*s, kCarried);
      if (s->last || s->err) return;
    }
  }

  // An indexer: takes the next block no indexer has taken and indexes it
  // once its carry is known, until the pipeline's end.
  void index_all() {
    for (;;) {
      uint64_t number;
      {
        std::lock_guard lock(mutex_);
        number = claimed_++;
      }
      Slot* s = wait_for(number, kCarried);
      if (!s) return;
      index(*s, number);
      advance(*s, kIndexed);
    }
  }

  const int fd_;
  JobProgress& progress_;
  Slot slots_[kSlots];
  JsonIndexCheck::Carry carry_;  // what the next block to carry enters with
  uint64_t taken_ = 0;
  uint64_t claimed_ = 0;  // blocks the indexers have taken
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<ValidationResult> json_validate_document(const fs::path& path, JobProgress& progress) {
  auto started = std::chrono::steady_clock::now();
  // The quick pass proves most documents valid; a document it does not
  // prove is read again byte by byte, which places the problem.
  {
    FW_TRY(Fd fd, open_job_input(path, progress));
    JsonIndexCheck quick;
    bool going = true;
    {
      QuickPipeline pipeline(fd.get(), progress);
      for (;;) {
        FW_TRY(QuickPipeline::Block block, pipeline.next());
        progress.bytes_done.fetch_add(block.n, std::memory_order_relaxed);
        going = block.indexed && quick.check_window(block.data, block.index, block.count);
        pipeline.release();
        if (going && block.last) quick.windows_done(block.carry_out);
        if (!going || block.last) break;
      }
    }
    if (going && quick.finish()) {
      ValidationResult result;
      result.elapsed_ms = elapsed_ms(started);
      fd.close();
      result.valid = true;
      result.top_level = json_top_level_kind(path);
      return result;
    }
  }
  FW_TRY(Fd fd, open_job_input(path, progress));
  JsonStreamValidator validator;
  std::unique_ptr<char[]> buf(new char[kBlockBytes]);
  for (;;) {
    if (progress.cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, kCancelled);
    long n = fd.read_some(buf.get(), kBlockBytes);
    if (n < 0) return job_read_error(errno, progress);
    if (n == 0) break;
    progress.bytes_done.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (!validator.feed(buf.get(), static_cast<size_t>(n))) break;
  }
  bool valid = !validator.failed() && validator.finish();
  ValidationResult result;
  result.elapsed_ms = elapsed_ms(started);
  fd.close();
  if (valid) {
    result.valid = true;
    result.top_level = json_top_level_kind(path);
    return result;
  }
  ValidationError error;
  error.message = validator.message();
  error.line = validator.error_line();
  error.column = validator.error_column();
  error.context = json_error_context(path, error.line, error.column);
  result.error = std::move(error);
  return result;
}

}  // namespace fw::jsonlarge
