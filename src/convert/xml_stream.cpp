/*
 * Reads the parts of a zipped workbook through libzip and turns their XML into handler events
 * through expat. ZipParts::read inflates a part in pieces for a sink; ZipParts::parse makes that
 * sink an XmlParser, whose expat callbacks call the XmlHandler. A failure set in the handler
 * travels back the same way, ending first the parse, then the inflating. On top sit the package
 * lookups: workbook_part names the main part, related_parts maps relationship ids to parts, and
 * sheet_part picks one by index.
 */
#include "convert/xml_stream.hpp"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/os_error.hpp"

namespace fw::convert {

namespace {

// Expat joins namespace URI and local name with this character. XML 1.0 does not allow U+0001 in a
// document, so the first one found is the real border.
constexpr char kSep = '\x01';

std::pair<std::string_view, std::string_view> split_name(const char* full) {
  std::string_view s(full);
  size_t at = s.find(kSep);
  if (at == std::string_view::npos) return {{}, s};
  return {s.substr(0, at), s.substr(at + 1)};
}

}  // namespace

// State behind the C callbacks. Expat hands its address back as `self`, so it must not move while
// the parser lives; XmlParser therefore keeps it on the heap.
struct XmlParser::Impl {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  std::optional<Error> refused;
  // Reused for each start tag. Its views point into expat's memory, so a handler must copy
  // whatever it keeps beyond the callback.
  std::vector<XmlAttr> attrs;

  static void on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* me = static_cast<Impl*>(self);
    me->attrs.clear();
    for (int k = 0; atts[k]; k += 2) {
      auto [ns, local] = split_name(atts[k]);
      me->attrs.push_back({ns, local, atts[k + 1]});
    }
    auto [ns, local] = split_name(name);
    me->handler->start(ns, local, me->attrs);
    // XML_FALSE makes the stop final: XML_Parse returns an error status, and check then reports
    // the handler's failure.
    if (me->handler->failure) XML_StopParser(me->parser, XML_FALSE);
  }
  static void on_end(void* self, const XML_Char* name) {
    auto* me = static_cast<Impl*>(self);
    auto [ns, local] = split_name(name);
    me->handler->end(ns, local);
    if (me->handler->failure) XML_StopParser(me->parser, XML_FALSE);
  }
  // The text is not null-terminated, hence the length. Expat may split one run of text over
  // several calls, so a handler has to gather the pieces.
  static void on_text(void* self, const XML_Char* s, int len) {
    auto* me = static_cast<Impl*>(self);
    me->handler->text(std::string_view(s, static_cast<size_t>(len)));
    if (me->handler->failure) XML_StopParser(me->parser, XML_FALSE);
  }
  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* me = static_cast<Impl*>(self);
    me->refused = fail("it holds a document type declaration, which a workbook never needs");
    XML_StopParser(me->parser, XML_FALSE);
  }
  static void on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*) {
    auto* me = static_cast<Impl*>(self);
    me->refused = fail("it declares an entity, which a workbook never needs");
    XML_StopParser(me->parser, XML_FALSE);
  }

  Status check(enum XML_Status status) {
    // The order matters: a stop requested by a callback also comes back as XML_STATUS_ERROR, and
    // testing the status first would report it as malformed XML.
    if (refused) return *refused;
    if (handler->failure) return *handler->failure;
    if (status == XML_STATUS_ERROR) {
      return fail(std::string("malformed XML at line ") + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                  XML_ErrorString(XML_GetErrorCode(parser)));
    }
    return {};
  }
};

