/*
 * Declares the arguments of the disk, generator, hashing and network tools as structs that carry
 * values and do no work. In each one, fields() lists entries that join a JSON name to a member,
 * and the wrapper called for an entry has to suit that member: required for a plain one, optional
 * for a std::optional, defaulted for one with an initial value. Such limits as the help texts give
 * are narrower than what the integer types can hold, and nothing here enforces them.
 */
#pragma once
// Argument records of the system tools, the generators and `hash_file`.
// (The text decoders' records are in helper_args.hpp.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/params/enums.hpp"
#include "mcp/params/record.hpp"

namespace fw::mcp {

namespace system_args {
using OptUsize = params::value::Nullable<params::value::Usize>;
using OptU64 = params::value::Nullable<params::value::U64>;
// Shared by the password and passphrase records so that both state the same limit. It is text
// only: changing the 20 here does not change what a count member can hold.
inline constexpr std::string_view kCountText = "How many to make, default 1, at most 20.";
}  // namespace system_args

// `disk_usage_summary`.
struct DiskUsageArgs {
  std::optional<std::string> path;
  std::optional<std::string> folder;
  std::optional<uint64_t> top;

  static constexpr std::string_view kName = "DiskUsageArgs";
  static auto fields() {
    using namespace params;
    // Inside this function optional means params::optional, brought in by the using directive,
    // while the members spell out std::optional. A using directive for std here would make the
    // name ambiguous.
    return std::tuple{
        optional<OptStr>("path", &DiskUsageArgs::path,
                         "A folder scanned in Disk Usage before. Omit for the scan open there now."),
        optional<OptStr>("folder", &DiskUsageArgs::folder,
                         "A folder inside the scan to look into. Default: the scanned folder itself."),
        optional<system_args::OptUsize>("top", &DiskUsageArgs::top,
                                        "How many of the largest items to list, default 25, at most 200."),
    };
  }
};

// `disk_usage_scan`.
struct DiskScanArgs {
  std::string path;
  // The false stands here and again as the default in fields(); change both together, or a record
  // made in C++ and one filled from JSON would start out different.
  bool full = false;
  // By the help text this bounds the wait for an answer, not the scan: with 50, a scan that needs
  // 120 seconds is still running when the answer comes, and a second call with the same path waits
  // on.
  std::optional<uint64_t> wait_seconds;

  static constexpr std::string_view kName = "DiskScanArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &DiskScanArgs::path,
                      "The folder to scan, e.g. \"/\" for the whole disk or \"/Users/me\". Only that disk is walked."),
        defaulted<Bool>("full", &DiskScanArgs::full, false,
                        "Walk everything again. Default: update the last scan, re-reading only folders that changed "
                        "(much faster)."),
        optional<system_args::OptU64>(
            "wait_seconds", &DiskScanArgs::wait_seconds,
            "How long to wait for it to finish before answering, default 50, at most 600. A scan still\n"
            "running keeps going: call again with the same path to keep waiting (it does not restart)."),
    };
  }
};

// `generate_password`.
struct PasswordArgs {
  // Gives the starting values that the counts below may override. With preset "pin" and digits 8,
  // the 6 digits named in the help text give way to 8.
  std::optional<std::string> preset;
  // The four counts are optional so that 0 can be told from not given: symbols 0 asks for no
  // symbols, while an omitted symbols leaves the preset's number.
  std::optional<uint64_t> lowercase;
  std::optional<uint64_t> uppercase;
  std::optional<uint64_t> digits;
  std::optional<uint64_t> symbols;
  std::optional<std::string> symbol_set;
  std::optional<bool> avoid_look_alikes;
  std::optional<uint64_t> count;

  static constexpr std::string_view kName = "PasswordArgs";
  static auto fields() {
    using namespace params;
    // Order matters to the wording: the preset's text speaks of the counts below it, so those
    // entries have to follow it.
    return std::tuple{
        optional<OptStr>(
            "preset", &PasswordArgs::preset,
            "Ready-made settings: strong (16, default), long (24), read-aloud (16, no symbols or "
            "look-alikes),\napi-key (32 lowercase and digits), wifi (20), pin (6 digits). The counts below "
            "override it."),
        optional<system_args::OptUsize>("lowercase", &PasswordArgs::lowercase),
        optional<system_args::OptUsize>("uppercase", &PasswordArgs::uppercase),
        optional<system_args::OptUsize>("digits", &PasswordArgs::digits),
        optional<system_args::OptUsize>("symbols", &PasswordArgs::symbols),
        optional<OptStr>("symbol_set", &PasswordArgs::symbol_set, "Symbols to choose from, default !@#$%^&*."),
        optional<OptBool>("avoid_look_alikes", &PasswordArgs::avoid_look_alikes, "Leave out 0 O 1 l I | ` ' \"."),
        optional<system_args::OptUsize>("count", &PasswordArgs::count, system_args::kCountText),
    };
  }
};

// `generate_passphrase`.
struct PassphraseArgs {
  std::optional<std::string> preset;
  std::optional<uint64_t> words;
  // An empty string is a real choice, words with nothing between them; only nullopt means that no
  // separator was given.
  std::optional<std::string> separator;
  std::optional<vault::Capitals> capitals;
  // Digits and symbols share this type, so a place added for one is offered for the other too, and
  // both help texts list the choices by hand.
  std::optional<vault::Place> number;
  std::optional<vault::Place> symbol;
  std::optional<std::string> symbol_set;
  std::optional<uint64_t> count;

