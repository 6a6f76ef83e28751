/*
 * Checks an SMTP server by logging in and sending a NOOP, or by sending one mail through it. Both
 * commands check their input, turn the settings into a Transport with smtp_transport, and hand a
 * job to run_limited, which runs it on the worker pool while the caller waits with a limit. The
 * job drives libcurl, set up by configure, and on_debug listens to the dialogue and fills a
 * Replies record as it goes. That record decides what the user is told: refusal and smtp_failure
 * turn it, or libcurl's error code, into a sentence. The mail text itself is built by
 * build_message from addresses that were checked first.
 */
#include "nettools/smtp_test.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "app/runtime.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "nettools/text.hpp"
#include "nettools/tls.hpp"

namespace fw::nettools {

namespace {

constexpr const char* kTarget = "fennowick::nettools::smtp_test";

using Clock = std::chrono::steady_clock;

// Whole milliseconds since start, cut and not rounded: 1.2349 s gives 1 * 1000 + 234 = 1234. The
// clock is steady, so a change of the system time does not disturb it.
uint64_t elapsed_ms(Clock::time_point start) {
  auto d = Clock::now() - start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return static_cast<uint64_t>(secs.count()) * 1000 + static_cast<uint64_t>(nanos.count()) / 1'000'000;
}

// ---- the client -------------------------------------------------------------

enum class Security { None, StartTls, Implicit };

using Login = std::optional<std::pair<std::string, std::string>>;  // user name, password

// Owns its strings, because the commands copy it into a job that may still run after they have
// returned.
struct Transport {
  std::string url;  // smtp://host:port or smtps://host:port, no credentials
  Security security = Security::None;
  Login login;
  uint64_t timeout_ms = 0;
};

Result<Transport> smtp_transport(const SMTPConfig& s) {
  Transport t;
  // The match is exact and case-sensitive: "ssl" or an empty string ends in "Invalid security
  // type".
  if (s.security == "NONE")
    t.security = Security::None;
  else if (s.security == "STARTTLS")
    t.security = Security::StartTls;
  else if (s.security == "SSL")
    t.security = Security::Implicit;
  else
    return fail("Invalid security type");
  // The host becomes part of the address the client reads, and the TLS
  // server name: it must be a name or an address and nothing more.
  bool is_ip = false;
  if (auto st = check_server_name(s.host, &is_ip); !st) return fail(st.message());
  std::string host = s.host;
  if (is_ip && host.find(':') != std::string::npos) host = "[" + host + "]";
  t.url = std::string(t.security == Security::Implicit ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.port);
  // Both parts must be filled in for a login; with either one empty the client connects without
  // one.
  if (!s.username.empty() && !s.password.empty()) t.login = std::pair{s.username, s.password};
  t.timeout_ms = s.timeout;
  return t;
}

// The exchange as the client runs it: the server's replies, and of the
// commands only which one the last reply answers (never their arguments,
// which carry the login; only a recipient's address is kept).
struct Replies {
  // Bytes received after the last line break; the rest of that line comes with a later call.
  std::string pending;
  // Lines of a reply that is still coming in; they move to `last` when its final line arrives.
  std::vector<std::string> current;
  std::vector<std::string> last;  // text lines of the last complete reply
  int last_code = 0;
  std::string command;     // verb of the last command sent; empty before the first
  std::string recipient;   // the address of the last RCPT
  bool answered = false;   // a complete reply came after the last command
  bool logged_in = false;  // the server accepted a login (235 to AUTH)
  bool quitting = false;   // the client said QUIT: what follows tells nothing
  // Starts as true so that the first bytes sent are read as a command.
  bool out_line_start = true;
};

// The same length that valid_email_address allows for a whole address.
constexpr size_t kMaxRecipientShown = 254;
// Further lines of one reply are dropped, which bounds the memory a talkative server can take; the
// code on the final line still counts.
constexpr size_t kMaxReplyLines = 100;

// Notes what the client has just sent. One command may arrive in several pieces, and a piece that
// does not begin a line is skipped, so that text from the middle of a command is not taken for a
// verb.
void on_command(Replies& r, std::string_view data) {
  const bool line_start = r.out_line_start;
  // Updated before the early return, so that a skipped piece still tells where the next one
  // starts.
  r.out_line_start = !data.empty() && data.back() == '\n';
  if (!line_start) return;
  size_t end = data.find_first_of(" \r\n");
  const std::string verb = ascii_upper(data.substr(0, end == std::string_view::npos ? data.size() : end));
  static constexpr std::string_view kVerbs[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL",
                                                "RCPT", "DATA", "NOOP",     "QUIT", "RSET"};
  const bool known = std::find(std::begin(kVerbs), std::end(kVerbs), verb) != std::end(kVerbs);
  // The client says QUIT after a failure too; the refusal before it counts.
  if (verb == "QUIT") {
    // `command`, `answered` and the last reply stay as they were, so refusal can still name the
    // command that failed before the QUIT.
    r.quitting = true;
    return;
  }
  // A line that is no command while a login runs is a login answer.
  if (!known && r.command == "AUTH") {
    // Such a line is sent after a 334 challenge. `command` stays AUTH, so the reply that follows
    // is still counted as the result of the login, and the line itself is not stored.
    r.answered = false;
    return;
  }
  // Anything not in kVerbs is forgotten, not stored, so that no argument or other text ends up in
  // a message for the user.
  r.command = known ? verb : std::string();
  r.answered = false;
  r.recipient.clear();
  if (verb == "RCPT") {
    size_t lt = data.find('<'), gt = data.find('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt && gt - lt - 1 <= kMaxRecipientShown)
      r.recipient = std::string(data.substr(lt + 1, gt - lt - 1));
  }
}

// libcurl's debug callback, which sees both directions of the dialogue. Commands go to on_command;
// replies are put together here line by line, since one call may bring half a line or several.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* r = static_cast<Replies*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    on_command(*r, std::string_view(data, size));
    return 0;
  }
  // Once QUIT is sent, incoming lines are ignored; otherwise the goodbye reply would replace the
  // one that matters.
  if (type != CURLINFO_HEADER_IN || r->quitting) return 0;
  r->pending.append(data, size);
  size_t nl;
  while ((nl = r->pending.find('\n')) != std::string::npos) {
    std::string line = r->pending.substr(0, nl);
    r->pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Too short to hold a three-digit code, so it cannot be part of a reply.
    if (line.size() < 3) continue;
    // A dash after the code announces more lines: "250-SIZE 1000" goes on, "250 OK" or a bare
    // "250" ends the reply.
    const bool more = line.size() > 3 && line[3] == '-';
    // Drops the code and the separator: "250-SIZE 1000" is kept as "SIZE 1000", and a bare "250"
    // as an empty line.
    if (r->current.size() < kMaxReplyLines) r->current.push_back(line.size() > 4 ? line.substr(4) : std::string());
    if (!more) {
      r->last = std::move(r->current);
      r->current.clear();
      // The final line's code stands for the whole reply. Text that is not a number gives 0, which
      // refusal does not treat as a refusal.
      r->last_code = std::atoi(line.substr(0, 3).c_str());
      // 334 only asks for the next step of a login, so the command is not answered yet.
      if (r->last_code != 334) r->answered = true;
      if (r->command == "AUTH" && r->last_code == 235) r->logged_in = true;
    }
  }
  return 0;
}

// Claims to have taken all bytes, since libcurl treats a smaller count as a write error. Without a
// callback libcurl would write the text to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// A view of the message and how far it has been sent; it does not own the text, which must stay
// alive during the transfer.
struct Upload {
  std::string_view data;
  size_t pos = 0;
};

// Gives libcurl the next piece of the message, at most size * n bytes. When all is sent `take` is
// 0, which tells libcurl that the message has ended.
size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t take = std::min(size * n, u->data.size() - u->pos);
  std::memcpy(buffer, u->data.data() + u->pos, take);
  u->pos += take;
  return take;
}