// The handler is kept by pointer and must outlive the parser.
XmlParser::XmlParser(XmlHandler& handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = &handler;
  impl_->parser = XML_ParserCreateNS(nullptr, kSep);
  if (!impl_->parser) throw std::bad_alloc();
  XML_SetUserData(impl_->parser, impl_.get());
  XML_SetElementHandler(impl_->parser, &Impl::on_start, &Impl::on_end);
  XML_SetCharacterDataHandler(impl_->parser, &Impl::on_text);
  XML_SetStartDoctypeDeclHandler(impl_->parser, &Impl::on_doctype);
  XML_SetEntityDeclHandler(impl_->parser, &Impl::on_entity);
  // No external entity is ever fetched, whatever a document says.
  XML_SetParamEntityParsing(impl_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlParser::~XmlParser() {
  if (impl_->parser) XML_ParserFree(impl_->parser);
}

Status XmlParser::feed(std::string_view bytes) {
  return impl_->check(XML_Parse(impl_->parser, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE));
}

// The empty final piece tells expat that the input is over; only now does an element left open
// become an error.
Status XmlParser::finish() { return impl_->check(XML_Parse(impl_->parser, "", 0, XML_TRUE)); }

namespace {

// Why libzip failed, in our words; its own texts never reach a sentence.
std::string zip_cause(zip_error_t* e) {
  // A system error, such as a file that does not exist, gives the more exact cause, so it goes
  // before libzip's own code.
  if (zip_error_system_type(e) == ZIP_ET_SYS && zip_error_code_system(e) != 0)
    return errno_text(zip_error_code_system(e));
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOZIP:
      return "it has no zip directory at its end";
    case ZIP_ER_COMPNOTSUPP:
      return "a part is compressed in a way this program cannot read";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return "it is encrypted";
    case ZIP_ER_MEMORY:
      return "there is not enough memory";
    default:
      return "it is damaged or cut short";
  }
}

}  // namespace

Result<std::unique_ptr<ZipParts>> ZipParts::open(const std::string& path, const SheetLimits& limits) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = zip_cause(&e);
    zip_error_fini(&e);
    return fail("not a zip archive (" + text + ")");
  }
  auto parts = std::unique_ptr<ZipParts>(new ZipParts);
  parts->zip_ = z;
  parts->limits_ = limits;
  return parts;
}

ZipParts::~ZipParts() {
  if (zip_) zip_discard(zip_);
}

bool ZipParts::has(std::string_view name) const { return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0; }

uint64_t ZipParts::stated_size(std::string_view name) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip_, std::string(name).c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return std::min<uint64_t>(st.size, limits_.entry_bytes);
}

