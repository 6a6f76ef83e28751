#pragma once
// The SMTP tool: a connection test and one test message through a server,
// with the security the user picked ("NONE", "STARTTLS" or "SSL"). Every
// outcome is a result record with sentences; only unreadable arguments fail
// the command. The password goes to the server only as the login secret:
// over TLS (implicit, or after a required STARTTLS), or in the clear when
// the user chose "NONE" explicitly. It is never logged and never part of a
// result or a sentence.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::json {
template <class T>
struct Tag;
}

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct SMTPConfig {
  std::string host;
  uint16_t port = 0;
  std::string security;
  std::string username;
  std::string password;
  uint64_t timeout = 0;  // milliseconds
};

struct EmailConfig {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> htmlBody;
};

SMTPConfig read_json(const Json& v, json::Tag<SMTPConfig>);
EmailConfig read_json(const Json& v, json::Tag<EmailConfig>);

struct SmtpTestResult {
  bool success = false;
  std::string message;
  std::optional<std::string> details;
  std::optional<uint64_t> duration;
  std::optional<std::string> server_name;  // serverInfo, set only on success
};

struct EmailSendResult {
  bool success = false;
  std::string message;
  std::optional<std::string> message_id;
  std::optional<uint64_t> duration;
  std::optional<std::vector<std::string>> accepted;  // recipients, set only on success
};

Json to_json(const SmtpTestResult& r);
Json to_json(const EmailSendResult& r);

SmtpTestResult test_smtp_connection(const SMTPConfig& config);
EmailSendResult send_test_email(const SMTPConfig& config, const EmailConfig& email);

// Address checks of the message builder.
bool valid_email_address(std::string_view address);
struct Mailbox {
  std::optional<std::string> name;
  std::string address;
};
Result<Mailbox> parse_mailbox(std::string_view text);
// The mailboxes of a list; blank entries are skipped. The failure is
// "Invalid email address: {}" or "Failed to parse email {}: {}".
Result<std::vector<Mailbox>> parse_mailbox_list(const std::vector<std::string>& list);

// The message as sent (CRLF lines, no Bcc header).
std::string build_message(const Mailbox& from, const std::vector<Mailbox>& to, const std::vector<Mailbox>& cc,
                          std::string_view subject, std::string_view body, const std::optional<std::string>& html);

// The text line of the server's final reply that names the message: the
// first holding "Message-ID", else "id=".
std::optional<std::string> message_id_line(const std::vector<std::string>& reply_lines);

}  // namespace fw::nettools