// Text from the server or the client with the password never shown, even
// if a server echoed it, plain or in the encodings of a login.
std::string scrub(std::string text, const Login& login) {
  if (!login || login->second.empty()) return text;
  const std::string& password = login->second;
  // The password as it is, in base64 as AUTH LOGIN sends it, and inside the base64 of NUL, user
  // name, NUL, password as AUTH PLAIN sends it.
  const std::string forms[] = {password, base64_encode(password),
                               base64_encode(std::string(1, '\0') + login->first + '\0' + password)};
  for (const auto& form : forms) {
    // Only the plain password can be this short, as the base64 of a non-empty text has at least 4
    // characters.
    if (form.size() < 4) {
      // Too short to cut out of the text without mangling it: drop the text.
      if (text.find(form) != std::string::npos) return std::string();
      continue;
    }
    // The search goes on behind the eight asterisks just written. Without that step a password
    // such as "****" would be found in its own replacement for ever.
    for (size_t pos = 0; (pos = text.find(form, pos)) != std::string::npos; pos += 8)
      text.replace(pos, form.size(), "********");
  }
  return text;
}

constexpr size_t kMaxReplyShown = 200;  // characters of the server's text in a sentence

// The server's last reply as a sentence may quote it: its code and text on
// one line, control characters as spaces, at most kMaxReplyShown characters,
// never the password.
std::string reply_text(const Replies& replies, const Login& login) {
  std::string text;
  for (const auto& line : replies.last) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  // The password is cut out before the text is shortened: a cut through the middle of it would
  // leave a part that scrub no longer recognises. It also runs before utf8_lossy, which could
  // change the bytes to be matched.
  text = utf8_lossy(scrub(std::move(text), login));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  std::string_view shown = trim_unicode_white_space(text);
  std::string_view cut = first_utf8_chars(shown, kMaxReplyShown);
  std::string out = std::to_string(replies.last_code);
  // With no text left, the code stands alone, as in "550". The ellipsis appears only when
  // something was cut off, and comes on top of the limit.
  if (!cut.empty()) out += " " + std::string(cut) + (cut.size() < shown.size() ? "\u2026" : "");
  return out;
}

