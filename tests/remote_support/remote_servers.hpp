#pragma once
// Peers for the tests of remote viewer files, on loopback only:
//  - NginxServer: the system's nginx on a free port, serving a folder with
//    real Range, ETag and If-Range handling; paths under /noranges/ are
//    served with `max_ranges 0` (a server that ignores ranges);
//  - RangeFileServer: a small server of our own that serves one body with
//    ranges and an ETag and can misbehave on purpose (stall, reset, wrong
//    Content-Range, another ETag, no ranges, a status).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/support/loopback_server.hpp"

namespace fw::test {

class NginxServer {
 public:
  // Starts nginx serving `root`; throws when it does not come up.
  explicit NginxServer(const std::filesystem::path& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const;

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  int pid_ = -1;
};

class RangeFileServer {
 public:
  enum class Fault {
    None,
    IgnoreRanges,  // 200 with the whole body, no Accept-Ranges
    StallAfter,    // sends `fault_at` body bytes, then nothing
    ResetAfter,    // sends `fault_at` body bytes, then closes
    WrongStart,    // 206 whose Content-Range starts one byte later
    NewEtag,       // ignores If-Range and answers 206 with another ETag
    Status,        // answers `status` to every request
    NoHead,        // answers HEAD with 405
    ShortBody,     // reports `fault_at` more bytes than the body holds
    NoLength,      // never tells the size: HEAD 405, chunked bodies, total "*"
  };

  RangeFileServer();
  uint16_t port() const { return server_.port(); }
  std::string url(const std::string& path = "/data") const { return server_.url(path); }

  void set_body(std::string body);
  void set_etag(std::string etag);
  // The fault applies to GET requests whose range starts at or after
  // `from_offset` (0: every GET).
  void set_fault(Fault fault, uint64_t fault_at = 0, uint64_t from_offset = 0, int status = 500);
  // GETs seen with their Range and If-Range values.
  struct Seen {
    std::string method, range, if_range;
  };
  std::vector<Seen> seen() const;

 private:
  void handle(const ServerRequest& request, ServerConnection& conn);

  mutable std::mutex mutex_;
  std::string body_;
  std::string etag_ = "\"v1\"";
  Fault fault_ = Fault::None;
  uint64_t fault_at_ = 0, from_offset_ = 0;
  int status_ = 500;
  std::vector<Seen> seen_;
  LoopbackServer server_;
};

// Bytes that look like a CSV file of `rows` rows with quoted fields holding
// commas and line feeds.
std::string make_csv_text(uint64_t rows);
// Lines of JSON objects, `bytes` long or a little more.
std::string make_jsonl_text(uint64_t bytes);

}  // namespace fw::test
