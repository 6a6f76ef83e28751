// The exchange on libcurl's multi interface: one easy handle per exchange,
// reused for every redirect hop (so a connection to the same server is kept),
// polled in short steps so that the abort flag and the total time limit are
// honoured promptly. Redirects are followed here rather than by libcurl so
// that every hop passes the scheme check, the cookie store and the header
// rules of this library.
#include "http/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ascii.hpp"
#include "base/secret_memory.hpp"
#include "http/cookie_jar.hpp"
#include "http/tls_material.hpp"

namespace fw::http {

using Clock = std::chrono::steady_clock;

// What a client's exchanges have in common: settings, libcurl's share handle and the mutexes that
// guard it. Client::create registers the object's address with the share handle for the lock
// callbacks, so it must stay at one place in memory while the handle lives; make_shared sees to
// that.
struct Client::Shared {
  ClientSettings settings;
  CURLSH* share = nullptr;
  // One mutex for each kind of data libcurl can share, indexed by curl_lock_data;
  // CURL_LOCK_DATA_LAST is one past the highest kind.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    // Cleaning up the share handle calls the lock callbacks. The members are destroyed only after
    // this body has run, so the mutexes still exist here. The handle is null when create failed
    // before or at curl_share_init.
    if (share) curl_share_cleanup(share);
  }
};

namespace {

// libcurl keeps request lines (with their tokens and passwords) in buffers
// of its own; everything it frees is overwritten first.
void wiped_free(void* p) {
  if (!p) return;
  // The usable size can be larger than the size asked for, so the slack at the end of the block is
  // overwritten too.
  wipe_bytes(p, ::malloc_usable_size(p));
  std::free(p);
}
// A plain realloc may move the block and release the old one unwiped. Here the data is copied to a
// new block and the old one goes through wiped_free, even when the size shrinks.
void* wiped_realloc(void* p, size_t size) {
  if (!p) return std::malloc(size);
  const size_t old = ::malloc_usable_size(p);
  // A size of 0 still yields a one-byte block, so null means only that memory ran out. In that
  // case the old block is left untouched, as realloc's contract demands.
  void* moved = std::malloc(size ? size : 1);
  if (!moved) return nullptr;
  // Copies no more than both blocks hold: growing from 24 usable bytes to 100 copies 24, shrinking
  // to 10 copies 10.
  std::memcpy(moved, p, std::min(old, size));
  wiped_free(p);
  return moved;
}
// Allocates with malloc because libcurl hands the copy to wiped_free later, which needs a malloc
// block to measure.
char* plain_strdup(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// libcurl must get its allocation functions before it allocates anything, so Client::create calls
// this ahead of its first other libcurl call. The once_flag makes later and concurrent calls wait
// for, or skip, the one initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wiped_free, wiped_realloc, plain_strdup, std::calloc);
  });
}

// The access kind (shared or single) is ignored: a reader takes the mutex alone too, so the unlock
// callback, which isn't told the kind, can release it in one way.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client::Shared*>(user)->locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Client::Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
}

// A header line's value without the optional white space around it and the
// line break after it.
std::string_view trim_ows(std::string_view s) { return trim_end_any(trim_start_any(s, kSpaceTab), " \t\r\n"); }
// Names compare without regard to ASCII case, so a caller's "cookie" and "Cookie" are the same
// header.
bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequal(h.first, name); });
}
void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ascii_iequal(h.first, n); });
  });
}