// Owns the libcurl handle and the recipient list and releases both on every way out of a job. `h`
// is null when libcurl could not create a handle, so the jobs test it first.
struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* rcpt = nullptr;
  ~CurlHandle() {
    if (rcpt) curl_slist_free_all(rcpt);
    if (h) curl_easy_cleanup(h);
  }
};

// The settings that both jobs share. libcurl copies the strings given here but keeps the plain
// addresses of errbuf and replies.
void configure(CURL* h, const Transport& t, char* errbuf, Replies& replies) {
  curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Jobs run on worker threads, where libcurl must not use signals for its time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // CURLUSESSL_ALL makes STARTTLS a must: if the server does not offer it the transfer fails, and
  // the login is not sent in the clear. For SSL the smtps scheme already starts with TLS, so
  // nothing is asked for here.
  curl_easy_setopt(
      h, CURLOPT_USE_SSL,
      t.security == Security::StartTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store: the standard OpenSSL variables when set, else the
  // system's bundle.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  if (t.login) {
    curl_easy_setopt(h, CURLOPT_USERNAME, t.login->first.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, t.login->second.c_str());
  }
  // The caller waits `timeout` for the whole job; the client's own limits
  // run a little longer, so that a stall is reported as the caller's time-out
  // and the abandoned job still ends soon after.
  const long ms = static_cast<long>(std::clamp<uint64_t>(t.timeout_ms, 1, 2'000'000'000) + 1000);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // only for the replies, read by on_debug
  // Also keeps the verbose output off standard error, where libcurl would print it by default.
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
}

// A refusal by the server, with its reply code and text, naming what it
// refused; none when the last command got no refusal.
std::optional<std::string> refusal(const Replies& replies, const Login& login) {
  // Codes below 400 are no refusal, and an unanswered command points to a broken connection or a
  // time-out, which smtp_failure words from libcurl's code.
  if (!replies.answered || replies.last_code < 400) return std::nullopt;
  const std::string& c = replies.command;
  // What answers a login is never quoted: a server may echo it.
  if (c == "AUTH")
    return "the server refused the login with reply code " + std::to_string(replies.last_code) +
           ". Check the user name and password.";
  std::string what;
  // An empty command means the greeting itself was the refusal, for example a 554 sent before any
  // EHLO.
  if (c.empty() || c == "EHLO" || c == "HELO")
    what = "the connection";
  else if (c == "MAIL")
    what = "the sender";
  else if (c == "RCPT")
    what = replies.recipient.empty() ? "the recipient" : "the recipient " + utf8_lossy(replies.recipient);
  else if (c == "DATA")
    what = "the message";
  else
    what = "the command " + c;
  return "the server refused " + what + ": " + reply_text(replies, login);
}

// What went wrong, in our words: the client's own text (which may quote
// the server) goes to the log only; a refusal quotes the server's reply.
std::string smtp_failure(CURLcode rc, const char* errbuf, const Replies& replies, const Transport& t) {
  // The error buffer has the more exact text but may be empty; then the general text for the code
  // is used.
  std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  log::debug(kTarget, "SMTP client error " + std::to_string(static_cast<int>(rc)) + ": " + scrub(detail, t.login));
  // These two codes come before the server's reply, because their sentence tells the user more
  // directly what to change.
  switch (rc) {
    case CURLE_LOGIN_DENIED:
      return "the server refused the user name or password. Check them and try again.";
    case CURLE_USE_SSL_FAILED:
      return "the server does not offer STARTTLS. Choose SSL or no security for this server.";
    default:
      break;
  }
  // A reply from the server says more than the general codes below, so it goes first.
  if (auto refused = refusal(replies, t.login)) return *refused;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server's name could not be found. Check the host name.";
    case CURLE_COULDNT_CONNECT:
      return "the server did not accept a connection. Check the host and the port.";
    case CURLE_OPERATION_TIMEDOUT:
      return "the server did not answer in time. Check the host and the port, or allow more time.";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate is not trusted for this host. Check the host name, or the server's "
             "certificate.";
    case CURLE_SSL_CONNECT_ERROR:
      return "the secure connection could not be set up. Check that the security setting matches the port.";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
      return "the server's answer was not SMTP. Check the port and the security setting.";
    default:
      break;
  }
  return "the connection to the server broke off. Check the settings and try again.";
}

// A login was asked for, but the server offered none on this connection,
// so the user name and password were never checked.
std::string no_login_sentence(Security security) {
  if (security == Security::None)
    return "the server offers no login on an unencrypted connection, so the user name and password were not "
           "checked. Choose STARTTLS or SSL for this server.";
  return "the server offers no login, so the user name and password were not checked. Check the security "
         "setting, or leave the user name and password empty if the server needs no login.";
}

// Opens a connection with the settings (greeting, EHLO, TLS, login) and
// checks that the server answers a NOOP.
Result<bool> check_connection(const Transport& t) {
  // Job behind test_smtp_connection. A failure carries the sentence for the user; a value of false
  // means that the dialogue went through but the last reply was not a 2xx.
  CurlHandle c;
  if (!c.h) return fail("the SMTP client could not be created");
  char errbuf[CURL_ERROR_SIZE] = {};
  Replies replies;
  configure(c.h, t, errbuf, replies);
  // With no mail to send, libcurl would otherwise use a command of its own choice here.
  curl_easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(c.h, CURLOPT_NOBODY, 0L);
  CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return fail(smtp_failure(rc, errbuf, replies, t));
  // libcurl can finish without an error when the server offers no login at all, so success counts
  // only if a 235 was seen.
  if (t.login && !replies.logged_in) return fail(no_login_sentence(t.security));
  // The last reply is the one to NOOP, as on_debug ignores what follows QUIT: 250 gives true, 354
  // gives false.
  return replies.last_code >= 200 && replies.last_code < 300;
}

// The server's last reply after a mail went out: its code and its text lines.
struct Sent {
  int code = 0;
  std::vector<std::string> lines;
};

Result<Sent> send_message(const Transport& t, const std::string& from, const std::vector<std::string>& recipients,
                          const std::string& message) {
  CurlHandle c;
  if (!c.h) return fail("the SMTP client could not be created");
  char errbuf[CURL_ERROR_SIZE] = {};
  Replies replies;
  configure(c.h, t, errbuf, replies);
  const std::string mail_from = "<" + from + ">";
  curl_easy_setopt(c.h, CURLOPT_MAIL_FROM, mail_from.c_str());
  // Appending copies the text, so the temporary string may go; the returned list head must be
  // stored each time.
  for (const auto& r : recipients) c.rcpt = curl_slist_append(c.rcpt, ("<" + r + ">").c_str());
  curl_easy_setopt(c.h, CURLOPT_MAIL_RCPT, c.rcpt);
  // Refers to `message` without copying it; the caller's string outlives the transfer.
  Upload upload{message};
  curl_easy_setopt(c.h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(c.h, CURLOPT_READDATA, &upload);
  // Makes libcurl send a mail with the sender, recipients and text set above, instead of a single
  // command.
  curl_easy_setopt(c.h, CURLOPT_UPLOAD, 1L);
  CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return fail(smtp_failure(rc, errbuf, replies, t));
  return Sent{replies.last_code, replies.last};
}

// Runs a job on the worker pool and waits for it at most `limit_ms`; a job
// still running after that is left to end on its own (its client has the
// same limit). None means the wait ran out.
constexpr const char* kStoppedUnexpectedly = "the SMTP job stopped unexpectedly. Try again.";

// T is what the job yields. Three outcomes are told apart: no value when the wait ran out, a
// failure of kind Unexpected when the job threw, and otherwise the job's own result.
template <class T>
std::optional<Result<T>> run_limited(std::function<Result<T>()> job, uint64_t limit_ms) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<T>> value;
  };
  // Held jointly by the waiter and the job, so a job that ends after the wait was given up still
  // has somewhere to store its result.
  auto shared = std::make_shared<Shared>();
  runtime::spawn_blocking([shared, job = std::move(job)] {
    std::optional<Result<T>> out;
    // An exception must not escape: `value` would stay empty, and the caller would wait out the
    // whole limit and report a time-out.
    try {
      out.emplace(job());
    } catch (const std::exception& e) {
      log::error(kTarget, std::string("SMTP job failed: ") + e.what());
      out.emplace(fail(ErrorKind::Unexpected, kStoppedUnexpectedly));
    } catch (...) {
      out.emplace(fail(ErrorKind::Unexpected, kStoppedUnexpectedly));
    }
    // Storing and notifying under the lock ensures that the waiter cannot miss the result between
    // its test and its sleep.
    std::lock_guard lock(shared->m);
    shared->value = std::move(out);
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->m);
  // Covers a job that finished before the wait began, as well as wake-ups without cause.
  auto ready = [&] { return shared->value.has_value(); };
  // A limit too long for the clock means no limit.
  if (limit_ms > 100ULL * 365 * 24 * 3600 * 1000) {
    shared->cv.wait(lock, ready);
  } else if (!shared->cv.wait_for(lock, std::chrono::milliseconds(limit_ms), ready)) {
    return std::nullopt;
  }
  return std::move(shared->value);
}

// ---- addresses and the message ----------------------------------------------

bool atext(unsigned char c) {
  // Bytes of UTF-8 characters; valid_email_address checks separately that they form valid UTF-8.
  if (c >= 0x80) return true;  // internationalized addresses
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Runs of atext characters joined by single dots: "a.b" passes; "a..b", ".a" and "a." do not.
bool dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // Reading s[i + 1] stays in range because the last character was shown above not to be a
      // dot.
      if (s[i + 1] == '.') return false;
      continue;
    }
    if (!atext(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool valid_domain(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    for (char c : d.substr(1, d.size() - 2))
      if (c == '[' || c == ']' || c == '\\' || static_cast<unsigned char>(c) <= 32 || c == 127) return false;
    return d.size() > 2;
  }
  if (d.empty() || d.size() > 253 || !is_utf8(d)) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label also catches double dots and a dot at the end. A single label is enough, so
    // "localhost" passes.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
      unsigned char c = static_cast<unsigned char>(ch);
      bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string rfc2822_date() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // UTC, which is why the zone in the format can be the fixed +0000.
  gmtime_r(&now, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &t);
  return buf;
}

// Tells whether a body must go out as base64: it holds a NUL or non-ASCII byte, or a line longer
// than the 998 characters that mail allows.
bool needs_encoding(std::string_view text) {
  size_t line = 0;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == 0) return true;
    if (c == '\n') {
      line = 0;
      continue;
    }
    // A carriage return counts as a character, so 998 letters followed by CR LF reach 999 and are
    // encoded, while 997 are not.
    if (++line > 998) return true;
  }
  return false;
}

