// The command handlers of the network and system tools: each reads its
// arguments in the order of the command table, calls the operation of its
// own file and answers the record as JSON. The operations themselves stay
// plain functions that the MCP tools call as well.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "app/regular_file.hpp"
#include "app/task.hpp"
#include "nettools/certificate.hpp"
#include "nettools/connectivity_check.hpp"
#include "nettools/device_info.hpp"
#include "nettools/folder_file_helper.hpp"
#include "nettools/hash_tools.hpp"
#include "nettools/keystore.hpp"
#include "nettools/kubectl.hpp"
#include "nettools/media_probe.hpp"
#include "nettools/network_activity.hpp"
#include "nettools/process_ports.hpp"
#include "nettools/smtp_test.hpp"
#include "nettools/tls.hpp"
#include "nettools/website_check.hpp"

namespace fw::nettools {

namespace {

// Overload resolution picks the to_json of the element type, so a new record type needs just that
// function to be listed here. Starting from Json::array() makes an empty vector come out as [] and
// not as null.
template <class T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// For elements the JSON library converts by itself, such as port numbers and strings: the ports 80
// and 443 become [80,443].
template <class T>
Json plain_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// ---- reachability ---------------------------------------------------------

Result<Json> test_tcp_connection(Call& call) {
  auto host = call.arg<std::string>("host");
  auto port = call.arg<uint16_t>("port");
  auto timeout = call.optional_arg<uint64_t>("timeout");
  auto retry = call.optional_arg<uint64_t>("retryInterval");
  // The two timings are handed on as optionals, so run_tcp_test can tell an absent value from a
  // given zero and any default is its own to choose.
  FW_TRY(TcpTestResult r, run_tcp_test(host, port, timeout, retry));
  return to_json(r);
}

Result<Json> call_ping_command(Call& call) {
  auto target = call.arg<std::string>("target");
  auto count = call.optional_arg<uint16_t>("count");
  FW_TRY(PingResult r, run_ping(target, count));
  return to_json(r);
}

Result<Json> call_dig_command(Call& call) {
  auto domain = call.arg<std::string>("domain");
  auto server = call.optional_arg<std::string>("dnsServer");
  FW_TRY(DigResult r, run_dns_lookup(domain, server));
  return to_json(r);
}

// ---- connections, traffic, ports -------------------------------------------

Result<Json> get_connections(Call&) {
  FW_TRY(auto list, list_connections());
  return list_json(list);
}

Result<Json> reverse_dns(Call& call) {
  auto addresses = call.arg<std::vector<std::string>>("addresses");
  // The lookup function already builds the JSON object, keyed by address, so there is no list to
  // convert. An address that did not resolve is simply absent from it and does not fail the
  // command.
  return reverse_dns_lookups(addresses);
}

Result<Json> get_app_traffic(Call&) {
  FW_TRY(auto list, sample_nettop());
  return list_json(list);
}

// read_network_counters has no failure to pass on: if the counters cannot be read, the answer is
// an empty array.
Result<Json> get_network_counters(Call&) { return list_json(read_network_counters()); }

Result<Json> get_all_listeners(Call&) {
  FW_TRY(auto list, collect_listeners());
  return list_json(list);
}

Result<Json> get_ports_by_pid(Call& call) {
  auto pid = call.arg<uint32_t>("pid");
  auto ports = ports_of_pid(pid);
  // The result is tested by hand, not with FW_TRY, so that the message can name the PID asked for.
  // A process that no longer exists is not a failure: ports_of_pid gives an empty list for it.
  if (!ports) return fail("Failed to get ports for PID " + std::to_string(pid) + ": " + ports.message());
  return plain_list(*ports);
}

Result<Json> get_processes_by_port(Call& call) {
  auto port = call.arg<uint16_t>("port");
  auto lines = processes_on_port(port);
  if (!lines) return fail("Failed to get processes for port " + std::to_string(port) + ": " + lines.message());
  // The elements are finished text lines such as "PID: 812 - demo", so they go out as JSON strings
  // and not as objects.
  return plain_list(*lines);
}

Result<Json> get_ports_by_process_name(Call& call) {
  auto name = call.arg<std::string>("processName");
  auto ports = ports_of_process_name(name);
  if (!ports) return fail("Failed to get ports for process '" + name + "': " + ports.message());
  return plain_list(*ports);
}

// ---- the machine ----------------------------------------------------------------

Result<Json> get_system_info(Call&) { return to_json(read_system_info()); }

Result<Json> get_system_usage(Call& call) {
  auto top = call.optional_arg<uint64_t>("top").value_or(10);
  // Keeps the number of entries asked for between 1 and 50: 0 becomes 1, 500 becomes 50, and an
  // absent value has already become 10. Clamping comes before the cast, so the cast cannot cut off
  // a large number.
  top = std::clamp<uint64_t>(top, 1, 50);
  return to_json(sample_system_usage(static_cast<size_t>(top)));
}

Result<Json> get_platform(Call&) { return Json(platform_text()); }

// ---- TLS, certificates, keys ------------------------------------------------

Result<Json> get_ssl_info(Call& call) {
  auto hostname = call.arg<std::string>("hostname");
  try {
    // Two kinds of trouble leave here differently: a failure returned by the probe keeps its own
    // text, while a thrown exception is replaced by the fixed sentence below.
    FW_TRY(SslInfo info, probe_ssl_info(hostname));
    return to_json(info);
  } catch (const std::exception&) {
    return fail("Task execution failed");
  }
}

Result<Json> decode_x509_data(Call& call) {
  auto data_type = call.arg<std::string>("dataType");
  // A pasted certificate or key may be many megabytes: read in place.
  const std::string_view value = call.text_arg("value");
  // Read before the type is looked at, so the argument is taken for all data types although just
  // the "url" branch uses it.
  auto limit = call.optional_arg<uint64_t>("timeoutSeconds").value_or(15);
  // From here on, problems travel inside the record's error field and the command itself succeeds.
  // Callers have to look at that field, not just at whether the command failed.
  if (data_type == "key") return to_json(decode_key(value));
  if (data_type == "certificate") return to_json(decode_certificate_data(value));
  if (data_type == "url") {
    // A string_view can carry a NUL, but code that takes C strings stops at the first one and
    // would see a shorter address than the one given. Such input is therefore answered before any
    // fetch starts.
    if (value.find('\0') != std::string::npos) {
      X509DecodeResult r;
      r.error = "The address holds a NUL character, which no host name may hold.";
      return to_json(r);
    }
    try {
      return to_json(fetch_url_certificate(value, limit));
    } catch (const std::exception&) {
      X509DecodeResult r;
      r.error = "Task execution failed";
      return to_json(r);
    }
  }
  X509DecodeResult r;
  // Reached for any dataType other than the three above. The comparison is exact, so "Key" ends
  // here too.
  r.error = "Invalid data type";
  return to_json(r);
}

Result<Json> decode_p12_keystore_command(Call& call) {
  auto data = call.arg<std::string>("data");
  auto password = call.optional_arg<std::string>("password");
  // The password stays optional, which keeps "none given" apart from an empty password.
  return to_json(decode_p12_keystore(data, password));
}

// ---- HTTP -----------------------------------------------------------------------

Result<Json> fetch_website_with_ssl_bypass(Call& call) {
  auto url = call.arg<std::string>("url");
  FW_TRY(WebsiteCheckResult r, check_website(url));
  return to_json(r);
}

Result<Json> media_probe_command(Call& call) {
  auto url = call.arg<std::string>("url");
  auto method = call.arg<std::string>("method");
  auto range = call.optional_arg<std::string>("range");
  // This fails for a bad URL, an unsupported method or an exchange that broke down. An HTTP error
  // status is a normal answer, told by ok and status in the record.
  FW_TRY(MediaProbeResult r, media_probe(url, method, range));
  return to_json(r);
}

// ---- SMTP -------------------------------------------------------------------------

Result<Json> test_smtp_connection_command(Call& call) {
  auto config = call.arg<SMTPConfig>("config");
  return to_json(test_smtp_connection(config));
}

Result<Json> send_test_email_command(Call& call) {
  auto smtp = call.arg<SMTPConfig>("smtpConfig");
  auto email = call.arg<EmailConfig>("emailConfig");
  return to_json(send_test_email(smtp, email));
}

// ---- hashes ------------------------------------------------------------------------

Result<Json> hash_text(Call& call) {
  auto text = call.arg<std::string>("text");
  auto algorithms = call.arg<std::vector<HashAlgorithm>>("algorithms");
  auto key = call.optional_arg<std::string>("hmacKey");
  return list_json(hash_text_digests(text, algorithms, key));
}

Result<Json> hash_file(Call& call) {
  auto path = call.arg<std::string>("path");
  auto algorithms = call.arg<std::vector<HashAlgorithm>>("algorithms");
  auto key = call.optional_arg<std::string>("hmacKey");
  // Must come before the file is opened for hashing: reading a pipe can block without end, and a
  // device such as /dev/zero never reaches its end.
  FW_TRY_STATUS(require_regular_file(path));
  try {
    // A failure that hashing returns is passed on by FW_TRY, so it does not get the "Hashing
    // failed: " prefix, which is kept for exceptions.
    FW_TRY(HashReport report, hash_file_contents(path, algorithms, key));
    return to_json(report);
  } catch (...) {
    // fault_text is called inside the handler, while the exception is still the current one.
    return fail("Hashing failed: " + fault_text("a file hash:"));
  }
}

// ---- kubectl and files --------------------------------------------------------------

Result<Json> kubectl_info_command(Call&) {
  auto info = kubectl_info();
  // Having no kubectl information is an answer, not a failure: the command succeeds with JSON
  // null.
  return info ? to_json(*info) : Json(nullptr);
}

Result<Json> kubectl_dry_run_command(Call& call) {
  auto yaml = call.arg<std::string>("yaml");
  FW_TRY(KubectlResult r, kubectl_dry_run(yaml));
  return to_json(r);
}

Result<Json> check_file_exists(Call& call) {
  auto path = call.arg<std::string>("filePath");
  // A missing file is the answer false; a failure means that the check itself could not be made.
  FW_TRY(bool exists, check_file_exists_at(path));
  return Json(exists);
}

// Ties each public command name to its handler; the handlers have internal linkage, so this table
// is how other files reach them. The entries stand in alphabetical order of name. Names and
// functions can differ: "media_probe" runs media_probe_command, since the plain name already
// belongs to the operation. A new handler does nothing until it has a row here.
constexpr CommandSpec kCommands[] = {
    {"call_dig_command", CommandKind::Async, call_dig_command},
    {"call_ping_command", CommandKind::Async, call_ping_command},
    {"check_file_exists", CommandKind::Async, check_file_exists},
    {"decode_p12_keystore", CommandKind::Sync, decode_p12_keystore_command},
    {"decode_x509_data", CommandKind::Async, decode_x509_data},
    {"fetch_website_with_ssl_bypass", CommandKind::Async, fetch_website_with_ssl_bypass},
    {"get_all_listeners", CommandKind::Sync, get_all_listeners},
    {"get_app_traffic", CommandKind::Async, get_app_traffic},
    {"get_connections", CommandKind::Async, get_connections},
    {"get_network_counters", CommandKind::Sync, get_network_counters},
    {"get_platform", CommandKind::Async, get_platform},
    {"get_ports_by_pid", CommandKind::Sync, get_ports_by_pid},
    {"get_ports_by_process_name", CommandKind::Sync, get_ports_by_process_name},
    {"get_processes_by_port", CommandKind::Sync, get_processes_by_port},
    {"get_ssl_info", CommandKind::Async, get_ssl_info},
    {"get_system_info", CommandKind::Sync, get_system_info},
    {"get_system_usage", CommandKind::Async, get_system_usage},
    {"hash_file", CommandKind::Async, hash_file},
    {"hash_text", CommandKind::Sync, hash_text},
    {"kubectl_dry_run", CommandKind::Async, kubectl_dry_run_command},
    {"kubectl_info", CommandKind::Async, kubectl_info_command},
    {"media_probe", CommandKind::Async, media_probe_command},
    {"reverse_dns", CommandKind::Async, reverse_dns},
    {"send_test_email", CommandKind::Async, send_test_email_command},
    {"test_smtp_connection", CommandKind::Async, test_smtp_connection_command},
    {"test_tcp_connection", CommandKind::Async, test_tcp_connection},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::nettools
