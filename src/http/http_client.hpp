#pragma once
// The program's one HTTP client, on libcurl. Every feature that talks HTTP
// (remote data files, downloads, the API client, the fetch of the interface)
// goes through it, so that the same rules hold everywhere:
//
//  - only http and https, checked before the request and on every redirect;
//  - redirects followed here, and only here, at most `max_redirects`, each
//    hop resolved by the WHATWG URL rules and put to the request's address
//    guard (`Request::address_guard`) before it is sent; 301/302 turn POST into GET, 303 turns everything
//    but HEAD into GET, 307/308 keep method and body; a redirect whose
//    Location is empty or no URL is the final answer; credentials and
//    cookies given by the caller are not carried to another origin;
//  - a request that carries a secret (`Request::carries_secret`) is never
//    redirected to another origin at all: it ends with a sentence naming the
//    host it was sent to, so the secret reaches only the origin it was
//    approved for (`secret_redirect_sentence`);
//  - a total time limit for the whole exchange (all hops, head and body), an
//    optional connect limit and an optional stall limit;
//  - an abort flag that ends the exchange within a few tens of milliseconds;
//  - bodies streamed to a callback piece by piece as they arrive, never
//    buffered here; no content decoding unless asked for;
//  - certificate verification on, unless the caller explicitly asks to
//    accept any certificate (only the user's own request option may do so);
//  - failures reported as `fw::HttpFailure` so that `fw::describe_http_error`
//    gives the user one sentence, addresses inside failures carry no user
//    name, password or secret query values, and causes are our own words,
//    never libcurl's text.
//
// A Client is cheap to copy (settings shared), thread-safe, and keeps a
// connection cache shared by all its copies. `send` blocks the calling
// thread: call it from a worker (asynchronous command or spawned task).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "http/http_failure.hpp"
#include "http/url.hpp"

namespace fw::http {

// Sets libcurl up once for the process (its frees overwrite what they
// free). Start-up calls it before anything else may use libcurl; every
// client calls it too.
void init_transfer_library();

class CookieJar;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ---- TLS material --------------------------------------------------------

// A client certificate chain with its private key, parsed and checked once.
class ClientIdentity;
// Extra certificates trusted as roots beside the system's roots.
class TrustedRoots;

// Builds an identity from PEM text holding the certificate (first), any
// intermediate certificates and the unencrypted private key, in any order.
// The failure says in our words which part cannot be used.
Result<std::shared_ptr<const ClientIdentity>> make_client_identity(std::string_view pem);
// Parses every certificate of a PEM text (at least one). The failure says in
// our words what is wrong with the text.
Result<std::shared_ptr<const TrustedRoots>> parse_trusted_roots(std::string_view pem);

// A proxy for every request of a client, whatever the URL's scheme.
struct Proxy {
  std::string url;       // normalised: scheme http, https, socks4, socks4a, socks5 or socks5h; may carry user:password
  std::string no_proxy;  // exceptions: host names, domains and addresses separated by commas
};
// Reads a proxy address; a bare "host:port" is an http proxy. The failure is
// a description that never repeats a password.
Result<Proxy> make_proxy(std::string_view text, std::string_view no_proxy = {});

// ---- settings ------------------------------------------------------------

struct ClientSettings {
  // Whole exchange, from the start of connecting to the last body byte, over
  // all redirect hops. None: no limit. Zero times out at once.
  std::optional<std::chrono::milliseconds> timeout;
  // Connecting (name lookup, TCP, TLS) of one connection. None: libcurl's 300 s.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Fails as a time-out when no byte moves either way for this long
  // (connecting included). None: no stall limit.
  std::optional<std::chrono::seconds> stall_timeout;

  bool follow_redirects = true;
  int max_redirects = 10;

  // Ask for gzip, deflate, brotli or zstd and hand the body decoded; a body
  // that does not decode fails with HttpFailure::Kind::Decode. Off: the body
  // arrives as the server sent it and no Accept-Encoding is added.
  bool decode_content = false;