// Turns each kind of line break into CR LF, as mail requires: "a\nb\rc\r\nd" comes out with three
// equal breaks.
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 40);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the line feed of a pair, which would otherwise give a second break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// MIME limits base64 lines to 76 characters. The last line ends in CR LF too, and empty input
// gives empty output.
std::string base64_lines(std::string_view bytes) {
  std::string b = base64_encode(bytes), out;
  for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

// Header text: line breaks can never start a new header; other than
// ASCII is written as an RFC 2047 encoded word.
std::string header_text(std::string_view text) {
  std::string flat;
  for (char c : text) flat.push_back(c == '\r' || c == '\n' ? ' ' : c);
  bool ascii = true;
  for (char c : flat)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return flat;
  // Invalid bytes are replaced first, so that the text really is the UTF-8 it is labelled as. "é"
  // becomes =?utf-8?b?w6k=?=.
  return "=?utf-8?b?" + base64_encode(utf8_lossy(flat)) + "?=";
}

std::string mailbox_text(const Mailbox& m) {
  if (!m.name || m.name->empty()) return m.address;
  std::string name = header_text(*m.name);
  // An encoded word must stay outside quotes, where readers would show it literally. Other names
  // are quoted, so a comma in one cannot split the address list.
  if (name.rfind("=?", 0) != 0) {
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    name = quoted + "\"";
  }
  return name + " <" + m.address + ">";
}

std::string address_list(const std::vector<Mailbox>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += mailbox_text(list[i]);
  }
  return out;
}

