#pragma once
// What a listing shows of a file's beginning: the title, a one-line preview
// and the tags of a note, and the requests, title and preview of an HTTP
// request file. Pure functions of the head text (valid UTF-8).
#include <string>
#include <string_view>
#include <vector>

#include "notes/notes_library.hpp"

namespace fw::notes {

inline constexpr size_t kPreviewChars = 160;

struct NoteOutline {
  std::string title;
  std::string preview;
  std::vector<std::string> tags;
};

// Titles and tags come only from `md`, `markdown` and `txt`; other kinds get
// a preview and the stem as title.
NoteOutline note_outline(std::string_view text, std::string_view ext, std::string_view stem);

struct RequestOutline {
  std::vector<HttpFileRequest> requests;
  std::string title;
  std::string preview;
};

RequestOutline request_outline(std::string_view text, std::string_view stem);

// Calls f(line, number) for each line (split at line feeds, a carriage
// return before a line feed dropped, numbered from 1); f answers false to
// stop.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  uint64_t number = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t stop = end;
    if (nl != std::string_view::npos && stop > pos && text[stop - 1] == '\r') --stop;
    if (!f(text.substr(pos, stop - pos), ++number)) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace fw::notes