  // Accept any server certificate (expired, self-signed, wrong host). Only a
  // user's explicit per-request choice may set this; nothing else does.
  bool accept_invalid_certificates = false;
  std::shared_ptr<const ClientIdentity> identity;
  std::shared_ptr<const TrustedRoots> extra_roots;
  // Trust `extra_roots` alone, not the system's roots beside them: a server
  // pinned to its own certificate authority.
  bool only_extra_roots = false;

  // None: the proxies of the usual environment variables (http_proxy,
  // HTTPS_PROXY, ALL_PROXY, NO_PROXY). Set: that proxy for every request.
  std::optional<Proxy> proxy;

  // Cookie store for every hop of every request: it gives each request its
  // Cookie header and takes the cookies each response sets. None: no store.
  std::shared_ptr<CookieJar> cookies;

  // Sent as User-Agent unless the request has one; empty: none.
  std::string user_agent;
};

// ---- one exchange ----------------------------------------------------------

// Pins one host and port to addresses the caller has checked itself: the
// exchange connects to those addresses only and never resolves the name.
// A pinned exchange uses a fresh connection of its own and no proxy, so that
// neither a connection made earlier to another address nor a proxy's own
// name lookup can take it elsewhere.
struct AddressPin {
  std::string host;  // as in the URL, without brackets, lower case; an
                     // address here is never looked up, but the hop is still kept apart
  uint16_t port = 0;
  std::vector<std::string> addresses;  // literal IPv4 or IPv6 addresses, without brackets
};

// A request body produced piece by piece, for uploads too large to hold in
// memory. `read` fills at most `capacity` bytes at `buffer` and answers how
// many it wrote; it is called until `length` bytes have been given. A failed
// Status ends the exchange with that sentence (Failure::Kind::Stopped).
struct BodyReader {
  uint64_t length = 0;
  std::function<Result<size_t>(char* buffer, size_t capacity)> read;
};

struct Request {
  std::string method = "GET";  // an HTTP token, upper case by convention
  Url url;                     // http or https
  HeaderList headers;          // sent in order; repeated names give repeated lines
  std::optional<std::string> body;
  // Sent instead of `body` when set. A streamed body cannot be sent twice,
  // so a redirect that would resend it (307, 308) fails as a redirect error.
  std::optional<BodyReader> body_reader;

  // The path and query ("/a/../b?x=1") sent exactly as given, for peers such
  // as object stores whose names may hold "." and ".." segments or encodings
  // that the URL rules would rewrite; `url` then gives only scheme, host and
  // port. It must start with "/" and hold only visible ASCII. A redirect
  // target is sent by the URL rules as usual.
  std::optional<std::string> target;

  std::vector<AddressPin> pins;

  // Decides every hop's addresses, the first one's and each redirect
  // target's: it answers the literal addresses that hop may connect to (the
  // hop is pinned to them alone, as by an AddressPin for its host and port,
  // and `pins` is not used), or a sentence that refuses the hop and ends the
  // exchange (Failure::Kind::Stopped). A redirect target is put to it after
  // the redirect limit and before the client's own scheme rule, so the
  // guard's sentence is the one shown for a target it refuses. Features
  // that take a user's URL use it to keep every hop on public addresses
  // (`public_hop_addresses`).
  std::function<Result<std::vector<std::string>>(const Url&)> address_guard;

  // A secret rides somewhere in the request: a header, the address's query,
  // the body, a cookie or a signature. Such a request goes to the origin
  // (scheme, host and port) of `url` only: a redirect to any other origin is
  // not followed, whatever its status, and the exchange ends with
  // Failure::Kind::Stopped and `secret_redirect_sentence`. Redirects within
  // the origin are followed as usual.
  bool carries_secret = false;
};

// "scheme://host:port" of a URL, the port written only when it is not the
// scheme's default; "host:port" without the scheme when `scheme` is false.
std::string origin_text(const Url& url, bool scheme = true);

// Why a request carrying a secret stopped at a redirect from `from` to `to`.
std::string secret_redirect_sentence(const Url& from, const Url& to);

// "bytes=first-last" or "bytes=first-" for a Range header.
std::string range_header_value(uint64_t first, std::optional<uint64_t> last = std::nullopt);

struct ResponseHead {
  int status = 0;
  std::string http_version;              // "HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0"
  HeaderList headers;                    // names in lower case, values as received, in arrival order
  Url url;                               // the final URL, after redirects
  std::string remote_addr;               // "1.2.3.4:80" or "[::1]:443"; empty when unknown
  std::chrono::milliseconds elapsed{0};  // from the start of the exchange to this head

