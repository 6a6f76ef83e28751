#pragma once
// A page's socket frames as they arrive, checked piece by piece, and the
// start of a call's head read from as much of it as was kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/json_reader.hpp"
#include "base/secret_memory.hpp"
#include "platform/ipc_protocol.hpp"

namespace fw::devtransport {

// A call's frame holds the call's arguments (at most shell::kMaxCallBytes)
// and its head: id, command and parameters, at most this much.
inline constexpr uint64_t kMaxHead = 64 * 1024;

// The id and command at the start of a call's head, read from as much of
// the head as was kept: a SAX reader that stops at the first nested value
// once it has both (the runtime writes them first).
class HeadStart : public nlohmann::json_sax<Json> {
 public:
  std::optional<uint64_t> id;
  std::optional<std::string> cmd;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && key_ == "id") id = v;
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (depth_ == 1 && key_ == "cmd") cmd = v;
    return scalar();
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool known() const { return id && cmd; }
  bool scalar() { return !known(); }
  bool open() {
    if (depth_ >= 1 && known()) return false;
    ++depth_;
    return true;
  }
  bool close() {
    if (depth_ > 0) --depth_;
    return depth_ > 0;
  }
  size_t depth_ = 0;
  std::string key_;
};

HeadStart head_start(std::string_view head);

// Overwrites the bytes a frame's text holds and empties it. A frame only
// grows by appending, so the rest of its buffer was never written (and
// overwriting it would make the untouched pages of a large frame resident).
inline void wipe_written(std::string& frame) noexcept {
  wipe_bytes(frame.data(), frame.size());
  frame.clear();
}

// One frame of a page's socket as it arrives: a text frame is the call's
// JSON ({"id", "cmd", "args"}); a binary frame is a u32 length, the head's
// JSON ({"id", "cmd", "headers"}) and the raw bytes. Each piece is checked
// as it comes; once the frame has passed a limit only the start of its head
// is kept, to answer the call, and the rest is read and dropped. A frame
// may carry secret values: every buffer it held is overwritten before it
// goes back to the allocator.
class FrameReader {
 public:
  FrameReader() = default;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  ~FrameReader() { wipe_written(frame_); }

  void begin(bool binary);
  void add(std::string_view piece);

  bool binary() const { return binary_; }
  bool refused() const { return binary_ ? head_too_large_ || head_->refused() || raw_->refused() : text_->refused(); }
  // The answer to a refused call of the command cmd.
  std::string sentence(std::string_view cmd) const;
  // The head's text as far as it was kept.
  std::string_view head_text() const;
  // The whole frame, for the caller to wipe once it is done with it.
  std::string take() { return std::move(frame_); }
  // Drops the frame, overwriting it.
  void drop() noexcept { wipe_written(frame_); }

 private:
  // Keeps the start of a refused frame, enough to answer it.
  void keep(std::string_view piece);

  bool binary_ = false;
  std::string frame_;
  std::optional<uint32_t> head_length_;
  bool head_too_large_ = false;
  std::optional<shell::CallGuard> text_, head_, raw_;
};

}  // namespace fw::devtransport
