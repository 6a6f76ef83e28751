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

// True for a MIME type that is an HTML document.
bool is_html(std::string_view mime);

}  // namespace fw::shell
