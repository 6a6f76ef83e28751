#include "nettools/nettools_test_util.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "nettools/child_process.hpp"

extern char** environ;

namespace fw::test {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool BackgroundProgram::running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string run_program(const std::vector<std::string>& argv) {
  std::string program = argv.at(0);
  if (program.find('/') == std::string::npos) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
      if (::access((std::string(dir) + program).c_str(), X_OK) == 0) {
        program = std::string(dir) + program;
        break;
      }
    }
  }
  nettools::ChildSpec spec;
  spec.program = program;
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.limit = std::chrono::seconds(60);
  auto run = nettools::run_child(spec);
  EXPECT_TRUE(run.outcome) << argv[0] << ": " << (run.failure ? run.failure->text : "");
  if (!run.outcome) return {};
  EXPECT_TRUE(run.outcome->success) << argv[0] << " failed: " << run.outcome->err;
  return run.outcome->out;
}

std::string run_shell(const std::string& command) { return run_program({"/bin/sh", "-c", command}); }

int loopback_socket(int type, uint16_t& port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

namespace {

uint16_t free_port(int type) {
  uint16_t port = 0;
  int fd = loopback_socket(type, port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

uint16_t free_tcp_port() { return free_port(SOCK_STREAM); }
uint16_t free_udp_port() { return free_port(SOCK_DGRAM); }

namespace {

bool bindable(int family, int type, uint16_t port) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

uint16_t free_server_port() {
  // The low end of the ephemeral range (32768 unless the machine says otherwise).
  unsigned low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  if (low <= 10001 || low > 65535) low = 32768;
  static std::atomic<unsigned> next{10000 + static_cast<unsigned>(::getpid()) % (low - 10000)};
  for (unsigned tries = 0; tries < low - 10000; ++tries) {
    const auto port = static_cast<uint16_t>(10000 + next.fetch_add(1) % (low - 10000));
    if (bindable(AF_INET, SOCK_DGRAM, port) && bindable(AF_INET, SOCK_STREAM, port) &&
        bindable(AF_INET6, SOCK_DGRAM, port) && bindable(AF_INET6, SOCK_STREAM, port))
      return port;
  }
  return free_udp_port();
}

bool wait_for_tcp(uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

EVP_PKEY* make_key(KeyKind kind) {
  switch (kind) {
    case KeyKind::Rsa2048:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
    case KeyKind::EcP256:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case KeyKind::EcP384:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    case KeyKind::Ed25519:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  }
  return nullptr;
}

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_TRUE(ext) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

Issued make_certificate(const CertSpec& spec, const Issued* issuer) {
  EVP_PKEY* key = make_key(spec.key);
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  // The serial exactly as given, sign byte included.
  {
    std::string bytes;
    for (size_t i = 0; i + 1 < spec.serial_hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(spec.serial_hex.substr(i, 2), nullptr, 16)));
    std::string der = std::string("\x02", 1) + static_cast<char>(bytes.size()) + bytes;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    X509_set_serialNumber(cert, serial);
    ASN1_INTEGER_free(serial);
  }
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(spec.not_before));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(spec.not_after));
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  for (const auto& e : spec.subject) {
    int type = e.asn1_type ? e.asn1_type : MBSTRING_UTF8;
    X509_NAME_add_entry_by_txt(name, e.field.c_str(), type, reinterpret_cast<const unsigned char*>(e.value.data()),
                               static_cast<int>(e.value.size()), -1, 0);
  }

  X509* issuer_cert = nullptr;
  EVP_PKEY* issuer_key = nullptr;
  if (issuer) {
    BIO* b = BIO_new_mem_buf(issuer->cert_pem.data(), static_cast<int>(issuer->cert_pem.size()));
    issuer_cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(issuer->key_pem.data(), static_cast<int>(issuer->key_pem.size()));
    issuer_key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  } else {
    X509_set_issuer_name(cert, name);
  }
  X509* signer = issuer_cert ? issuer_cert : cert;
  if (spec.ca) add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
  if (spec.key_ids) {
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!spec.sans.empty()) {
    std::string value;
    for (const auto& s : spec.sans) {
      if (!value.empty()) value += ",";
      value += (s.kind == SanSpec::Dns     ? "DNS:"
                : s.kind == SanSpec::Ip    ? "IP:"
                : s.kind == SanSpec::Email ? "email:"
                                           : "URI:") +
               s.value;
    }
    add_ext(cert, signer, NID_subject_alt_name, value.c_str());
  }
  EVP_PKEY* signing_key = issuer_key ? issuer_key : key;
  const EVP_MD* md = EVP_PKEY_get_id(signing_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  X509_sign(cert, signing_key, md);

  Issued out;
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  out.cert_pem = pem_of(cert);
  out.key_pem = pem_of(key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (issuer_cert) X509_free(issuer_cert);
  if (issuer_key) EVP_PKEY_free(issuer_key);
  return out;
}

}  // namespace fw::test