// Takes the text before the first space and settles on one spelling per version: "HTTP/2 200"
// gives "HTTP/2.0". Without a space the whole line is taken, and a version not listed is passed on
// as the server wrote it.
std::string version_text(std::string_view status_line) {
  std::string_view v = status_line.substr(0, status_line.find(' '));
  if (v == "HTTP/1.0") return "HTTP/1.0";
  if (v == "HTTP/1.1") return "HTTP/1.1";
  if (v == "HTTP/2" || v == "HTTP/2.0") return "HTTP/2.0";
  if (v == "HTTP/3" || v == "HTTP/3.0") return "HTTP/3.0";
  if (v == "HTTP/0.9") return "HTTP/0.9";
  return std::string(v);
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One hop of an exchange: the request as it goes out and what came back.
struct Hop {
  // `reader` and `pins` only point into the caller's Request, which therefore has to outlive the
  // exchange. The other members are the hop's own.
  std::string method;
  Url url;
  HeaderList headers;
  std::optional<std::string> body;
  const BodyReader* reader = nullptr;  // streamed body, sent instead of `body`
  std::optional<std::string> target;   // verbatim path and query
  const std::vector<AddressPin>* pins = nullptr;
  std::optional<std::vector<AddressPin>>
      guarded_pins;  // the address guard's answer for this hop, used instead of `pins`

  // The guard's answer replaces the request's pins as a whole; the two are never merged. The
  // pointer may lead into this hop, so it must not be kept once the hop is moved or assigned to.
  const std::vector<AddressPin>* pin_list() const { return guarded_pins ? &*guarded_pins : pins; }

  Hop() = default;
  Hop(std::string m, Url u, HeaderList h, std::optional<std::string> b)
      : method(std::move(m)), url(std::move(u)), headers(std::move(h)), body(std::move(b)) {}
  Hop(Hop&&) = default;
  // Written out because the old values must be overwritten before the strings that hold them are
  // replaced; a defaulted assignment would release them as they are. A member added to Hop has to
  // be added here as well, or it is lost at the first redirect.
  Hop& operator=(Hop&& other) noexcept {
    wipe_values();
    method = std::move(other.method);
    url = std::move(other.url);
    headers = std::move(other.headers);
    body = std::move(other.body);
    reader = other.reader;
    target = std::move(other.target);
    pins = other.pins;
    guarded_pins = std::move(other.guarded_pins);
    return *this;
  }
  // Header values and bodies may be secrets (tokens, passwords).
  ~Hop() { wipe_values(); }
  void wipe_values() noexcept {
    // Only header values and the body are overwritten; header names are not.
    for (auto& [name, value] : headers) wipe(value);
    if (body) wipe(*body);
  }
};

// inet_pton takes no brackets, so an IPv6 address counts only in its bare form. The 16 bytes hold
// either family.
bool ip_literal(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// The address a connection was opened to.
struct SocketAddress {
  // An IPv4 address fills the first 4 bytes of `ip` and leaves the rest zero; IPv6 fills all 16.
  // `port` is in host byte order.
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> ip{};
  uint16_t port = 0;
};

std::optional<SocketAddress> socket_address(const sockaddr* address) {
  SocketAddress out;
  out.family = address->sa_family;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(out.ip.data(), &in->sin_addr, sizeof in->sin_addr);
    out.port = ntohs(in->sin_port);
    return out;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(out.ip.data(), &in->sin6_addr, sizeof in->sin6_addr);
    out.port = ntohs(in->sin6_port);
    return out;
  }
  // Another family, such as a Unix socket, has no address and port to compare, so none is
  // answered.
  return std::nullopt;
}

// Whether a connection opened to `to` may have gone to `url`'s host: to the
// port it names (with none, its scheme's default or `unnamed_port`) and,
// when the host is an address, to that address.
bool may_be_at(const Url& url, const SocketAddress& to, uint16_t unnamed_port) {
  // A port named in the URL must match exactly. Without one, either of two ports will do: an http
  // proxy given without a port matches a connection to 80 as well as one to 1080 when
  // `unnamed_port` is 1080.
  if (url.port() ? *url.port() != to.port : to.port != url.port_or_default() && to.port != unnamed_port) return false;
  std::string host(url.host());
  // A URL writes an IPv6 host in brackets, which inet_pton refuses, so they are taken off first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::array<unsigned char, 16> ip{};
  if (inet_pton(AF_INET, host.c_str(), ip.data()) == 1)
    return to.family == AF_INET && std::memcmp(ip.data(), to.ip.data(), 4) == 0;
  // Comparing all 16 bytes works because IPv6 fills the whole array on both sides; the IPv4
  // comparison above looks at 4 only.
  if (inet_pton(AF_INET6, host.c_str(), ip.data()) == 1) return to.family == AF_INET6 && ip == to.ip;
  return true;  // a name: any address may be its
}

// The port libcurl connects to for a proxy address that names none.
constexpr uint16_t kProxyPortWhenUnnamed = 1080;

// The proxy libcurl takes from the environment for a request of `scheme`
// when the client sets none, in libcurl's order: {scheme}_proxy, its
// upper-case form (not HTTP_PROXY), all_proxy, ALL_PROXY. Empty when none is
// set. libcurl reads these itself; this reading only names the proxy in a
// failure.
std::string environment_proxy(std::string_view scheme) {
  const std::string lower = std::string(scheme) + "_proxy";
  std::vector<std::string> names{lower};
  // For https the names tried are https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; for http the
  // upper-case form is left out. CGI servers set HTTP_PROXY from a request's Proxy header, which
  // is why libcurl doesn't read it.
  if (scheme != "http") names.push_back(ascii_upper(lower));
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  // A variable that is set but empty is passed over, and the next name gets its turn.
  for (const std::string& name : names)
    if (const char* value = std::getenv(name.c_str()); value && *value) return value;
  return {};
}

// Why a transfer failed, in our words, by libcurl's code: the causes a
// failure carries never hold the library's text or bytes the peer sent.
std::string transfer_cause(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dns error: the host name could not be looked up";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns error: the proxy's host name could not be looked up";
    case CURLE_COULDNT_CONNECT:
      return "the connection was refused or could not be made";
    case CURLE_PROXY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      // The five codes share this return and are told apart here; CURLE_RECV_ERROR is the one left
      // for the last branch. A code added to this group needs a branch of its own, or it is
      // reported as a failed read.
      return code == CURLE_PROXY          ? "the proxy refused the connection"
             : code == CURLE_GOT_NOTHING  ? "the server closed the connection without answering"
             : code == CURLE_SEND_ERROR   ? "the connection failed while the request was being sent"
             : code == CURLE_PARTIAL_FILE ? "the answer ended before its announced length"
                                          : "the connection failed while the answer was being read";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "the server's certificate could not be verified";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "the server's key is not the one expected";
    case CURLE_SSL_CACERT_BADFILE:
      return "the trusted certificates could not be read";
    case CURLE_SSL_CERTPROBLEM:
      return "the client certificate could not be used";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return "the secure connection could not be set up";
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_BAD_CONTENT_ENCODING:
      return "the body's content coding could not be decoded";
    case CURLE_URL_MALFORMAT:
      return "the address could not be requested";
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme is checked before: an answer without a status line
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return "the server's answer was not valid HTTP";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return "the transfer failed";
  }
}

// One exchange from start to end, used for a single run(). run() loops over hops and perform()
// drives one hop; during it libcurl calls the static callbacks, which pass on to the member
// functions. A callback can't return a reason to libcurl, so it leaves the failure in stop_ and
// breaks the transfer off, while a redirect to follow is left in next_hop_. perform() and run()
// read the two afterwards.
class Exchange {
 public:
  Exchange(const Client::Shared& shared, const Handlers& handlers, const std::atomic<bool>* abort)
      : shared_(shared), settings_(shared.settings), handlers_(handlers), abort_(abort) {}

