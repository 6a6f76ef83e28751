#pragma once
// Reading S3's XML answers and writing its XML request bodies (pugixml).
// Elements are matched by local name, so answers with or without a namespace
// prefix read alike.
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace fw::s3::client {

// Parses an answer body; none when it is not well-formed XML.
std::optional<pugi::xml_document> parse_xml(std::string_view body);

// The first child element with this local name (empty node when none).
pugi::xml_node child(pugi::xml_node parent, std::string_view local_name);
// The text of that child; none when the element is missing.
std::optional<std::string> child_text(pugi::xml_node parent, std::string_view local_name);
// Whether a node's local name is this.
bool named(pugi::xml_node node, std::string_view local_name);

// Escapes text for element content: & < > and the characters that XML would
// otherwise drop or fold (CR, LF, tab) as character references.
std::string xml_escape(std::string_view text);

// The Code, Message and RequestId of an <Error> document; none when the body
// is not one. Nothing else of the document is kept (the service may echo the
// signed request in it).
struct ErrorDocument {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> request_id;
};
std::optional<ErrorDocument> parse_error_document(std::string_view body);

}  // namespace fw::s3::client