std::string random_token(size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so that concurrent calls share no state and need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(kChars[rng() % 36]);
  return out;
}

// Returns the last headers, the blank line and the body in one piece, so the caller must add its
// own headers before it. `with_type` forces the Content-Type line.
std::string text_part(std::string_view body, bool with_type, std::string_view type) {
  std::string out;
  const bool encode = needs_encoding(body);
  // A plain ASCII mail can do without the type, since text/plain in ASCII is the MIME default; an
  // encoded body needs its charset named.
  if (with_type || encode) out += "Content-Type: " + std::string(type) + "; charset=utf-8\r\n";
  if (encode) {
    out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(body);
  } else {
    std::string text = crlf(body);
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + text;
    // The text must end in a line break so that a boundary following it starts on its own line.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  }
  return out;
}

}  // namespace

// ---- records -------------------------------------------------------------------

SMTPConfig read_json(const Json& v, json::Tag<SMTPConfig>) {
  json::RecordReader r(v, "struct SMTPConfig", {"host", "port", "security", "username", "password", "timeout"},
                       {.deny_unknown_fields = false, .deny_duplicate_fields = true});
  SMTPConfig c;
  c.host = r.required<std::string>("host");
  // Zero fits this type; test_smtp_connection turns it away with a message of its own.
  c.port = r.required<uint16_t>("port");
  c.security = r.required<std::string>("security");
  c.username = r.required<std::string>("username");
  c.password = r.required<std::string>("password");
  c.timeout = r.required<uint64_t>("timeout");
  r.finish();
  return c;
}

