// Terminal requests and the window's text cipher leave no copy of a secret
// value in the back end's memory: after the answer went out, the value is
// nowhere in the heap, the thread stacks or the allocator's arenas. The
// window's side is a stand-in that hands out the value once; the client
// reads the answer into a buffer it clears.
#include "base/secret_memory.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "app/json_reader.hpp"
#include "app/paths.hpp"
#include "support/memory_scan.hpp"
#include "support/test_support.hpp"
#include "vault/app_key.hpp"
#include "vault/cli_request.hpp"
#include "vault/helper_files.hpp"
#include "vault/secret_helper.hpp"
#include "vault/window_link.hpp"

namespace fw::vault {
namespace {

using Json = nlohmann::ordered_json;

// Answers every operation with the secret, approves everything, keeps
// nothing. Its answers arrive as the window's do: JSON text (here on
// secret pages), parsed into the document handed on.
class OneValueWindow : public WindowExchanges {
 public:
  explicit OneValueWindow(const test::MaskedSecret& secret) : secret_(secret) {}
  Result<Json> call_window_op(App&, std::string_view op, const Json&, std::chrono::seconds) override {
    SecretString text;
    text.reserve(512);
    std::string value = secret_.reveal();
    if (op == "terminal_render") {
      for (std::string_view piece :
           {std::string_view(R"({"text":")"), std::string_view(value), std::string_view(R"(",)")})
        text += piece;
    } else {
      for (std::string_view piece :
           {std::string_view(R"({"env":[["DB_PASSWORD",")"), std::string_view(value),
            std::string_view(R"("]],"mask":[")"), std::string_view(value), std::string_view(R"("],)")})
        text += piece;
    }
    wipe(value);
    text += R"("paths":["/db"]})";
    auto answer = json::parse(std::string_view(text.data(), text.size()));
    if (!answer) return fail(answer.message());
    return std::move(answer->value);
  }
  Status request_approval(App&, const ApprovalRequest&) override { return {}; }
  Result<std::string> request_password(App&, const std::string&, const std::optional<std::string>&, const std::string&,
                                       const std::string&) override {
    return fail("No prompts here.");
  }
  void log_activity(App&, const TerminalLogEntry&) override {}
  std::string redact_for_log(std::string_view text) override { return std::string(text); }

