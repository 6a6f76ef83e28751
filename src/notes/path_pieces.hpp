#pragma once
// Component-wise views of "/"-separated path text without allocation:
// repeated separators count as one and a trailing one is ignored.
#include <optional>
#include <string_view>

#include "base/path_text.hpp"

namespace fw::notes {

class PathPieces {
 public:
  explicit PathPieces(std::string_view s) : s_(s) {}

  class iterator {
   public:
    iterator(std::string_view s, size_t pos) : s_(s), pos_(pos) { settle(); }
    std::string_view operator*() const { return s_.substr(pos_, end_ - pos_); }
    iterator& operator++() {
      pos_ = end_;
      settle();
      return *this;
    }
    bool operator!=(const iterator& other) const { return pos_ != other.pos_; }
    size_t offset() const { return pos_; }

   private:
    void settle() {
      while (pos_ < s_.size() && s_[pos_] == '/') ++pos_;
      end_ = pos_;
      while (end_ < s_.size() && s_[end_] != '/') ++end_;
    }
    std::string_view s_;
    size_t pos_;
    size_t end_ = 0;
  };

  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// The text of `path` after the components of `base` when `path` lies below
// (or at) `base`, compared component by component with "." components
// skipped; none otherwise.
inline std::optional<std::string_view> pieces_after(std::string_view path, std::string_view base) {
  const auto offset = offset_below(base, path, true);
  if (!offset) return std::nullopt;
  return path.substr(*offset);
}

// The text of `path` below `base`, or all of `path` when it is not below.
inline std::string_view pieces_below(std::string_view path, std::string_view base) {
  return pieces_after(path, base).value_or(path);
}

}  // namespace fw::notes
