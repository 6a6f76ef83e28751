// libFuzzer target over what the single sign-on reads from outside: the
// token files of the AWS command-line tool's cache, and the portal's
// answers (an account list, a role list, role credentials, an error). The
// first byte picks which; the portal here only hands the input back.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "http/http_client.hpp"
#include "s3/sso_cache.hpp"

namespace {
std::string answer_body;
int answer_status = 200;
}  // namespace

namespace fw::http {

Result<Client> Client::create(ClientSettings, std::string_view) { return Client(nullptr); }

Result<BufferedResponse> fetch(const Client&, const Request&, uint64_t, std::string_view, std::string_view,
                               const std::atomic<bool>*) {
  BufferedResponse r;
  r.head.status = answer_status;
  r.body = answer_body;
  return r;
}

// Not reached here: no test portal is named in the environment.
Result<std::shared_ptr<const TrustedRoots>> parse_trusted_roots(std::string_view) { std::abort(); }

}  // namespace fw::http

// The storage service's lower-casing, which would bring the whole service
// along: ASCII forms are enough for the order here.
namespace fw::s3 {

std::string lower_unicode(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace fw::s3

// The command handlers are not called here.
namespace fw {
std::string Call::invalid(std::string_view, std::string_view) const { std::abort(); }
std::string Call::missing_key(std::string_view) const { std::abort(); }
const Json* Call::lookup(std::string_view) { std::abort(); }
}  // namespace fw

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s3 = fw::s3;
  if (size < 1) return 0;
  answer_body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  answer_status = 200;
  const s3::SsoToken token{"token", "eu-west-1"};
  switch (data[0] % 6) {
    case 0: {
      int fd = memfd_create("fuzz", MFD_CLOEXEC);
      if (fd < 0) return 0;
      for (size_t done = 0; done < answer_body.size();) {
        ssize_t w = write(fd, answer_body.data() + done, answer_body.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      (void)s3::read_sso_token_file(path, std::nullopt);
      close(fd);
      break;
    }
    case 1:
      (void)s3::sso_list_accounts(token);
      break;
    case 2:
      (void)s3::sso_list_account_roles(token, "123456789012");
      break;
    case 3:
      (void)s3::sso_get_role_credentials(token, "123456789012", "Admin");
      break;
    case 4:
      answer_status = 400 + data[0] % 104;
      (void)s3::sso_list_accounts(token);
      break;
    case 5:
      (void)s3::normalize_expires_at(answer_body);
      break;
  }
  return 0;
}