EmailConfig read_json(const Json& v, json::Tag<EmailConfig>) {
  json::RecordReader r(v, "struct EmailConfig", {"from", "to", "cc", "bcc", "subject", "body", "htmlBody"},
                       {.deny_unknown_fields = false, .deny_duplicate_fields = true});
  EmailConfig e;
  e.from = r.required<std::string>("from");
  e.to = r.required<std::vector<std::string>>("to");
  e.cc = r.required<std::vector<std::string>>("cc");
  e.bcc = r.required<std::vector<std::string>>("bcc");
  e.subject = r.required<std::string>("subject");
  e.body = r.required<std::string>("body");
  // The one field that may be absent; without it build_message writes a mail with a single text
  // part.
  e.htmlBody = r.optional<std::string>("htmlBody");
  r.finish();
  return e;
}

// Absent values are written as null, so the reader finds the same top-level keys in success and
// failure.
Json to_json(const SmtpTestResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["details"] = r.details ? Json(*r.details) : Json(nullptr);
  j["duration"] = r.duration ? Json(*r.duration) : Json(nullptr);
  if (r.server_name) {
    Json info = Json::object();
    info["greeting"] = nullptr;
    info["capabilities"] = nullptr;
    info["serverName"] = *r.server_name;
    j["serverInfo"] = std::move(info);
  } else {
    j["serverInfo"] = nullptr;
  }
  return j;
}

Json to_json(const EmailSendResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["messageId"] = r.message_id ? Json(*r.message_id) : Json(nullptr);
  j["duration"] = r.duration ? Json(*r.duration) : Json(nullptr);
  if (r.accepted) {
    Json rec = Json::object();
    rec["accepted"] = *r.accepted;
    // Stays empty on success: by default libcurl fails the whole transfer when the server refuses
    // a recipient.
    rec["rejected"] = Json::array();
    j["recipients"] = std::move(rec);
  } else {
    j["recipients"] = nullptr;
  }
  return j;
}

bool valid_email_address(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  // The last @ divides the address, since a quoted local part may hold one itself, as in
  // "a@b"@example.com.
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  if (local.size() > 64) return false;
  bool local_ok = false;
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    local_ok = true;
    // Walks the characters between the quotes; a bare quote or control character there is invalid.
    for (size_t i = 1; i + 1 < local.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(local[i]);
      if (c == '\\') {
        ++i;
        // The backslash would escape the closing quote, leaving the local part open.
        if (i + 1 >= local.size()) local_ok = false;
        continue;
      }
      if (c == '"' || c < 32 || c == 127) local_ok = false;
    }
  } else {
    local_ok = dot_atom(local);
  }
  return local_ok && is_utf8(local) && valid_domain(domain);
}