  ~Exchange() {
    // The easy handle goes before the multi handle, the order libcurl asks for; perform() has
    // detached it by then. Either is null when the request was refused before the handles were
    // made.
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  SendResult run(const Request& request) {
    start_ = Clock::now();
    // The deadline is fixed once for the exchange, so redirects share one time limit and don't
    // start a new one each.
    if (settings_.timeout) deadline_ = start_ + *settings_.timeout;
    Hop hop{request.method, request.url, request.headers, request.body};
    if (request.body_reader) {
      // A streamed body takes precedence over a buffered one. The hop only points at the reader in
      // the request.
      hop.reader = &*request.body_reader;
      hop.body.reset();
    }
    // The verbatim target belongs to the first hop only: redirected() doesn't copy it, so a
    // followed address is requested as its own URL says.
    hop.target = request.target;
    hop.pins = &request.pins;
    if (request.carries_secret) secret_origin_ = request.url;
    if (request.address_guard) {
      guard_ = &request.address_guard;
      // The guard runs before check_request so that the addresses it answers are checked there
      // along with the rest of the hop.
      if (auto refused = guard(hop)) return finish(std::move(*refused));
    }
    if (auto bad = check_request(hop)) return finish(std::move(*bad));

    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return finish(http_failure(HttpFailure::Kind::Builder, hop.url, "out of memory"));

    // `redirects` is the number of redirects already followed when a hop starts, 0 for the first.
    // head_complete() compares it with the limit.
    for (int redirects = 0;; ++redirects) {
      if (aborted()) return finish(Failure{Failure::Kind::Aborted});
      if (deadline_ && Clock::now() >= *deadline_) return finish(timeout_failure(hop.url));
      redirects_done_ = redirects;
      std::optional<Failure> failure = perform(hop);
      if (failure) return finish(std::move(*failure));
      if (!next_hop_) return finish(std::nullopt);
      // The hop is assigned in place, which also overwrites the old hop's secrets. next_hop_ must
      // be emptied after that: a value left in it would make the next, final answer look like
      // another redirect.
      hop = std::move(*next_hop_);
      next_hop_.reset();
    }
  }

 private:
  SendResult finish(std::optional<Failure> failure) {
    SendResult r;
    // The head and the byte count are handed over on failure too, so a caller can tell a failure
    // before the answer from one in the middle of the body.
    r.head = std::move(head_);
    r.body_bytes = body_bytes_;
    if (failure) {
      failure->head_received = r.head.has_value();
      r.failure = std::move(failure);
    }
    return r;
  }

  // Relaxed order is enough because the flag carries no other data with it. Without a flag the
  // exchange can't be aborted.
  bool aborted() const { return abort_ && abort_->load(std::memory_order_relaxed); }

  static Failure http_failure(HttpFailure::Kind kind, const Url& url, std::string cause) {
    Failure f;
    f.kind = Failure::Kind::Http;
    f.http.kind = kind;
    // The failure holds the redacted form of the address, since an address may carry a secret and
    // failures are shown to people. An empty cause adds no entry.
    f.http.url = url.redacted();
    if (!cause.empty()) f.http.causes.push_back(std::move(cause));
    return f;
  }

  // Puts a hop to the request's address guard and pins the hop to the
  // addresses it answers; answers the refusal, if any.
  std::optional<Failure> guard(Hop& hop) const {
    // The guard is asked anew for each hop, first or redirected, because its answer holds only for
    // the address it was shown.
    Result<std::vector<std::string>> addresses = (*guard_)(hop.url);
    if (!addresses) {
      Failure f;
      f.kind = Failure::Kind::Stopped;
      f.message = addresses.message();
      return f;
    }
    hop.guarded_pins.emplace();
    // The pin names the host and the effective port, which is what libcurl matches a pre-resolved
    // entry on. From here on pin_list() answers this one pin and the request's own pins no longer
    // count for the hop.
    hop.guarded_pins->push_back(AddressPin{hop.url.hostname(), hop.url.port_or_default(), std::move(*addresses)});
    return std::nullopt;
  }

  Failure timeout_failure(const Url& url) const {
    // With the final head in hand the time ran out while reading the body; before that, the
    // request as such timed out.
    Failure f = http_failure(head_ ? HttpFailure::Kind::Body : HttpFailure::Kind::Request, url, "operation timed out");
    f.http.timeout = true;
    return f;
  }

  // Refuses what must never reach the wire: other schemes, header names and
  // values that could split or forge lines.
  std::optional<Failure> check_request(const Hop& hop) const {
    if (hop.url.scheme() != "http" && hop.url.scheme() != "https")
      return http_failure(HttpFailure::Kind::Builder, hop.url, "only http and https addresses can be requested");
    // A method and a header name follow the same token grammar in HTTP, so one test serves both. A
    // space or line break in the method would alter the request line.
    if (!valid_header_name(hop.method))
      return http_failure(HttpFailure::Kind::Builder, hop.url, "the method is not a valid HTTP method name");
    for (const auto& [name, value] : hop.headers) {
      if (!valid_header_name(name))
        return http_failure(HttpFailure::Kind::Builder, hop.url,
                            "a header name holds a character that header names cannot hold");
      if (!valid_header_value(value))
        return http_failure(HttpFailure::Kind::Builder, hop.url,
                            "a header value holds a line break or another control character");
    }
    if (hop.reader && !hop.reader->read)
      return http_failure(HttpFailure::Kind::Builder, hop.url, "the streamed body has no reader");
    if (hop.target) {
      const std::string& t = *hop.target;
      // A byte of 0x80 or more fails whichever way char is signed: as a negative number it is not
      // above 0x20, as a positive one not below 0x7f. '#' is refused because libcurl would take
      // the rest for a fragment and not send it.
      bool visible = std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '#'; });
      if (t.empty() || t.front() != '/' || !visible)
        return http_failure(HttpFailure::Kind::Builder, hop.url,
                            "the request target must start with / and hold only visible characters");
    }
    // A null or empty pin list passes, and the hop is then simply not pinned.
    if (const auto* pins = hop.pin_list()) {
      for (const AddressPin& pin : *pins) {
        // perform() writes a pin as "host:port:addresses" with commas between addresses, so a host
        // name holding one of these separators would change what the line means. An address as
        // host may hold colons because no line is written for it.
        bool host_ok =
            ip_literal(pin.host) || (!pin.host.empty() && std::none_of(pin.host.begin(), pin.host.end(), [](char c) {
              return c <= 0x20 || c >= 0x7f || c == ':' || c == ',' || c == '[' || c == ']';
            }));
        if (!host_ok || pin.port == 0 || pin.addresses.empty() ||
            !std::all_of(pin.addresses.begin(), pin.addresses.end(), ip_literal))
          return http_failure(HttpFailure::Kind::Builder, hop.url, "invalid address pin");
      }
    }
    return std::nullopt;
  }

  // Notes where each connection goes, so that one that could not be made is
  // told as the proxy's or the target's; the socket is the one libcurl
  // itself would open.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Exchange*>(user);
    // Overwritten for each socket, so after several attempts the last one counts. It stays empty
    // when an existing connection is reused.
    self->opened_to_ = socket_address(&address->addr);
    // socket() answers -1 on failure, which is libcurl's CURL_SOCKET_BAD here, so the result can
    // go back unchanged.
    return ::socket(address->family, address->socktype, address->protocol);
  }

  // The proxy this hop's requests go through (the client's, else the
  // environment's), read by the proxy reader; none without one.
  std::optional<Url> proxy_of(const Url& url) const {
    // The client's proxy hides the environment's completely. Text that can't be read as a proxy
    // gives none rather than an error, since the result only words a failure.
    const std::string text = settings_.proxy ? settings_.proxy->url : environment_proxy(url.scheme());
    if (text.empty()) return std::nullopt;
    auto proxy = make_proxy(text);
    if (!proxy) return std::nullopt;
    auto parsed = Url::parse(proxy->url);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  // The proxy, as a sentence names it, that a connection which could not be
  // made was opened to: empty when it went to the target, or may have.
  std::string unreached_proxy(const Url& url) const {
    if (!opened_to_) return {};
    const std::optional<Url> proxy = proxy_of(url);
    // The proxy is named only when the connection fits it and can't have been to the target. With
    // a proxy on 8080 and a target on 443, a connection to 8080 names the proxy; if both are host
    // names on 8080 it could be either, and nothing is named. The 0 for the target means it gets
    // no second permitted port.
    if (!proxy || !may_be_at(*proxy, *opened_to_, kProxyPortWhenUnnamed) || may_be_at(url, *opened_to_, 0)) return {};
    return http_host_text(proxy->href());
  }

  static size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    size_t n = size * count;
    // An answer other than the number of bytes given makes libcurl break the transfer off with a
    // write error; perform() then reports stop_ or the abort instead of that code. The body
    // callback below works the same way.
    return self->header_line(std::string_view(data, n)) ? n : 0;
  }

  static size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    size_t n = size * count;
    return self->body_data(std::string_view(data, n)) ? n : 0;
  }

  // Any byte moving either way counts as activity for the stall limit.
  static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Exchange*>(user);
    // Needed besides the notes the other callbacks make, because a body sent from memory goes out
    // without calling any of them. perform() installs this function only when there is a stall
    // limit. The 0 it returns tells libcurl to go on.
    if (dlnow != self->last_down_ || ulnow != self->last_up_) {
      self->last_down_ = dlnow;
      self->last_up_ = ulnow;
      self->last_activity_ = Clock::now();
    }
    return 0;
  }

  static size_t on_read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const BodyReader& reader = *self->current_->reader;
    uint64_t left = reader.length - self->uploaded_;
    // Never asks the reader for more than was announced: with a length of 10 and 8 bytes sent, the
    // reader is offered room for 2, however large libcurl's buffer is. When nothing is left, the 0
    // below marks the regular end of the body.
    size_t capacity = static_cast<size_t>(std::min<uint64_t>(left, size * count));
    if (capacity == 0) return 0;
    Result<size_t> got = reader.read(buffer, capacity);
    // An early 0 must not reach libcurl, which would take it for the end of the body although
    // Content-Length promised more. The abort code ends the transfer, and stop_ keeps the reader's
    // own message.
    if (!got || *got == 0 || *got > capacity) {
      Failure f;
      f.kind = Failure::Kind::Stopped;
      f.message = !got ? got.message() : "The upload ended before all of its announced bytes were read.";
      self->stop_ = std::move(f);
      return CURL_READFUNC_ABORT;
    }
    self->uploaded_ += *got;
    self->last_activity_ = Clock::now();
    return *got;
  }

  static CURLcode on_ssl_context(CURL*, void* ctx, void* user) {
    // perform() had to cast const away to pass the settings through a void pointer; it is put back
    // here and nothing is changed. Either of the two materials may be null.
    const auto* settings = static_cast<const ClientSettings*>(user);
    install_tls_material(static_cast<SSL_CTX*>(ctx), settings->extra_roots.get(), settings->identity.get());
    return CURLE_OK;
  }

  // Gets one complete header line at a time, line break included, and builds up status_line_,
  // status_ and response_headers_ until the blank line ends the head.
  bool header_line(std::string_view line) {
    last_activity_ = Clock::now();
    if (head_done_) return true;  // trailers after the final head
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.starts_with("HTTP/")) {
      status_line_ = std::string(text);
      // A new status line starts afresh, which drops the fields of an interim answer such as 100
      // or 103 that came before on the same hop.
      response_headers_.clear();
      status_ = 0;
      size_t sp = text.find(' ');
      if (sp != std::string_view::npos) {
        // Three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. Characters
        // that aren't digits are skipped, and without a space the status stays 0.
        std::string_view code = text.substr(sp + 1, 3);
        for (char c : code)
          if (c >= '0' && c <= '9') status_ = status_ * 10 + (c - '0');
      }
      return true;
    }
    if (!text.empty()) {
      if ((text.front() == ' ' || text.front() == '\t') && !response_headers_.empty()) {
        // A line that starts with white space continues the field before it, the old folded form.
        // It is joined on with a single space, so "a" followed by an indented "b" becomes "a b".
        response_headers_.back().second += ' ';
        response_headers_.back().second += trim_ows(text);
        return true;
      }
      size_t colon = text.find(':');
      if (colon == std::string_view::npos) return true;
      // Names are stored in lower case, which is what lets head_complete() compare them with ==
      // against "set-cookie" and "location". Repeated fields stay separate entries in the order
      // received. A line without a colon was ignored above.
      response_headers_.emplace_back(ascii_lower(trim_ows(text.substr(0, colon))),
                                     std::string(trim_ows(text.substr(colon + 1))));
      return true;
    }
    // End of one head.
    if (status_ >= 100 && status_ < 200 && status_ != 101) return true;
    // Reached at the blank line of a final head. Interim heads returned just above, for another
    // status line follows them; 101 is the exception in that range and counts as final.
    return head_complete();
  }

  // Decides whether a finished head is a redirect to follow or the answer itself. False breaks the
  // transfer off, with the reason in stop_ or, after an abort, in the caller's flag.
  bool head_complete() {
    if (settings_.cookies) {
      std::vector<std::string> set_cookie;
      for (const auto& [name, value] : response_headers_)
        if (name == "set-cookie") set_cookie.push_back(value);
      // Cookies are stored before the redirect is looked at, so a redirect that sets one, as a
      // login often does, has it sent with the very next hop. They belong to the address of this
      // hop, not the first one.
      settings_.cookies->store(current_->url, set_cookie);
    }
    if (settings_.follow_redirects &&
        (status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308)) {
      std::optional<std::string> location;
      for (const auto& [name, value] : response_headers_)
        if (name == "location") {
          // The first Location counts if a server sends several.
          location = value;
          break;
        }
      std::optional<Url> target;
      // An empty Location leads nowhere (as libcurl reads it): the answer is final.
      if (location && !location->empty()) {
        // A relative Location is resolved against the address of the current hop. One that can't
        // be parsed leaves `target` empty, and the redirect answer is delivered as the final one.
        auto parsed = Url::parse(*location, &current_->url);
        if (parsed) target = std::move(*parsed);
      }
      if (target) {
        // With a limit of 2, hops 0, 1 and 2 may run and the redirect answered by hop 2 fails.
        // With a limit of 0 the first redirect fails.
        if (redirects_done_ >= settings_.max_redirects) {
          stop_ = http_failure(HttpFailure::Kind::Redirect, *target,
                               "there were more than " + std::to_string(settings_.max_redirects) +
                                   " redirects, so they probably go round in a loop");
          stop_->http.redirect_limit = true;
          return false;
        }
        // The next hop is built first and tested after, because the tests below look at the
        // result: its pins, its scheme and whether it still has a streamed body.
        Hop next = redirected(*current_, std::move(*target), status_);
        if (guard_) {
          if (auto refused = guard(next)) {
            stop_ = std::move(refused);
            return false;
          }
        }
        if (next.url.scheme() != "http" && next.url.scheme() != "https") {
          stop_ = http_failure(HttpFailure::Kind::Redirect, next.url,
                               "it leads to a " + std::string(next.url.scheme()) +
                                   ": address, and only http and https addresses are followed");
          return false;
        }
        // Compared with the origin of the first request rather than the previous hop. The test
        // ends the exchange instead of dropping headers, since the secret may sit in a header, the
        // body or elsewhere.
        if (secret_origin_ && !next.url.same_origin(*secret_origin_)) {
          Failure f;
          f.kind = Failure::Kind::Stopped;
          f.message = secret_redirect_sentence(*secret_origin_, next.url);
          stop_ = std::move(f);
          return false;
        }
        // redirected() has cleared the reader when the method turned into GET, so a 303 after a
        // streamed upload is followed, while a 307 or 308 ends here: the bytes already read can't
        // be had again.
        if (next.reader) {
          stop_ =
              http_failure(HttpFailure::Kind::Redirect, next.url, "the request's body cannot be sent a second time");
          return false;
        }
        // Asked last, so the caller hears only of redirects that have passed the tests above, and
        // can still refuse by returning an error.
        if (handlers_.on_redirect) {
          Status s = handlers_.on_redirect(next.url);
          if (!s) {
            Failure f;
            f.kind = Failure::Kind::Stopped;
            f.message = s.message();
            stop_ = std::move(f);
            return false;
          }
        }
        // The transfer isn't broken off: it runs to its end with the body dropped by body_data(),
        // which leaves the connection fit for reuse. run() picks the hop up once perform()
        // returns.
        next_hop_ = std::move(next);
        redirect_ = true;
        return true;
      }
    }
    // Set only for the final answer. From here header_line() ignores trailers, body_data()
    // delivers, and map_error() reports failures as failures of the body.
    head_done_ = true;
    ResponseHead head;
    head.status = status_;
    head.http_version = version_text(status_line_);
    head.headers = std::move(response_headers_);
    head.url = current_->url;
    char* ip = nullptr;
    long port = 0;
    // The string belongs to the easy handle, so it is copied at once. If libcurl knows no address,
    // remote_addr is left as it was. An IPv6 address gets brackets so that the port after the
    // colon can be told apart.
    if (curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
        curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
      std::string addr = ip;
      head.remote_addr = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
    }
    // Measured from the start of the exchange, so the time spent on earlier redirects is included.
    head.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    // Stored before on_head is called: when that handler refuses, the result still carries the
    // head and the failure says that one was received.
    head_ = std::move(head);
    if (aborted()) return false;
    if (handlers_.on_head) {
      Status s = handlers_.on_head(*head_);
      if (!s) {
        Failure f;
        f.kind = Failure::Kind::Stopped;
        f.message = s.message();
        stop_ = std::move(f);
        return false;
      }
    }
    return true;
  }

  bool body_data(std::string_view data) {
    last_activity_ = Clock::now();
    if (redirect_ || !head_done_) return true;  // the body of a followed redirect is dropped
    if (aborted()) return false;
    // Counts bytes as libcurl delivers them, which is after decoding when decode_content is on. A
    // piece that on_body then refuses has already been counted.
    body_bytes_ += data.size();
    if (handlers_.on_body && !data.empty()) {
      Status s = handlers_.on_body(data);
      if (!s) {
        Failure f;
        f.kind = Failure::Kind::Stopped;
        f.message = s.message();
        stop_ = std::move(f);
        return false;
      }
    }
    return true;
  }

  // The request for the next hop of a redirect.
  static Hop redirected(const Hop& from, Url target, int status) {
    // Carries over only what is set below. The verbatim target and the guard's pins stay behind
    // because they belong to the old address; the request's own pins go along.
    Hop next;
    next.url = std::move(target);
    next.method = from.method;
    next.headers = from.headers;
    next.body = from.body;
    next.reader = from.reader;
    next.pins = from.pins;
    // A 303 turns any method but HEAD into GET, while 301 and 302 do so only for POST. A PUT
    // answered with 302 thus stays a PUT with its body, and 307 and 308 never change the method.
    bool to_get =
        (status == 303 && from.method != "HEAD") || ((status == 301 || status == 302) && from.method == "POST");
    if (to_get) {
      next.method = "GET";
      next.body.reset();
      next.reader = nullptr;
      // These headers describe the body that was just dropped; sent with a GET they would announce
      // one that never comes.
      remove_headers(next.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    if (!next.url.same_origin(from.url))
      remove_headers(next.headers, {"authorization", "cookie", "proxy-authorization", "www-authenticate"});
    return next;
  }

  // Runs one hop to its end. Answers the failure, if any; sets next_hop_
  // when the hop was a redirect to follow.
  std::optional<Failure> perform(const Hop& hop) {
    // The callbacks find the hop through this pointer, so `hop` must stay in place until the
    // transfer is detached. What the previous hop left is cleared with it; head_done_ needs no
    // reset, as only the last hop sets it.
    current_ = &hop;
    status_ = 0;
    status_line_.clear();
    response_headers_.clear();
    redirect_ = false;
    stop_.reset();
    error_[0] = '\0';

    // Resets the options but keeps live connections, which is why one handle serves every hop.
    // Each option has to be set again below for that reason, and none can leak from the hop
    // before.
    curl_easy_reset(easy_);
    opened_to_.reset();
    CURL* e = easy_;
    const std::vector<AddressPin>* pins = hop.pin_list();
    const bool pinned = pins && !pins->empty();
    // A pinned hop keeps out of the shared name and connection caches: its
    // pins must not leak to other requests, and a cached connection to the
    // same host may lead to an address that was never checked.
    std::unique_ptr<curl_slist, SlistFree> pin_list;
    // One pin is enough to make the hop a pinned one, even if it names a host other than this
    // hop's.
    if (pinned) {
      for (const AddressPin& pin : *pins) {
        if (ip_literal(pin.host)) continue;  // never looked up; the hop is still kept apart
        std::string line = pin.host + ":" + std::to_string(pin.port) + ":";
        for (size_t i = 0; i < pin.addresses.size(); ++i) {
          const std::string& a = pin.addresses[i];
          if (i) line += ",";
          // An entry reads "name:443:" followed by the addresses, separated by commas; an IPv6
          // address goes in brackets because of its colons.
          line += a.find(':') != std::string::npos ? "[" + a + "]" : a;
        }
        curl_slist* l = curl_slist_append(pin_list.get(), line.c_str());
        if (!l) return http_failure(HttpFailure::Kind::Builder, hop.url, "out of memory");
        // Appending returns the head of the list, after the first entry the same pointer as
        // before. Without the release, reset() would free the very list it is being given. On
        // failure the old list is still owned and is freed on return.
        pin_list.release();
        pin_list.reset(l);
      }
      // libcurl keeps only the pointer, so the list has to live until the transfer is over; the
      // option is cleared before `pin_list` goes out of scope.
      curl_easy_setopt(e, CURLOPT_RESOLVE, pin_list.get());
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_SHARE, shared_.share);
    }
    // Keeps libcurl from using signals for time-outs, which doesn't work in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Exchange::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    // The address may carry a secret (its path, its query): laid out in one
    // buffer that does not grow, and overwritten once libcurl has its copy.
    std::string wire_url;
    // The scheme, host and port are part of href() already, so its length plus the target's, with
    // a little room for separators, covers the first form below.
    wire_url.reserve(hop.url.href().size() + (hop.target ? hop.target->size() : 0) + 16);
    if (hop.target) {
      // Put together by hand so that the target reaches libcurl exactly as the caller wrote it;
      // from the URL come only scheme, host and port.
      wire_url += hop.url.scheme();
      wire_url += "://";
      wire_url += hop.url.host();
      if (hop.url.port()) wire_url += ":" + std::to_string(*hop.url.port());
      wire_url += *hop.target;
    } else {
      wire_url = hop.url.href();
    }
    curl_easy_setopt(e, CURLOPT_URL, wire_url.c_str());
    wipe(wire_url);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects itself: head_complete() does, and would otherwise see its
    // tests bypassed.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Without it libcurl would resolve dot segments and send "/b" for "/a/../b".
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // Keeps a proxy's answer to CONNECT away from on_header_line, which would take its "200" head
    // for the server's final one.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);

    // Method and body.
    const bool has_body = (hop.body.has_value() || hop.reader) && hop.method != "HEAD";
    uploaded_ = 0;
    if (hop.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hop.reader) {
      // Upload mode sends PUT by itself, so only another method has to be named. The length set
      // next lets libcurl announce Content-Length.
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(hop.reader->length));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::on_read_body);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      if (hop.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (has_body) {
      // The size is given explicitly because a body may contain zero bytes. libcurl doesn't copy
      // POSTFIELDS, so it reads from hop.body until the transfer ends. The option implies POST,
      // and any other method is named after it.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.body->data());
      if (hop.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
      // These methods announce an empty body rather than none.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      if (hop.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (hop.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    // Headers: the caller's in order, the cookie store's merged into one
    // Cookie line, and none of libcurl's own additions that the caller did
    // not ask for.
    std::unique_ptr<curl_slist, SlistFree> list;
    // Appends one line and overwrites the local copy, since it may hold a token. libcurl's copy is
    // overwritten by wiped_free when the list is freed. The release before the reset is needed for
    // the same reason as with the pin list.
    auto add = [&](std::string line) {
      curl_slist* l = curl_slist_append(list.get(), line.c_str());
      wipe(line);
      if (l) {
        list.release();
        list.reset(l);
      }
    };
    // Asked for each hop with that hop's address, so the store's cookies follow its matching
    // rules. They are not written into hop.headers and so are not carried to the next hop.
    std::string jar_cookies = settings_.cookies ? settings_.cookies->header_for(hop.url) : std::string();
    std::string cookie_line;
    for (const auto& [name, value] : hop.headers) {
      // Cookie headers are collected instead of sent one by one: a caller's "a=1" and the store's
      // "b=2" go out as "Cookie: a=1; b=2", the caller's first.
      if (ascii_iequal(name, "cookie")) {
        if (!cookie_line.empty()) cookie_line += "; ";
        cookie_line += value;
        continue;
      }
      // To libcurl "Name:" with nothing after it means that the header is to be left out; "Name;"
      // is its form for a header sent with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!jar_cookies.empty()) {
      if (!cookie_line.empty()) cookie_line += "; ";
      cookie_line += jar_cookies;
    }
    if (!cookie_line.empty() || has_header(hop.headers, "cookie")) add("Cookie: " + cookie_line);
    // A name with a bare colon removes a header libcurl would add by itself, here the form type it
    // gives to posted data.
    if (has_body && !has_header(hop.headers, "content-type")) add("Content-Type:");
    // Removes the "Expect: 100-continue" that libcurl adds to larger bodies, and with it the pause
    // for the server's go-ahead.
    if (!has_header(hop.headers, "expect")) add("Expect:");
    if (!settings_.user_agent.empty() && !has_header(hop.headers, "user-agent"))
      add("User-Agent: " + settings_.user_agent);
    // The list is used, not copied, and must outlive the transfer; the option is cleared after the
    // handle is detached.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    if (settings_.decode_content) {
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }

    // Time limits.
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      // At least 1, because 0 means no limit to libcurl: a deadline that passed a moment ago would
      // otherwise lift the limit altogether.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));
    }
    if (settings_.connect_timeout)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(settings_.connect_timeout->count(), 1)));
    if (settings_.stall_timeout) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    }
    // The stall clock and the byte counters start anew with each hop, unlike the deadline.
    last_activity_ = Clock::now();
    last_up_ = last_down_ = 0;

    // TLS.
    if (settings_.accept_invalid_certificates) {
      // Two separate checks: the first is on the certificate chain, the second on the host name in
      // the certificate.
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // Client::create refuses only_extra_roots without extra_roots, which is what allows the
    // pointer to be followed here.
    if (settings_.only_extra_roots) {
      // libcurl fills the trust store after the context callback has run, from
      // its bundle and its folder: a pinned authority replaces both.
      curl_blob roots{const_cast<char*>(settings_.extra_roots->pem.data()), settings_.extra_roots->pem.size(),
                      CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      // The roots are in the blob already, so the context callback is needed only for a client
      // certificate.
      if (settings_.identity) {
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Exchange::on_ssl_context);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<ClientSettings*>(&settings_));
      }
    } else if (settings_.identity || settings_.extra_roots) {
      // A time of 0 turns off libcurl's cache of the loaded trust store, so the store is built for
      // this context, to which the callback adds its material.
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Exchange::on_ssl_context);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<ClientSettings*>(&settings_));
    }

    // Proxy. A pinned hop goes straight to its addresses.
    if (pinned) {
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      // Exempts every host from proxies, whatever the environment says. Through a proxy the name
      // would be looked up at the far end, and the pinned addresses would have no effect.
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    } else if (settings_.proxy) {
      // When neither branch applies, libcurl reads the environment itself, the case
      // environment_proxy() retraces for failures.
      curl_easy_setopt(e, CURLOPT_PROXY, settings_.proxy->url.c_str());
      curl_easy_setopt(e, CURLOPT_NOPROXY, settings_.proxy->no_proxy.c_str());
    }

    if (curl_multi_add_handle(multi_, e) != CURLM_OK)
      return http_failure(HttpFailure::Kind::Builder, hop.url, "cannot start the transfer");
    CURLcode code = CURLE_OK;
    bool done = false, timed_out = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        // `done` stays false, so what gets reported is that the transfer could not run, not this
        // code.
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      // There is only one easy handle, so one finished message ends the loop; the queue is still
      // read until it is empty.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          code = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (aborted()) break;
      // The longest time an abort or a stall can go unnoticed while waiting.
      int wait_ms = 50;
      if (settings_.stall_timeout && Clock::now() - last_activity_ > *settings_.stall_timeout) {
        timed_out = true;
        break;
      }
      if (deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        if (left <= 0) {
          timed_out = true;
          break;
        }
        // Near the deadline the wait shrinks to what is left: with 12 ms to go it is 12 rather
        // than 50.
        wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, left));
      }
      // Returns early when a socket is ready, so the short steps don't slow a running transfer
      // down.
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
    // Detaching also cancels a transfer still under way. It has to come before the header and pin
    // lists are freed at the end of this function, as libcurl may use them until then.
    curl_multi_remove_handle(multi_, e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_RESOLVE, nullptr);

    // The order matters. A callback that stopped the transfer also causes a libcurl error, so its
    // own reason must be looked at first; an abort likewise shows up as a write error. libcurl's
    // code counts only when neither applies and our own time limits did not end the loop.
    if (stop_) return std::move(stop_);
    if (aborted()) return Failure{Failure::Kind::Aborted};
    if (timed_out) return timeout_failure(hop.url);
    if (!done) return http_failure(HttpFailure::Kind::Request, hop.url, "the transfer could not run");
    if (code != CURLE_OK) {
      Failure f = map_error(code, hop.url);
      // A pinned hop uses no proxy.
      if (code == CURLE_COULDNT_RESOLVE_PROXY && !pinned) {
        if (auto proxy = proxy_of(hop.url)) f.http.proxy = http_host_text(proxy->href());
      } else if (code == CURLE_COULDNT_CONNECT && !pinned) {
        f.http.proxy = unreached_proxy(hop.url);
      }
      return f;
    }
    // libcurl can finish without an error although no final head was seen, for example after an
    // interim answer alone. Letting that pass would give run() a success without a head.
    if (!redirect_ && !head_done_)
      return http_failure(HttpFailure::Kind::Request, hop.url, "connection closed before message completed");
    return std::nullopt;
  }

  Failure map_error(CURLcode code, const Url& url) const {
    // libcurl's own text stays here, where it only tells a time-out while
    // connecting apart; the causes users may read are ours (`transfer_cause`).
    const std::string text = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
    const bool after_head = head_done_;
    Failure f =
        http_failure(after_head ? HttpFailure::Kind::Body : HttpFailure::Kind::Request, url, transfer_cause(code));
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        f.http.connect = true;
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        f.http.connect = true;
        f.http.certificate = true;
        break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_USE_SSL_FAILED:
      case CURLE_PROXY:
        f.http.connect = true;
        break;
      case CURLE_OPERATION_TIMEDOUT:
        f.http.timeout = true;
        // A time-out counts as one of connecting only if no status line came and libcurl's text
        // speaks of it. Leaving out the first letter matches both "Connection timed out" and
        // "connect".
        if (!after_head && status_ == 0 && text.find("onnect") != std::string::npos) f.http.connect = true;
        break;
      case CURLE_BAD_CONTENT_ENCODING:
        f.http.kind = HttpFailure::Kind::Decode;
        break;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        // Before the head these codes mean that the request could not be formed or sent as asked,
        // hence Builder.
        f.http.kind = after_head ? HttpFailure::Kind::Body : HttpFailure::Kind::Builder;
        break;
      case CURLE_RECV_ERROR: {
        // A proxy that refuses the tunnel: the connection was never made.
        long tunnel_status = 0;
        // The code is 0 when no CONNECT was answered. A 407 from the proxy marks the failure as
        // one of connecting; after a 200 the tunnel stood, and the read error is the server's
        // side.
        if (!after_head && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel_status) == CURLE_OK &&
            tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299))
          f.http.connect = true;
        break;
      }
      default:
        break;
    }
    return f;
  }

  // References and pointers to what the caller of Client::send holds; an Exchange lives only
  // inside that call.
  const Client::Shared& shared_;
  const ClientSettings& settings_;
  const Handlers& handlers_;
  const std::atomic<bool>* abort_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  // libcurl writes here during a transfer, so the buffer has to live as long as the easy handle
  // that is told of it.
  char error_[CURL_ERROR_SIZE] = {};
  std::optional<SocketAddress> opened_to_;  // of the hop's last connection

  Clock::time_point start_;
  std::optional<Clock::time_point> deadline_;
  // The one origin a request that carries a secret may reach.
  std::optional<Url> secret_origin_;
  int redirects_done_ = 0;
  // Points into the request and is null when there is no guard; head_complete() uses it for
  // redirects.
  const std::function<Result<std::vector<std::string>>(const Url&)>* guard_ = nullptr;
  Clock::time_point last_activity_;
  curl_off_t last_up_ = 0, last_down_ = 0;
  uint64_t uploaded_ = 0;

  // State of the hop in flight.
  const Hop* current_ = nullptr;
  int status_ = 0;
  std::string status_line_;
  HeaderList response_headers_;
  bool redirect_ = false;
  std::optional<Hop> next_hop_;
  // Why a callback broke the transfer off; takes precedence over libcurl's own code.
  std::optional<Failure> stop_;

  // The final response.
  bool head_done_ = false;
  std::optional<ResponseHead> head_;
  uint64_t body_bytes_ = 0;
};

}  // namespace

