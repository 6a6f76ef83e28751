#pragma once
// Peers and fixtures of the network-tool tests: background programs bound
// to loopback (killed by their own pid when the test ends), free ports,
// and certificates and keys made with OpenSSL for each case.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fw::test {

// A program running for the duration of a test.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  pid_t pid() const { return pid_; }
  bool running() const;

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; answers its standard output. Fails the test
// when it exits with an error.
std::string run_program(const std::vector<std::string>& argv);
// The same through the shell, for openssl pipelines of fixed text.
std::string run_shell(const std::string& command);

// A socket of `type` bound to 127.0.0.1 at `port` (0: a free one, then set
// to the port bound); -1 when the bind fails.
int loopback_socket(int type, uint16_t& port);
uint16_t free_tcp_port();
uint16_t free_udp_port();
// A port for a server that listens on UDP and TCP on 127.0.0.1 and ::1 (a
// DNS server): free for both on both addresses, and below the kernel's range
// of ephemeral ports, which the suite's many client connections draw from at
// the same time.
uint16_t free_server_port();
// Waits until a TCP connect to 127.0.0.1:port succeeds.
bool wait_for_tcp(uint16_t port, std::chrono::milliseconds limit = fw::test::kWaitDeadline);

std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const std::string& bytes);

// ---- certificates ------------------------------------------------------------

struct SanSpec {
  enum Kind { Dns, Ip, Email, Uri } kind;
  std::string value;  // Ip: dotted or colon text
};

struct NameEntry {
  std::string field;  // "CN", "OU", …
  std::string value;  // bytes of the value as stored
  int asn1_type = 0;  // V_ASN1_UTF8STRING by default
};

enum class KeyKind { Rsa2048, EcP256, EcP384, Ed25519 };

struct CertSpec {
  KeyKind key = KeyKind::Rsa2048;
  std::vector<NameEntry> subject{{"CN", "test.example", 0}};
  std::string serial_hex = "0102";  // the INTEGER's content bytes
  int64_t not_before = -3600;       // seconds from now
  int64_t not_after = 86400 * 365;
  std::vector<SanSpec> sans;
  bool key_ids = true;  // subject and authority key identifiers
  bool ca = false;
};

struct Issued {
  std::string der;
  std::string cert_pem;
  std::string key_pem;  // PKCS#8
};

// A certificate signed by `issuer` (self-signed when none).
Issued make_certificate(const CertSpec& spec, const Issued* issuer = nullptr);

}  // namespace fw::test
