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

// What the zipped workbook formats (XML and binary) share: the package, the
// sheets' names and parts, the parts of the shared strings and the styles,
// and the common parts read once, before the first sheet.
class ZipWorkbook : public Workbook {
 public:
  const std::vector<std::string>& sheet_names() const override { return names_; }

 protected:
  // Opens the package and finds its workbook part (`usual` when the package
  // does not name one); `read_sheets(main, rel_ids)` fills `names_` and the
  // sheets' relationship ids from it. Then the sheets' parts are looked up,
  // and the shared strings and styles are taken beside the workbook part,
  // named with `extension` (".xml", ".bin").
  template <class ReadSheets>
  Status open_package(const std::string& path, const SheetLimits& limits, std::string usual, std::string_view extension,
                      ReadSheets&& read_sheets) {
    limits_ = limits;
    FW_TRY(zip_, ZipParts::open(path, limits));
    FW_TRY(const std::string main, workbook_part(*zip_, std::move(usual)));
    std::vector<std::string> rel_ids;
    FW_TRY_STATUS(read_sheets(main, rel_ids));
    FW_TRY(parts_, related_parts(*zip_, main, rel_ids));
    const std::string folder = folder_of(main);
    shared_part_ = folder + "sharedStrings" + std::string(extension);
    styles_part_ = folder + "styles" + std::string(extension);
    return {};
  }

  // The part of sheet `index`, once the common parts are read
  // (`load_common`, on the first sheet only).
  Result<std::string> open_sheet(size_t index) {
    FW_TRY(std::string part, sheet_part(*zip_, parts_, index));
    if (!loaded_common_) {
      FW_TRY_STATUS(load_common());
      loaded_common_ = true;
    }
    return part;
  }
  virtual Status load_common() = 0;

  SheetLimits limits_;
  std::unique_ptr<ZipParts> zip_;
  std::vector<std::string> names_, parts_;
  std::string shared_part_, styles_part_;
  bool date1904_ = false;
  std::vector<bool> date_styles_;

 private:
  bool loaded_common_ = false;
};

// "12" → 12; nothing for anything but plain digits (or past 2^63).
std::optional<uint64_t> parse_uint(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace fw::convert