 private:
  const test::MaskedSecret& secret_;
};

// Sends one request and reads the whole answer into a fixed buffer;
// answers whether the secret was in it, then clears the buffer. The
// request is written in secret pages, as the body may hold the value.
bool answer_carries(uint16_t port, const std::string& token, std::string_view body, const test::MaskedSecret& secret) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string port_text = std::to_string(port), length = std::to_string(body.size());
  SecretString request;
  request.reserve(body.size() + 512);
  for (std::string_view piece : {std::string_view("POST /v1 HTTP/1.1\r\nHost: 127.0.0.1:"), std::string_view(port_text),
                                 std::string_view("\r\nAuthorization: Bearer "), std::string_view(token),
                                 std::string_view("\r\nContent-Length: "), std::string_view(length),
                                 std::string_view("\r\nConnection: close\r\n\r\n"), body})
    request += piece;
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  static std::array<char, 1 << 16> buffer;
  size_t used = 0;
  while (used < buffer.size()) {
    ssize_t n = ::recv(fd, buffer.data() + used, buffer.size() - used, 0);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  const bool carried = secret.occurs_in(std::string_view(buffer.data(), used));
  wipe_bytes(buffer.data(), buffer.size());
  return carried;
}

TEST(SecretMemory, TheSearchFindsALiveCopyAndNotAWipedOne) {
  test::MaskedSecret secret;
  EXPECT_FALSE(secret.in_process_memory());
  std::string copy = secret.reveal();
  EXPECT_TRUE(secret.in_process_memory());
  wipe(copy);
  EXPECT_FALSE(secret.in_process_memory());
  // A copy freed as it was, which the allocator has partly written over.
  auto* freed = new std::string(secret.reveal());
  delete freed;
  EXPECT_TRUE(secret.in_process_memory());
  SecretString held;
  held.reserve(64);
  held = secret.reveal();
  EXPECT_TRUE(secret.in_process_memory());
}

// A mapping larger than the search's block is read only where its pages are
// in memory; a copy on the one touched page, wherever that page falls among
// the untouched ones, is still found.
TEST(SecretMemory, TheSearchFindsACopyOnATouchedPageOfALargeReservation) {
  test::MaskedSecret secret;
  const size_t page = static_cast<size_t>(::getpagesize());
  const size_t block_pages = (size_t{1} << 30) / page;
  const size_t size = 3 * (size_t{1} << 30);
  struct Case {
    size_t page;
    size_t offset;
  };
  const Case cases[] = {
      {0, 0},                    // the first page of the mapping
      {1, 100},                  // right after it
      {7, 0},                    // the last of the first eight
      {8, 0},                    // the first of the next eight
      {13, page - 20},           // across into the next page, which is also touched
      {block_pages - 1, 0},      // the last page of a block
      {block_pages + 5, 0},      // in the second block
      {2 * block_pages + 3, 0},  // in the last block
  };
  for (const Case& c : cases) {
    void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char* at = static_cast<char*>(area) + c.page * page + c.offset;
    std::string copy = secret.reveal();
    std::memcpy(at, copy.data(), copy.size());
    wipe(copy);
    EXPECT_TRUE(secret.in_process_memory()) << "page " << c.page << ", offset " << c.offset;
    wipe_bytes(at, test::MaskedSecret::kLength);
    // The copy found was that one.
    EXPECT_FALSE(secret.in_process_memory()) << "page " << c.page << ", offset " << c.offset;
    ::munmap(area, size);
  }
}

TEST(SecretMemory, TerminalSetGetAndRunLeaveNoCopyBehind) {
  test::MaskedSecret secret;
  set_window_exchanges(std::make_shared<OneValueWindow>(secret));
  ASSERT_TRUE(set_terminal_access(fw::test::headless_app(), true));
  const Info info = *read_helper_file(*paths::data_dir());
  struct Case {
    const char* what;
    std::string body;
  };
  {
    // The value a `set --stdin` sends, in secret pages like the request.
    SecretString body;
    body.reserve(256);
    std::string value = secret.reveal();
    for (std::string_view piece :
         {std::string_view(R"({"cmd":"set","path":"/db","field":"password","value":")"), std::string_view(value),
          std::string_view(R"(","program":"fennowick","command_line":"x","cwd":"/"})")})
      body += piece;
    wipe(value);
    EXPECT_TRUE(answer_carries(info.port, info.token, std::string_view(body.data(), body.size()), secret));
  }
  EXPECT_FALSE(secret.in_process_memory()) << "set";
  const Case cases[] = {
      {"get", R"({"cmd":"get","text":"{{secret:/db#password}}","program":"fennowick","command_line":"x","cwd":"/"})"},
      {"inject", R"({"cmd":"inject","text":"password={{secret:/db#password}}","program":"x","cwd":"/"})"},
      {"run", R"({"cmd":"env","pairs":["DB_PASSWORD={{secret:/db#password}}"],"program":"psql","cwd":"/"})"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(answer_carries(info.port, info.token, c.body, secret)) << c.what;
    EXPECT_FALSE(secret.in_process_memory()) << c.what;
  }
  // The terminal client's side: once the caller wiped the answer it was
  // handed, none of the buffers it was read through holds the value.
  for (const auto& c : cases) {
    auto answer = secret_cli_request(Json::parse(c.body), "x");
    ASSERT_TRUE(answer) << c.what << ": " << answer.message();
    EXPECT_TRUE(secret.in_process_memory()) << c.what;
    json::wipe_strings(*answer);
    answer = fail("done");
    EXPECT_FALSE(secret.in_process_memory()) << c.what << " (terminal client)";
  }
  EXPECT_TRUE(set_terminal_access(fw::test::headless_app(), false));
  set_window_exchanges(nullptr);
}

}  // namespace
}  // namespace fw::vault

namespace fw::vault {
namespace {

// The window keeps its environments and vault items encrypted: the
// plaintext JSON of a record goes through `encrypt_text` and comes back from
// `decrypt_text`, and neither leaves a copy behind. The record is as large
// as an environment's, so a copy left in a freed block is not soon reused.
TEST(SecretMemory, TheTextCipherLeavesNoCopyBehind) {
  App& app = fw::test::headless_app();
  const std::string key = new_encryption_key();
  const std::string filler(2000, 'v');
  // The record's text, {"variables":"vvv…","token":"<value>"}, in secret
  // pages, with its quotes escaped as in the arguments' JSON (`quoted`).
  auto record = [&](const test::MaskedSecret& secret, bool quoted) {
    SecretString text;
    text.reserve(filler.size() + 256);
    const std::string_view q = quoted ? R"(\")" : R"(")";
    std::string value = secret.reveal();
    for (std::string_view piece : {std::string_view("{"), q, std::string_view("variables"), q, std::string_view(":"), q,
                                   std::string_view(filler), q, std::string_view(","), q, std::string_view("token"), q,
                                   std::string_view(":"), q, std::string_view(value), q, std::string_view("}")})
      text += piece;
    wipe(value);
    return text;
  };

  test::MaskedSecret sent;
  {
    SecretString args;
    args.reserve(filler.size() + 512);
    args += R"({"plaintext":")";
    {
      SecretString text = record(sent, true);
      args += std::string_view(text.data(), text.size());
    }
    args += R"(","keyBase64":")";
    args += key;
    args += R"("})";
    std::string text(args.data(), args.size());
    auto out = fw::test::invoke(app, "encrypt_text", text);
    wipe(text);
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value["success"], true) << out.value.dump();
  }
  EXPECT_FALSE(sent.in_process_memory()) << "encrypt_text";

  test::MaskedSecret stored;
  Json args;
  {
    SecretString text = record(stored, false);
    EncryptResult sealed = encrypt_with_key(std::string_view(text.data(), text.size()), key);
    ASSERT_TRUE(sealed.success && sealed.data);
    args["encryptedData"] = Json{{"ciphertext", sealed.data->ciphertext}, {"nonce", sealed.data->nonce}};
  }
  args["keyBase64"] = key;
  ASSERT_FALSE(stored.in_process_memory());
  auto out = fw::test::invoke(app, "decrypt_text", args.dump());
  ASSERT_TRUE(out.ok) << out.value.dump();
  ASSERT_TRUE(out.value["plaintext"].is_string());
  EXPECT_TRUE(stored.occurs_in(out.value["plaintext"].get_ref<const std::string&>()));
  json::wipe_strings(out.value);
  EXPECT_FALSE(stored.in_process_memory()) << "decrypt_text";
}

}  // namespace
}  // namespace fw::vault
