#pragma once
// JSON forms of the library's records, for both nlohmann::json and
// nlohmann::ordered_json (which keeps the keys in the order written here,
// for callers that print the records).
#include <nlohmann/json.hpp>

#include "notes/notes_library.hpp"

namespace fw::notes {

template <class J>
void to_json(J& j, const HttpFileRequest& r) {
  j = J::object();
  j["name"] = r.name;
  j["method"] = r.method;
  j["url"] = r.url;
  j["line"] = r.line;
}

template <class J>
void to_json(J& j, const NoteEntry& e) {
  j = J::object();
  j["path"] = e.path;
  j["name"] = e.name;
  j["ext"] = e.ext;
  j["title"] = e.title;
  j["size"] = e.size;
  j["modifiedMs"] = e.modified_ms;
  j["createdMs"] = e.created_ms;
  j["preview"] = e.preview;
  j["tags"] = e.tags;
  if (!e.requests.empty()) j["requests"] = e.requests;
}

template <class J>
void to_json(J& j, const NoteContent& c) {
  j = J::object();
  j["content"] = c.content;
  j["meta"] = c.meta;
}

template <class J>
void to_json(J& j, const NoteSearchHit& h) {
  j = J::object();
  j["path"] = h.path;
  j["line"] = h.line;
  j["preview"] = h.preview;
}

}  // namespace fw::notes
