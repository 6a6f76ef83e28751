#pragma once
// The parts of a zipped workbook and a streaming XML reader over them, with
// the workbook bombs kept out: each part is inflated piece by piece into
// the parser (never written to disk, never held whole), the inflated bytes
// of each part and of the whole workbook are capped, and a document type
// declaration (and so any entity, internal or external) is refused.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "convert/sheet.hpp"

namespace fw::convert {

struct XmlAttr {
  std::string_view ns;  // namespace URI, empty when none
  std::string_view name;
  std::string_view value;
};

// Receives the events of one document. Names are local names; `ns` is the
// namespace URI. A handler stops the parse by setting `failure`.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view ns, std::string_view name, const std::vector<XmlAttr>& attrs) = 0;
  virtual void end(std::string_view ns, std::string_view name) = 0;
  virtual void text(std::string_view) {}

  const XmlAttr* find(const std::vector<XmlAttr>& attrs, std::string_view name) const {
    for (const XmlAttr& a : attrs)
      if (a.name == name) return &a;
    return nullptr;
  }

  std::optional<Error> failure;
};

// A zip archive opened for reading its parts by name.
class ZipParts {
 public:
  static Result<std::unique_ptr<ZipParts>> open(const std::string& path, const SheetLimits& limits);
  ~ZipParts();

  bool has(std::string_view name) const;
  // The inflated size the archive states for part `name`, at most the
  // limit of a part (what is read is counted anyway); 0 when unknown.
  uint64_t stated_size(std::string_view name) const;
  // Streams the inflated bytes of part `name` to `sink`.
  Status read(std::string_view name, const std::function<Status(std::string_view)>& sink);
  // Parses part `name` as XML into `handler`.
  Status parse(std::string_view name, XmlHandler& handler);
  // The whole part, for small parts (a mimetype).
  Result<std::string> read_small(std::string_view name, size_t most);

 private:
  ZipParts() = default;
  zip_t* zip_ = nullptr;
  SheetLimits limits_;
  uint64_t inflated_ = 0;
};

// Feeds XML text piece by piece.
class XmlParser {
 public:
  explicit XmlParser(XmlHandler& handler);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
  Status feed(std::string_view bytes);
  Status finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The folder of a part name ("xl/workbook.xml" → "xl/").
std::string folder_of(std::string_view part);

// Resolves a relationship target against the folder of its source part;
// dot segments are folded, a target that climbs out of the archive is none.
std::optional<std::string> resolve_target(std::string_view source_folder, std::string_view target);

// The relationships part of a package part: id → target, and the target
// of the main document.
struct Relationships : XmlHandler {
  std::map<std::string, std::string, std::less<>> targets;
  std::string office_document;
  void start(std::string_view, std::string_view name, const std::vector<XmlAttr>& attrs) override;
  void end(std::string_view, std::string_view) override {}
};

// The workbook part of a zipped package: the main document its root
// relationships name, else `usual`; "no workbook part in the archive" when
// the archive lacks it.
Result<std::string> workbook_part(ZipParts& zip, std::string usual);

// The parts that the relationships of part `source` name under `ids`, in
// that order: "" for an id they do not name or a target outside the
// archive. A source without relationships names none.
Result<std::vector<std::string>> related_parts(ZipParts& zip, const std::string& source,
                                               const std::vector<std::string>& ids);

// The part of sheet `index` among a workbook's sheet parts, checked to be
// in the archive.
Result<std::string> sheet_part(const ZipParts& zip, const std::vector<std::string>& parts, size_t index);

// "12" → 12; nothing for anything but plain digits (or past 2^63).
std::optional<uint64_t> parse_uint(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace fw::convert
