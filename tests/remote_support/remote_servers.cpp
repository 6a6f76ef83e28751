/*
 * Runs two HTTP peers on loopback and builds the text they can serve. One writes an nginx
 * configuration into a fresh folder, starts nginx as a child process and returns from its
 * constructor once the port accepts connections; its destructor ends that child. The other answers
 * from a body, an ETag and a fault setting that tests may change between requests. Its handler
 * records each request, copies those settings under one mutex, then builds the reply from the
 * copies. The two text makers depend only on their argument, so equal arguments give equal bytes.
 */
#include "remote_support/remote_servers.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

namespace fw::test {

namespace {

// The port in the zeroed address is 0, which asks the kernel to pick a free one; getsockname then
// reads back the choice.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool port_answers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

NginxServer::NginxServer(const std::filesystem::path& root) {
  dir_ = fresh_dir("nginx");
  std::filesystem::create_directories(dir_ / "tmp");
  port_ = free_port();
  const std::string d = dir_.string();
  std::string conf;
  // Started as root, nginx would otherwise switch its workers to an unprivileged account, which
  // may be unable to read the served folder.
  if (::geteuid() == 0) conf += "user root;\n";
  conf += "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
  conf += "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += std::string("  ") + t + "_temp_path " + d + "/tmp/" + t + ";\n";
  conf += "  default_type application/octet-stream;\n";
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + root.string() + ";\n";
  conf += "    location /noranges/ { max_ranges 0; }\n  }\n}\n";
  std::ofstream(dir_ / "nginx.conf") << conf;

  // "daemon off" keeps nginx's master as this very child, so the pid from fork is the one to
  // signal and wait for. Exit code 127 is reached only when exec fails.
  pid_t pid = ::fork();
  if (pid == 0) {
    const std::string conf_path = (dir_ / "nginx.conf").string();
    ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", conf_path.c_str(), "-g", "daemon off;",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  for (auto until = std::chrono::steady_clock::now() + kWaitDeadline; std::chrono::steady_clock::now() < until;) {
    if (port_answers(port_)) return;
    int status = 0;
    // WNOHANG lets the loop notice an nginx that exited early, say on a bad configuration, without
    // waiting out the whole deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nginx did not start; see " + d + "/error.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("nginx did not listen in time");
}

NginxServer::~NginxServer() {
  // A pid of -1 passed to kill would signal every process the user may signal, so the guard must
  // stay ahead of it.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// ---- RangeFileServer -------------------------------------------------------------

RangeFileServer::RangeFileServer() : server_([this](const ServerRequest& r, ServerConnection& c) { handle(r, c); }) {}

void RangeFileServer::set_body(std::string body) {
  std::lock_guard lock(mutex_);
  body_ = std::move(body);
}

void RangeFileServer::set_etag(std::string etag) {
  std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
}

void RangeFileServer::set_fault(Fault fault, uint64_t fault_at, uint64_t from_offset, int status) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  fault_at_ = fault_at;
  from_offset_ = from_offset;
  status_ = status;
}

std::vector<RangeFileServer::Seen> RangeFileServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// Checks run in a fixed order: Status answers first, for HEAD too, then HEAD, then range parsing,
// then the GET faults. Only WrongStart, StallAfter, ResetAfter and the changed tag of NewEtag look
// at from_offset; the other faults apply wherever the range starts.
void RangeFileServer::handle(const ServerRequest& request, ServerConnection& conn) {
  std::string body, etag;
  Fault fault;
  uint64_t fault_at, from_offset;
  int status_code;
  {
    // The lock covers only the copying, so a reply that stalls for a minute blocks neither the
    // setters nor other requests.
    std::lock_guard lock(mutex_);
    seen_.push_back({request.method, request.header("Range"), request.header("If-Range")});
    body = body_;
    etag = etag_;
    fault = fault_;
    fault_at = fault_at_;
    from_offset = from_offset_;
    status_code = status_;
  }
  const bool head = request.method == "HEAD";
  // With a 100-byte body and fault_at 10, HEAD and the Content-Range total say 110, while a GET's
  // Content-Length stays the true size of the part sent.
  const uint64_t reported = body.size() + (fault == Fault::ShortBody ? fault_at : 0);
  if (fault == Fault::Status) {
    conn.write(http_response(status_code, {{"Connection", "close"}}, "no"));
    conn.close();
    return;
  }
  if (head) {
    if (fault == Fault::NoHead || fault == Fault::NoLength) {
      conn.write(http_response(405, {{"Connection", "close"}}));
    } else {
      std::string r = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reported) + "\r\nETag: " + etag + "\r\n" +
                      (fault == Fault::IgnoreRanges ? "" : "Accept-Ranges: bytes\r\n") + "\r\n";
      conn.write(r);
    }
    conn.close();
    return;
  }
  // A Range of the form bytes=a- or bytes=a-b.
  uint64_t first = 0, last = body.empty() ? 0 : body.size() - 1;
  bool ranged = false;
  const std::string range = request.header("Range");
  if (range.rfind("bytes=", 0) == 0 && fault != Fault::IgnoreRanges) {
    std::string spec = range.substr(6);
    size_t dash = spec.find('-');
    first = std::stoull(spec.substr(0, dash));
    // The end is clamped to the body: for 10 bytes, "bytes=4-99" gives 4 to 9, six bytes. With
    // nothing after the dash, last keeps the final byte.
    if (dash + 1 < spec.size()) last = std::min<uint64_t>(last, std::stoull(spec.substr(dash + 1)));
    ranged = true;
  }
  // Taken before a failed If-Range resets first to 0, so the fault is judged by the offset the
  // client asked for. A request without a range counts as offset 0.
  const bool faulty = first >= from_offset;
  std::string send_etag = etag;
  if (ranged && !request.header("If-Range").empty() && request.header("If-Range") != etag && fault != Fault::NewEtag)
    ranged = false, first = 0, last = body.empty() ? 0 : body.size() - 1;  // validator failed: whole file
  if (faulty && fault == Fault::NewEtag) send_etag = "\"changed\"";
  if (ranged && first >= body.size()) {
    conn.write(
        http_response(416, {{"Content-Range", "bytes */" + std::to_string(body.size())}, {"Connection", "close"}}));
    conn.close();
    return;
  }
  std::string part = body.empty() ? std::string() : body.substr(first, last - first + 1);
  if (fault == Fault::NoLength) {
    std::string r = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    if (ranged)
      r += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + part.size() - 1) + "/*\r\n";
    r += "Transfer-Encoding: chunked\r\nETag: " + send_etag + "\r\nConnection: close\r\n\r\n";
    conn.write(r);
    char size[32];
    // Chunk sizes are written in hex: a 70000-byte part goes out as chunks "10000" and "1170".
    for (size_t at = 0; at < part.size(); at += 65536) {
      const size_t n = std::min<size_t>(65536, part.size() - at);
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      if (!conn.write(size) || !conn.write(std::string_view(part).substr(at, n)) || !conn.write("\r\n")) break;
    }
    conn.write("0\r\n\r\n");
    conn.close();
    return;
  }
  std::string r = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  if (ranged) {
    // Only the header moves: for 50 bytes from offset 100 it claims 101-150, while the bytes sent
    // are still 100-149.
    uint64_t shown = faulty && fault == Fault::WrongStart ? first + 1 : first;
    r += "Content-Range: bytes " + std::to_string(shown) + "-" + std::to_string(shown + part.size() - 1) + "/" +
         std::to_string(reported) + "\r\n";
  }
  r += "Content-Length: " + std::to_string(part.size()) + "\r\nETag: " + send_etag + "\r\nConnection: close\r\n\r\n";
  conn.write(r);
  // The headers already promised the full part, so a client can tell that the body stopped early.
  // StallAfter holds the connection open and silent before closing; ResetAfter closes at once.
  if (faulty && (fault == Fault::StallAfter || fault == Fault::ResetAfter)) {
    conn.write(std::string_view(part).substr(0, std::min<uint64_t>(fault_at, part.size())));
    if (fault == Fault::StallAfter) conn.sleep_for(std::chrono::seconds(60));
    conn.close();
    return;
  }
  for (size_t at = 0; at < part.size(); at += 65536) {
    if (!conn.write(std::string_view(part).substr(at, 65536))) break;
  }
  conn.close();
}

// ---- contents ---------------------------------------------------------------------------

std::string make_csv_text(uint64_t rows) {
  std::string out = "id,name,note,amount\n";
  for (uint64_t i = 0; i < rows; ++i) {
    out += std::to_string(i) + ",name " + std::to_string(i) + ",";
    // Rows 3, 10, 17 and so on hold a line feed inside quotes, so the text has more lines than
    // records: 10 rows make 12 lines, header included.
    if (i % 7 == 3) {
      out += "\"a note, with a comma\nand a line feed " + std::to_string(i) + "\"";
    } else {
      out += "plain note " + std::to_string(i * 31 % 1000);
    }
    out += "," + std::to_string(i * 17 % 10007) + "." + std::to_string(i % 100) + "\n";
  }
  return out;
}

std::string make_jsonl_text(uint64_t bytes) {
  std::string out;
  // Size is tested before each whole line, so the last object is never cut and the excess is less
  // than one line; 0 bytes gives an empty text. The run of x grows from 0 to 49 and starts over,
  // which varies the line lengths.
  for (uint64_t i = 0; out.size() < bytes; ++i) {
    out += "{\"id\":" + std::to_string(i) + ",\"name\":\"row " + std::to_string(i) +
           "\",\"tags\":{\"a\":" + std::to_string(i % 13) + ",\"b\":\"" + std::string(i % 50, 'x') + "\"}}\n";
  }
  return out;
}

}  // namespace fw::test
