#include "viewer/text_match.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <cstring>

namespace fw::viewer {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool holds(std::string_view text, TextOp op, std::string_view needle) {
  switch (op) {
    case TextOp::Contains:
      if (needle.empty()) return true;
      if (needle.size() > text.size()) return false;
      return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
    case TextOp::Equals:
      return text == needle;
    case TextOp::StartsWith:
      return text.starts_with(needle);
    case TextOp::EndsWith:
      return text.ends_with(needle);
  }
  return false;
}

// One case map per thread for the root locale ("" is the root, not the
// process's default), so the Turkish or Lithuanian rules never apply by
// accident of the environment.
UCaseMap* root_case_map() {
  struct Holder {
    UCaseMap* map = nullptr;
    Holder() {
      UErrorCode status = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &status);
      if (U_FAILURE(status)) map = nullptr;
    }
    ~Holder() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local Holder holder;
  return holder.map;
}

}  // namespace

void unicode_lower_into(std::string_view text, std::string& out) {
  out.clear();
  if (is_ascii(text)) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return;
  }
  UCaseMap* map = root_case_map();
  if (map) {
    // Lower-casing can lengthen a text (İ becomes two characters), so the
    // first try leaves room and a too-small buffer is retried at the size
    // ICU asks for.
    size_t capacity = text.size() + text.size() / 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
      out.resize(capacity);
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                             static_cast<int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        capacity = static_cast<size_t>(n) + 1;
        continue;
      }
      if (U_SUCCESS(status)) {
        out.resize(static_cast<size_t>(n));
        return;
      }
      break;
    }
  }
  // Without ICU's case map the ASCII letters are still lowered.
  out.assign(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  unicode_lower_into(text, out);
  return out;
}

void unicode_lower_mapped(std::string_view text, std::string& out, std::vector<uint32_t>& from) {
  out.clear();
  from.clear();
  if (!is_ascii(text)) {
    // ICU's case map for the root locale, as `root_case_map`, with the
    // edits that tie each changed character to its source.
    icu::Edits edits;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
                              status);
    if (U_SUCCESS(status)) {
      from.reserve(out.size() + 1);
      for (auto it = edits.getFineIterator(); it.next(status);) {
        const auto source = static_cast<uint32_t>(it.sourceIndex());
        for (int32_t k = 0; k < it.newLength(); ++k) from.push_back(it.hasChange() ? source : source + k);
      }
      if (U_SUCCESS(status) && from.size() == out.size()) {
        from.push_back(static_cast<uint32_t>(text.size()));
        return;
      }
    }
    out.clear();
    from.clear();
  }
  // ASCII text, or without ICU: the ASCII letters lowered, byte for byte.
  out.assign(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  from.resize(text.size() + 1);
  for (size_t i = 0; i <= text.size(); ++i) from[i] = static_cast<uint32_t>(i);
}

bool text_matches(std::string_view text, TextOp op, std::string_view needle, bool case_sensitive) {
  if (case_sensitive) return holds(text, op, needle);
  return holds(unicode_lower(text), op, unicode_lower(needle));
}

TextMatcher::TextMatcher(TextOp op, std::string_view needle, bool case_sensitive)
    : op_(op), case_sensitive_(case_sensitive), needle_(case_sensitive ? std::string(needle) : unicode_lower(needle)) {}

bool TextMatcher::matches(std::string_view text) {
  if (case_sensitive_) return holds(text, op_, needle_);
  unicode_lower_into(text, scratch_);
  return holds(scratch_, op_, needle_);
}

}  // namespace fw::viewer
