#include "platform/dev/frame_reader.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "platform/dev/dev_transport.hpp"

namespace fw::devtransport {

namespace {

bool is_hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return false;
  return std::all_of(s.begin() + at, s.begin() + at + 4,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

unsigned hex4(std::string_view s, size_t at) { return std::stoul(std::string(s.substr(at, 4)), nullptr, 16); }

// Appends to a text that may hold secret values: a buffer the text grows
// out of is overwritten before it is freed. The buffer doubles until a
// doubling would pass half of the most the text may hold (`most`), and then
// takes that much at once: a text refused near its limit never holds a
// full copy beside itself.
void append_wiped(std::string& text, std::string_view piece, size_t most) {
  const size_t needed = text.size() + piece.size();
  if (needed > text.capacity()) {
    size_t capacity = std::max(needed, 2 * text.capacity());
    if (capacity > most / 2) capacity = std::max(needed, most);
    std::string grown;
    grown.reserve(capacity);
    grown.append(text);
    wipe_written(text);
    text = std::move(grown);
  }
  text.append(piece);
}

}  // namespace

HeadStart head_start(std::string_view head) {
  HeadStart start;
  Json::sax_parse(head.begin(), head.end(), &start, nlohmann::detail::input_format_t::json, false);
  return start;
}

void FrameReader::begin(bool binary) {
  binary_ = binary;
  wipe_written(frame_);
  head_length_.reset();
  head_too_large_ = false;
  // The text frame's own object adds one level to the arguments'.
  text_.emplace(true, json::kMaxDepth + 1, shell::kMaxCallBytes + kMaxHead);
  head_.emplace(true, json::kMaxDepth, kMaxHead);
  raw_.emplace(false);
}

void FrameReader::add(std::string_view piece) {
  if (refused()) {
    keep(piece);
    return;
  }
  const uint64_t at = frame_.size();
  // The most a frame holds before a limit refuses it, and one more piece.
  const size_t most = (binary_ ? 4 + kMaxHead + shell::kMaxCallBytes : shell::kMaxCallBytes + kMaxHead) + piece.size();
  append_wiped(frame_, piece, most);
  if (!binary_) {
    text_->feed(piece);
  } else {
    if (!head_length_ && frame_.size() >= 4) {
      head_length_ = (uint32_t(uint8_t(frame_[0])) << 24) | (uint32_t(uint8_t(frame_[1])) << 16) |
                     (uint32_t(uint8_t(frame_[2])) << 8) | uint8_t(frame_[3]);
      head_too_large_ = *head_length_ > kMaxHead;
    }
    if (head_length_ && !head_too_large_) {
      const uint64_t head_end = 4 + *head_length_;
      const uint64_t from = std::max<uint64_t>(at, 4), to = std::min<uint64_t>(frame_.size(), head_end);
      if (from < to) head_->feed(std::string_view(frame_).substr(from, to - from));
      if (frame_.size() > head_end) raw_->feed(std::string_view(frame_).substr(std::max(at, head_end)));
    }
  }
  if (refused()) {
    std::string start(std::string_view(frame_).substr(0, kMaxHead + 4));
    wipe_written(frame_);
    frame_ = std::move(start);
  }
}

std::string FrameReader::sentence(std::string_view cmd) const {
  if (!binary_) return text_->sentence(cmd);
  if (head_too_large_)
    return "The parameters of " + std::string(cmd) + " are larger than " + std::to_string(kMaxHead >> 10) + " KiB.";
  return head_->refused() ? head_->sentence(cmd) : raw_->sentence(cmd);
}

std::string_view FrameReader::head_text() const {
  if (!binary_) return frame_;
  if (frame_.size() <= 4) return {};
  return std::string_view(frame_).substr(4, head_length_.value_or(0));
}

void FrameReader::keep(std::string_view piece) {
  const size_t room = kMaxHead + 4 > frame_.size() ? kMaxHead + 4 - frame_.size() : 0;
  append_wiped(frame_, piece.substr(0, std::min(room, piece.size())), kMaxHead + 4);
}

std::optional<std::string> without_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool replaced = false;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= json.size()) {
      out += c;
      continue;
    }
    if (json[i + 1] != 'u' || !is_hex4(json, i + 2)) {
      out.append(json.substr(i, 2));
      ++i;
      continue;
    }
    unsigned unit = hex4(json, i + 2);
    const bool high = is_high_surrogate(unit);
    const bool low = is_low_surrogate(unit);
    if (high && i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' && is_hex4(json, i + 8)) {
      if (is_low_surrogate(hex4(json, i + 8))) {
        out.append(json.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\ufffd";
      replaced = true;
    } else {
      out.append(json.substr(i, 6));
    }
    i += 5;
  }
  // The text may carry secret values.
  if (!replaced) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace fw::devtransport
