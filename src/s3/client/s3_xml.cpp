/*
 * Reads XML answers through pugixml and escapes text for XML request bodies. A caller parses a
 * body with parse_xml and then looks up direct children by local name; parse_error_document does
 * both for an error answer. Nodes are handles into the document, which must outlive them, while
 * child_text hands out copies.
 */
#include "s3/client/s3_xml.hpp"

namespace fw::s3::client {

namespace {

// "s3:Key" gives "Key"; a name without a colon comes back whole. The view borrows the characters
// of `name`.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

}  // namespace

std::optional<pugi::xml_document> parse_xml(std::string_view body) {
  pugi::xml_document doc;
  // Keys may be nothing but white space: keep such text when it is an
  // element's only content.
  auto result = doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                                pugi::encoding_utf8);
  if (!result) return std::nullopt;
  return doc;
}

bool named(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

pugi::xml_node child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (named(n, name)) return n;
  return {};
}

// An element that is present but empty gives an empty string, so callers can tell it from a
// missing one.
std::optional<std::string> child_text(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node n = child(parent, name);
  if (!n) return std::nullopt;
  return std::string(n.text().get());
}

// Works in one pass, so the "&" of a reference it writes is not escaped again. Text that is
// already escaped would be: "&lt;" becomes "&amp;lt;".
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<ErrorDocument> parse_error_document(std::string_view body) {
  auto doc = parse_xml(body);
  if (!doc) return std::nullopt;
  pugi::xml_node root = doc->document_element();
  if (!named(root, "Error")) return std::nullopt;
  return ErrorDocument{child_text(root, "Code"), child_text(root, "Message"), child_text(root, "RequestId")};
}

}  // namespace fw::s3::client
