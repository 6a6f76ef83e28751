#pragma once
// The content security policy every document of the interface is served
// with. Scripts come only from the application's own origin (no inline
// script, no eval; WebAssembly is allowed); frames only from the own origin
// (the drawing frame and the print page) and the map service that the IP
// location tool embeds. Without it, any script injected into a page (note
// HTML in a print window, fetched page content) could call every command.
#include <string>
#include <string_view>

namespace fw::shell {

// `origin` is the page's origin as the browser sees it ("fennowick://localhost"
// or "http://127.0.0.1:<port>"); it is named beside 'self' for engines that
// do not treat a custom scheme's origin as 'self' in every directive.
std::string content_security_policy(std::string_view origin);

// The policy of the print page: a note shown for paper loads nothing from
// outside the origin (only our own files, data: and blob: addresses), has
// no frames or workers, and is framed by nobody.
std::string print_page_policy(std::string_view origin);

// The policy for the document at `path` (the print page's own, else the
// common one).
std::string document_policy(std::string_view origin, std::string_view path);

// True for a MIME type that is an HTML document.
bool is_html(std::string_view mime);

}  // namespace fw::shell