// `entry` counts this call alone, while `inflated_` adds up over the object's life, so reading a
// part twice counts twice toward total_bytes.
Status ZipParts::read(std::string_view name, const std::function<Status(std::string_view)>& sink) {
  const std::string owned(name);
  zip_int64_t index = zip_name_locate(zip_, owned.c_str(), 0);
  if (index < 0) return fail("the part " + owned + " is missing");
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail("the part " + owned + " cannot be read (" + zip_cause(zip_get_error(zip_)) + ")");
  struct Close {
    zip_file_t* f;
    ~Close() { zip_fclose(f); }
  } guard{f};
  std::vector<char> buffer(1 << 16);
  uint64_t entry = 0;
  while (true) {
    zip_int64_t n = zip_fread(f, buffer.data(), buffer.size());
    if (n < 0) return fail("the part " + owned + " cannot be read (" + zip_cause(zip_file_get_error(f)) + ")");
    if (n == 0) break;
    entry += static_cast<uint64_t>(n);
    inflated_ += static_cast<uint64_t>(n);
    // Both limits are checked before the sink call, so the piece that crosses one is never handed
    // on. The shift by 20 turns bytes into MB: 67108864 gives 64.
    if (entry > limits_.entry_bytes)
      return fail("the part " + owned + " inflates to more than " + std::to_string(limits_.entry_bytes >> 20) +
                  " MB, more than this preview reads");
    if (inflated_ > limits_.total_bytes)
      return fail("its parts inflate to more than " + std::to_string(limits_.total_bytes >> 20) +
                  " MB, more than this preview reads");
    FW_TRY_STATUS(sink(std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
  return {};
}

Status ZipParts::parse(std::string_view name, XmlHandler& handler) {
  XmlParser parser(handler);
  // An error from feed makes read return at once, leaving the rest uninflated. finish must follow
  // a full read, or a truncated document would pass.
  FW_TRY_STATUS(read(name, [&](std::string_view bytes) { return parser.feed(bytes); }));
  return parser.finish();
}

Result<std::string> ZipParts::read_small(std::string_view name, size_t most) {
  std::string out;
  FW_TRY_STATUS(read(name, [&](std::string_view bytes) -> Status {
    // Checked before appending, so `out` never grows beyond `most`; exactly `most` bytes are
    // accepted.
    if (out.size() + bytes.size() > most) return fail("the part " + std::string(name) + " is too large");
    out.append(bytes);
    return {};
  }));
  return out;
}

std::optional<uint64_t> parse_uint(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so "12x" is caught by comparing the
  // end. For an unsigned type it takes no sign, so "-1" fails too. 2^63 itself still passes.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v > (1ull << 63)) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view text) {
  // from_chars does not skip leading blanks, and trailing ones would fail the end check below.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string folder_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::optional<std::string> resolve_target(std::string_view source_folder, std::string_view target) {
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                : std::string(source_folder) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  // From "xl/" and "../media/a.png": "xl" is pushed, ".." pops it, and the rest gives
  // "media/a.png". The <= also admits an empty last segment, which is dropped.
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

Result<std::string> workbook_part(ZipParts& zip, std::string usual) {
  std::string main = std::move(usual);
  if (zip.has("_rels/.rels")) {
    Relationships root;
    FW_TRY_STATUS(zip.parse("_rels/.rels", root));
    // A target that cannot be resolved leaves `usual` in place; either way the archive must hold
    // the name.
    if (!root.office_document.empty())
      if (auto t = resolve_target("", root.office_document)) main = *t;
  }
  if (!zip.has(main)) return fail("no workbook part in the archive");
  return main;
}

Result<std::vector<std::string>> related_parts(ZipParts& zip, const std::string& source,
                                               const std::vector<std::string>& ids) {
  const std::string folder = folder_of(source);
  // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels".
  const std::string rels_name = folder + "_rels/" + source.substr(folder.size()) + ".rels";
  Relationships rels;
  if (zip.has(rels_name)) FW_TRY_STATUS(zip.parse(rels_name, rels));
  std::vector<std::string> parts;
  parts.reserve(ids.size());
  for (const std::string& id : ids) {
    auto it = rels.targets.find(id);
    std::optional<std::string> part;
    if (it != rels.targets.end()) part = resolve_target(folder, it->second);
    // The empty entry keeps `parts` as long as `ids`, so sheet indexes still match; sheet_part
    // reports the gap only when that sheet is asked for.
    parts.push_back(part.value_or(""));
  }
  return parts;
}

Result<std::string> sheet_part(const ZipParts& zip, const std::vector<std::string>& parts, size_t index) {
  if (index >= parts.size()) return fail("no such sheet");
  if (parts[index].empty() || !zip.has(parts[index])) return fail("its part is missing from the archive");
  return parts[index];
}

void Relationships::start(std::string_view, std::string_view name, const std::vector<XmlAttr>& attrs) {
  if (name != "Relationship") return;
  const XmlAttr* id = find(attrs, "Id");
  const XmlAttr* target = find(attrs, "Target");
  const XmlAttr* type = find(attrs, "Type");
  const XmlAttr* mode = find(attrs, "TargetMode");
  // An external target is no part of the archive; skipping it leaves its id unknown to
  // related_parts.
  if (!id || !target || (mode && mode->value == "External")) return;
  targets[std::string(id->value)] = std::string(target->value);
  if (type && type->value.ends_with("/officeDocument")) office_document = std::string(target->value);
}

}  // namespace fw::convert