  static constexpr std::string_view kName = "PassphraseArgs";
  static auto fields() {
    using namespace params;
    using OptCapitals = value::Nullable<value::Ref<CapitalsChoice>>;
    using OptPlace = value::Nullable<value::Ref<PlaceChoice>>;
    return std::tuple{
        optional<OptStr>("preset", &PassphraseArgs::preset,
                         "Ready-made settings: easy (4 words), strong (5, default), master (6, spaces, no extras),\n"
                         "strict (4, capital, digit and symbol in each word). The fields below override it."),
        optional<system_args::OptUsize>("words", &PassphraseArgs::words, "3 to 10."),
        optional<OptStr>("separator", &PassphraseArgs::separator, "Between words, e.g. \"-\", \".\", \" \" or \"\"."),
        optional<OptCapitals>("capitals", &PassphraseArgs::capitals,
                              "none, first (first letter of each word) or random (one random letter of each word)."),
        optional<OptPlace>("number", &PassphraseArgs::number, "A digit in each word: none, end or anywhere."),
        optional<OptPlace>("symbol", &PassphraseArgs::symbol, "A symbol in each word: none, end or anywhere."),
        optional<OptStr>("symbol_set", &PassphraseArgs::symbol_set),
        optional<system_args::OptUsize>("count", &PassphraseArgs::count, system_args::kCountText),
    };
  }
};

// `hash_file`.
struct HashArgs {
  std::string path;
  // Three states fit here: nullopt, an empty list and a list with items. The help text gives
  // sha256 as the default, so code reading this has to treat the empty list as a case of its own.
  std::optional<std::vector<nettools::HashAlgorithm>> algorithms;

  static constexpr std::string_view kName = "HashArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &HashArgs::path, "Absolute path to a file inside a shared folder."),
        optional<value::Nullable<value::List<value::Ref<HashAlgorithmChoice>>>>(
            "algorithms", &HashArgs::algorithms, "Any of md5, sha1, sha256, sha384, sha512, crc32. Default sha256."),
    };
  }
};

// `dns_lookup`.
struct DnsArgs {
  std::string domain;
  std::optional<std::string> server;

  static constexpr std::string_view kName = "DnsArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("domain", &DnsArgs::domain, "Domain name to resolve."),
        optional<OptStr>("server", &DnsArgs::server, "DNS server IP, e.g. 1.1.1.1. Default: the system resolver."),
    };
  }
};

// `tcp_check`.
struct TcpArgs {
  std::string host;
  // Sixteen bits cover 0 to 65535. The initial 0 only keeps a fresh record from holding an
  // indeterminate value, as the entry is required.
  uint16_t port = 0;

  static constexpr std::string_view kName = "TcpArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{required<Str>("host", &TcpArgs::host), required<value::U16>("port", &TcpArgs::port)};
  }
};

// `tls_certificate`.
struct HostArg {
  // Host and port stay together in one string, so "example.com:8443" arrives whole and has to be
  // split by the code that uses it.
  std::string host;

  static constexpr std::string_view kName = "HostArg";
  static auto fields() {
    return std::tuple{params::required<params::Str>(
        "host", &HostArg::host, "Host name, optionally with :port, e.g. example.com or example.com:8443.")};
  }
};

// `listening_ports`.
struct ListenArgs {
  std::optional<uint16_t> port;
  std::optional<std::string> process;

  static constexpr std::string_view kName = "ListenArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        optional<value::Nullable<value::U16>>("port", &ListenArgs::port,
                                              "Only this port, e.g. 3000: \"what is using port 3000\"."),
        optional<OptStr>("process", &ListenArgs::process, "Only processes whose name contains this, any case."),
    };
  }
};

// `network_traffic`.
struct TrafficArgs {
  // The gap between two readings, so by the help text a call takes at least this long; a longer
  // gap averages the rates over more time.
  std::optional<uint64_t> seconds;
  std::optional<uint64_t> top;

  static constexpr std::string_view kName = "TrafficArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        optional<system_args::OptU64>("seconds", &TrafficArgs::seconds,
                                      "Seconds between the two readings that give the rates, default 2, at most 10."),
        optional<system_args::OptUsize>("top", &TrafficArgs::top,
                                        "How many apps to list, busiest first, default 15, at most 100."),
    };
  }
};

// `network_connections`.
struct ConnectionsArgs {
  bool resolve_names = false;
  // Nullopt is a filter too: by the help text it leaves out Listen, so listening sockets show only
  // when that state is named.
  std::optional<std::string> state;
  std::optional<std::string> app;
  std::optional<uint64_t> limit;

  static constexpr std::string_view kName = "ConnectionsArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        defaulted<Bool>("resolve_names", &ConnectionsArgs::resolve_names, false,
                        "Look up a host name for each remote address (reverse DNS, at most 200 addresses)."),
        optional<OptStr>("state", &ConnectionsArgs::state,
                         "Only connections in this state, e.g. Established or Listen. Default: all but Listen."),
        optional<OptStr>("app", &ConnectionsArgs::app, "Only this app (process name contains it, any case)."),
        optional<system_args::OptUsize>("limit", &ConnectionsArgs::limit, "At most 1000, default 300."),
    };
  }
};

// `http_headers`.
struct UrlArg {
  // The type takes any text; that it must be an http or https URL is said only in the help text.
  std::string url;

  static constexpr std::string_view kName = "UrlArg";
  static auto fields() {
    return std::tuple{
        params::required<params::Str>("url", &UrlArg::url, "An http or https URL, e.g. https://example.com/login.")};
  }
};

}  // namespace fw::mcp
