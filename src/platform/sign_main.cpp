// The release tool for updates: makes the signing key, prints the public key
// that goes into webui/app.config.json (plugins.updater.pubkey), and signs
// update archives for the manifest's `signature` field.
//
//   fennowick-sign-update keygen KEY.pem      a new Ed25519 key (mode 0600);
//                                             prints the public key
//   fennowick-sign-update pubkey KEY.pem      prints the public key
//   fennowick-sign-update sign KEY.pem FILE [COMMENT]
//                                             prints the signature
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/updater/minisign.hpp"

namespace {

int usage() {
  std::cerr << "usage: fennowick-sign-update keygen KEY.pem | pubkey KEY.pem | sign KEY.pem FILE [COMMENT]\n";
  return 2;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string verb = argv[1], key_path = argv[2];
  std::string pem;
  if (verb == "keygen") {
    auto key = fw::updater::generate_private_key();
    if (!key) return std::cerr << key.message() << "\n", 1;
    int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::cerr << "cannot create " << key_path << " (it must not exist yet)\n", 1;
    bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size());
    ::close(fd);
    if (!ok) return std::cerr << "cannot write " << key_path << "\n", 1;
    pem = *key;
  } else if (!read_file(key_path, pem)) {
    return std::cerr << "cannot read " << key_path << "\n", 1;
  }
  if (verb == "keygen" || verb == "pubkey") {
    auto pub = fw::updater::public_key_file_for(pem);
    if (!pub) return std::cerr << pub.message() << "\n", 1;
    std::cout << *pub << "\n";
    return 0;
  }
  if (verb == "sign" && argc >= 4) {
    std::string data;
    if (!read_file(argv[3], data)) return std::cerr << "cannot read " << argv[3] << "\n", 1;
    std::string file = std::string(argv[3]);
    std::string comment = argc >= 5 ? argv[4]
                                    : "timestamp:" + std::to_string(std::time(nullptr)) +
                                          "\tfile:" + file.substr(file.find_last_of('/') + 1);
    auto sig = fw::updater::sign(pem, data, comment);
    if (!sig) return std::cerr << sig.message() << "\n", 1;
    std::cout << *sig << "\n";
    return 0;
  }
  return usage();
}