  // The first value of a header (name in lower case).
  std::optional<std::string_view> header(std::string_view lower_name) const;
  // Every value of a header, in order.
  std::vector<std::string> header_values(std::string_view lower_name) const;
  // Content-Length when present and valid.
  std::optional<uint64_t> content_length() const;
};

// Callbacks of one exchange; both run on the calling thread. A failed Status
// ends the exchange at once with that sentence (Failure::Kind::Stopped).
struct Handlers {
  // The head of the final response (not of followed redirects or 1xx).
  std::function<Status(const ResponseHead&)> on_head;
  // Each piece of the final response's body, in order, as it arrives.
  std::function<Status(std::string_view)> on_body;
  // Each redirect target, after the scheme and count checks and before the
  // hop is sent; a failed Status refuses it and ends the exchange with that
  // sentence (Failure::Kind::Stopped).
  std::function<Status(const Url&)> on_redirect;
};

// Why an exchange did not complete.
struct Failure {
  enum class Kind { Http, Aborted, Stopped };
  Kind kind = Kind::Http;
  HttpFailure http;     // Kind::Http: what went wrong, for describe_http_error
  std::string message;  // Kind::Stopped: the callback's sentence
  bool head_received = false;

  // The user sentence: describe_http_error(http, url_text) for Kind::Http,
  // "Cancelled" for Kind::Aborted, the callback's sentence for Kind::Stopped.
  // `url_text` is the address as the user gave it (only its host is shown).
  std::string sentence(std::string_view url_text) const;
};

struct SendResult {
  std::optional<ResponseHead> head;  // present once a final head arrived
  std::optional<Failure> failure;    // none: the body was read to its end
  uint64_t body_bytes = 0;           // body bytes received (decoded when decode_content)

  bool ok() const { return !failure.has_value(); }
};

class Client {
 public:
  // Checks the settings and prepares the shared connection cache. Fails with
  // "{failed}{reason}", by default "Cannot create HTTP client: {reason}".
  static Result<Client> create(ClientSettings settings = {}, std::string_view failed = "Cannot create HTTP client: ");

  // Sends one request and reads the response to its end, following redirects
  // by the settings. Any status is a completed exchange. `abort`, when given,
  // is watched throughout; once true the exchange ends with Kind::Aborted and
  // no further callback runs. Blocks.
  SendResult send(const Request& request, const Handlers& handlers, const std::atomic<bool>* abort = nullptr) const;

  const ClientSettings& settings() const;

  struct Shared;  // settings and connection cache

 private:
  explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// A response read whole into memory.
struct BufferedResponse {
  ResponseHead head;
  std::string body;
};

// Sends and collects the body, refusing bodies longer than `max_body` bytes
// with `too_large_sentence` (tested before each piece is appended, so memory
// never passes the limit). Failures are sentences for `url_text`.
Result<BufferedResponse> fetch(const Client& client, const Request& request, uint64_t max_body,
                               std::string_view too_large_sentence, std::string_view url_text,
                               const std::atomic<bool>* abort = nullptr);

// The standard reason phrase of a status code ("OK", "Not Found"); empty for
// a code without one. The phrase a server sends is never used.
std::string_view reason_phrase(int status);

// Whether a header name is an HTTP token, and a value holds no control
// character other than tab (bytes above 0x7f are allowed).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);
// Whether a received header value can be taken as text: every byte visible
// ASCII, a space or a tab.
bool is_visible_header_value(std::string_view value);
// A header's number: decimal digits after at most one "+", fitting 64 bits.
std::optional<uint64_t> parse_header_number(std::string_view text);

}  // namespace fw::http