void init_transfer_library() { global_init(); }

// Shows the port only when the URL names one, so a default port stays out of the sentence.
std::string origin_text(const Url& url, bool scheme) {
  std::string out = scheme ? std::string(url.scheme()) + "://" : std::string();
  out += url.host();
  if (url.port()) out += ":" + std::to_string(*url.port());
  return out;
}

std::string secret_redirect_sentence(const Url& from, const Url& to) {
  // The scheme is named only when it is what changed sides.
  const bool scheme = from.scheme() != to.scheme();
  // From https to http on one host, both sides would read the same without their schemes, so both
  // get them. Between two hosts with the same scheme, the bare names are enough.
  const std::string here = origin_text(from, scheme), there = origin_text(to, scheme);
  return "The request was not sent on to " + there + ": " + here +
         " redirected it there, but the request carries a secret that may go only to " + here + ". If " + there +
         " should have it, send the request to " + there + " directly.";
}

// `failed` is the opening of the sentence, to which the reason is added. The settings are checked
// before anything is allocated, and later refusals free the share handle through ~Shared.
Result<Client> Client::create(ClientSettings settings, std::string_view failed) {
  auto refuse = [&](std::string_view reason) { return fail(std::string(failed) + std::string(reason)); };
  global_init();
  if (settings.max_redirects < 0) return refuse("the redirect limit is negative");
  if (settings.only_extra_roots && !settings.extra_roots) return refuse("no certificate authority is given to trust");
  auto shared = std::make_shared<Shared>();
  shared->settings = std::move(settings);
  shared->share = curl_share_init();
  if (!shared->share) return refuse("out of memory");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &share_lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
  // Passes a plain pointer that the lock callbacks cast back; the handle is cleaned up in ~Shared
  // and can't outlast it. The callbacks are registered before any kind of data is shared.
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Shared connections are what let separate exchanges, each with handles of its own, reuse a
  // connection; a libcurl that can't do it is refused here.
  if (curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
    return refuse("this libcurl cannot share connections");
  return Client(std::move(shared));
}

const ClientSettings& Client::settings() const { return shared_->settings; }

SendResult Client::send(const Request& request, const Handlers& handlers, const std::atomic<bool>* abort) const {
  // Each call gets its own Exchange and handles, so concurrent calls meet only in Shared.
  Exchange exchange(*shared_, handlers, abort);
  return exchange.run(request);
}

Result<BufferedResponse> fetch(const Client& client, const Request& request, uint64_t max_body,
                               std::string_view too_large_sentence, std::string_view url_text,
                               const std::atomic<bool>* abort) {
  BufferedResponse out;
  Handlers handlers;
  handlers.on_body = [&](std::string_view piece) -> Status {
    // Tested before appending, so the buffer never grows past the limit. Exactly the limit is
    // allowed: with 10 permitted and 8 held, a piece of 2 fits and one of 3 ends the transfer.
    // With decoding on, the decoded size is what counts.
    if (out.body.size() + piece.size() > max_body) return fail(std::string(too_large_sentence));
    out.body.append(piece);
    return {};
  };
  SendResult r = client.send(request, handlers, abort);
  if (r.failure) return fail(r.failure->sentence(url_text));
  // Without a failure there is a head: perform() reports success only after a final head or for a
  // redirect, and run() goes on to the next hop after a redirect.
  out.head = std::move(*r.head);
  return out;
}

}  // namespace fw::http