// Accepts a bare address or a name followed by the address in angle brackets; space around the
// whole text is ignored.
Result<Mailbox> parse_mailbox(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  size_t lt = t.rfind('<');
  if (lt != std::string_view::npos && !t.empty() && t.back() == '>') {
    std::string_view address = t.substr(lt + 1, t.size() - lt - 2);
    std::string_view name = trim_unicode_white_space(t.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (!valid_email_address(address)) return fail("invalid address");
    for (char c : name)
      if (c == '\r' || c == '\n') return fail("invalid name");
    Mailbox m;
    if (!name.empty()) m.name = std::string(name);
    m.address = std::string(address);
    return m;
  }
  if (!valid_email_address(t)) return fail("invalid address");
  return Mailbox{std::nullopt, std::string(t)};
}

Result<std::vector<Mailbox>> parse_mailbox_list(const std::vector<std::string>& list) {
  std::vector<Mailbox> out;
  for (const auto& entry : list) {
    // Blank entries are skipped, so the result can be empty although the input was not;
    // send_test_email tests for that afterwards.
    if (trim_unicode_white_space(entry).empty()) continue;
    // The entry is checked whole and untrimmed, so it must be a bare address without a name or
    // surrounding spaces.
    if (!valid_email_address(entry)) return fail("Invalid email address: " + entry);
    auto m = parse_mailbox(entry);
    if (!m) return fail("Failed to parse email " + entry + ": " + m.message());
    out.push_back(std::move(*m));
  }
  return out;
}

// Builds the complete mail with CR LF line ends. Blind-copy recipients are no parameter here: they
// are given to the server as recipients and do not appear in the headers.
std::string build_message(const Mailbox& from, const std::vector<Mailbox>& to, const std::vector<Mailbox>& cc,
                          std::string_view subject, std::string_view body, const std::optional<std::string>& html) {
  // `from` must hold a checked address; the part after its @ also ends the Message-ID.
  std::string domain = from.address.substr(from.address.rfind('@') + 1);
  std::string m;
  m += "From: " + mailbox_text(from) + "\r\n";
  if (!to.empty()) m += "To: " + address_list(to) + "\r\n";
  if (!cc.empty()) m += "Cc: " + address_list(cc) + "\r\n";
  m += "Subject: " + header_text(subject) + "\r\n";
  m += "Date: " + rfc2822_date() + "\r\n";
  m += "Message-ID: <" + random_token(24) + "@" + domain + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  if (!html) {
    // No blank line is added before this, as text_part still writes headers of its own.
    m += text_part(body, false, "text/plain");
    return m;
  }
  const std::string boundary = "fennowick-" + random_token(24);
  m += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
  // The plain text goes first and the HTML last, because mail readers prefer the last alternative
  // they can show.
  m += "--" + boundary + "\r\n" + text_part(body, true, "text/plain");
  m += "--" + boundary + "\r\n" + text_part(*html, true, "text/html");
  m += "--" + boundary + "--\r\n";
  return m;
}

// Gives the whole first line that mentions an id, not just the id: "2.0.0 Ok: id=abc" is returned
// as it stands. None when no line matches.
std::optional<std::string> message_id_line(const std::vector<std::string>& reply_lines) {
  for (const auto& line : reply_lines)
    if (line.find("Message-ID") != std::string::npos || line.find("id=") != std::string::npos) return line;
  return std::nullopt;
}

// ---- the two commands ----------------------------------------------------------

SmtpTestResult test_smtp_connection(const SMTPConfig& s) {
  log::info(kTarget, "Testing SMTP connection to " + s.host + ":" + std::to_string(s.port));
  const auto start = Clock::now();
  SmtpTestResult r;
  // Missing host or port ends the test before any connection, with `duration` left empty.
  if (s.host.empty()) {
    r.message = "SMTP host is required";
    return r;
  }
  if (s.port == 0) {
    r.message = "Invalid port number";
    r.details = "Port must be between 1 and 65535";
    return r;
  }
  auto transport = smtp_transport(s);
  if (!transport) {
    r.message = "Failed to create SMTP transport";
    r.details = "Error: " + transport.message();
    r.duration = elapsed_ms(start);
    return r;
  }
  // The job gets its own copy of the transport, since it may outlast this call.
  auto outcome = run_limited<bool>([t = *transport] { return check_connection(t); }, s.timeout);
  r.duration = elapsed_ms(start);
  if (!outcome) {
    log::error(kTarget, "SMTP connection timeout");
    r.message = "Connection timeout";
    r.details = "Timeout after " + std::to_string(s.timeout) + "ms";
  } else if (outcome->failed_with(ErrorKind::Unexpected)) {
    log::error(kTarget, "SMTP connection spawn error: " + outcome->message());
    r.message = "Connection failed";
    r.details = "Internal error: " + outcome->message();
  } else if (!outcome->ok()) {
    log::error(kTarget, "SMTP connection error: " + outcome->message());
    r.message = "Connection failed";
    r.details = "Error: " + outcome->message();
  } else if (!**outcome) {
    log::warn(kTarget, "SMTP connection test failed");
    r.message = "Connection test failed";
    r.details = "Server rejected the connection";
  } else {
    log::info(kTarget, "SMTP connection test successful");
    r.success = true;
    r.message = "Successfully connected to " + s.host + ":" + std::to_string(s.port);
    r.details = "Security: " + s.security + ", Authentication: " + (s.username.empty() ? "None" : "Enabled");
    r.server_name = s.host;
  }
  return r;
}

EmailSendResult send_test_email(const SMTPConfig& s, const EmailConfig& e) {
  log::info(kTarget, "Sending test email via " + s.host + ":" + std::to_string(s.port));
  const auto start = Clock::now();
  EmailSendResult r;
  // For input that is refused before any work; it sets the message and leaves `duration` empty.
  auto refuse = [&](std::string message) {
    r.message = std::move(message);
    return r;
  };
  if (trim_unicode_white_space(e.from).empty()) return refuse("From address is required");
  if (!valid_email_address(e.from)) return refuse("Invalid from address");
  if (e.to.empty()) return refuse("At least one recipient is required");
  auto from = parse_mailbox(e.from);
  if (!from) return refuse("Invalid from address: " + from.message());
  auto to = parse_mailbox_list(e.to);
  if (!to) return refuse("Invalid TO address: " + to.message());
  auto cc = parse_mailbox_list(e.cc);
  if (!cc) return refuse("Invalid CC address: " + cc.message());
  auto bcc = parse_mailbox_list(e.bcc);
  if (!bcc) return refuse("Invalid BCC address: " + bcc.message());

  // The envelope: to, cc and bcc in this order, addresses only. An address given twice is kept
  // twice.
  std::vector<std::string> recipients;
  for (const auto* list : {&*to, &*cc, &*bcc})
    for (const auto& m : *list) recipients.push_back(m.address);
  // Reached when the lists hold nothing but blank entries; a cc or bcc address alone is enough to
  // go on.
  if (recipients.empty()) {
    r.message = "Failed to build email message: missing destination address";
    r.duration = elapsed_ms(start);
    return r;
  }
  std::string message = build_message(*from, *to, *cc, e.subject, e.body, e.htmlBody);

  auto transport = smtp_transport(s);
  if (!transport) {
    r.message = "Failed to create SMTP transport: " + transport.message();
    r.duration = elapsed_ms(start);
    return r;
  }
  // Everything the job needs is captured by value, because after a time-out it runs on while this
  // function's variables are gone. A mail reported as timed out may therefore still be delivered.
  auto outcome = run_limited<Sent>([t = *transport, sender = from->address, recipients,
                                    message] { return send_message(t, sender, recipients, message); },
                                   s.timeout);
  r.duration = elapsed_ms(start);
  if (!outcome) {
    log::error(kTarget, "Email send timeout");
    r.message = "Send timeout after " + std::to_string(s.timeout) + "ms";
  } else if (outcome->failed_with(ErrorKind::Unexpected)) {
    log::error(kTarget, "Email send spawn error: " + outcome->message());
    r.message = "Internal error: " + outcome->message();
  } else if (!outcome->ok()) {
    r.message = "Failed to send email: " + outcome->message();
    log::error(kTarget, r.message);
  } else {
    const Sent& sent = **outcome;
    // Used for the log only, for example: Response { code: 250, message: ["Ok", "queued"] }.
    std::string shown = "Response { code: " + std::to_string(sent.code) + ", message: [";
    for (size_t i = 0; i < sent.lines.size(); ++i) shown += (i ? ", \"" : "\"") + sent.lines[i] + "\"";
    log::info(kTarget, "Email sent successfully: " + shown + "] }");
    r.success = true;
    r.message = "Email sent successfully";
    r.message_id = message_id_line(sent.lines);
    // The `to` entries as the caller wrote them; cc and bcc addresses are not listed.
    r.accepted = e.to;
  }
  return r;
}

}  // namespace fw::nettools
