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

namespace {

// Bytes that are neither cased nor case-ignorable, so that the lowering on
// one side of them never depends on the other (the only context of the root
// locale's lowering is whether a sigma ends a word).
bool lowering_boundary(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case ',':
    case '{':
    case '}':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// ICU's lowering of `text` (the root locale, as `root_case_map`) appended
// to `out`, with the edits that tie each byte to its source, counted from
// `base`; false when ICU fails.
bool icu_lower_mapped(std::string_view text, uint32_t base, std::string& out, std::vector<uint32_t>& from) {
  std::string lowered;
  icu::Edits edits;
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
                            status);
  if (U_FAILURE(status)) return false;
  const size_t first = from.size();
  for (auto it = edits.getFineIterator(); it.next(status);) {
    const auto source = base + static_cast<uint32_t>(it.sourceIndex());
    for (int32_t k = 0; k < it.newLength(); ++k)
      from.push_back(it.hasChange() ? source : source + static_cast<uint32_t>(k));
  }
  if (U_FAILURE(status) || from.size() - first != lowered.size()) {
    from.resize(first);
    return false;
  }
  out += lowered;
  return true;
}

}  // namespace

void unicode_lower_mapped(std::string_view text, std::string& out, std::vector<uint32_t>& from) {
  out.clear();
  from.clear();
  out.reserve(text.size());
  from.reserve(text.size() + 1);
  // ASCII bytes are lowered one for one; a stretch between boundary bytes
  // that holds any other byte goes to ICU whole, which lowers it as it would
  // lower it within the whole text.
  size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII bytes, found and lowered in bulk.
    size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    if (j > i) {
      const size_t at = out.size();
      out.resize(at + (j - i));
      from.resize(at + (j - i));
      for (size_t k = 0; k < j - i; ++k) {
        const char c = text[i + k];
        out[at + k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        from[at + k] = static_cast<uint32_t>(i + k);
      }
      i = j;
      if (i == text.size()) break;
    }
    size_t start = i;
    while (start > 0 && !lowering_boundary(text[start - 1]) && static_cast<unsigned char>(text[start - 1]) < 0x80)
      --start;
    size_t end = i;
    while (end < text.size() && !lowering_boundary(text[end])) ++end;
    // The ASCII bytes of the stretch already written are taken back.
    out.resize(out.size() - (i - start));
    from.resize(from.size() - (i - start));
    if (!icu_lower_mapped(text.substr(start, end - start), static_cast<uint32_t>(start), out, from)) {
      // Without ICU's case map the ASCII letters are still lowered.
      for (size_t k = start; k < end; ++k) {
        const char b = text[k];
        out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
        from.push_back(static_cast<uint32_t>(k));
      }
    }
    i = end;
  }
  from.push_back(static_cast<uint32_t>(text.size()));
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
