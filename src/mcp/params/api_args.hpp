/*
 * Declares which arguments the API Client tools accept and how they are described to callers. Each
 * record pairs plain members, which carry the values, with a static fields() tuple, which ties a
 * JSON name to a member and marks it as required, optional or defaulted. The two halves are kept
 * in step by hand: a new member needs its own entry in the tuple. Request files are addressed by
 * path relative to the Requests folder, environments by name, and a separate `request` argument
 * picks one request out of a file that holds several.
 */
#pragma once
// Argument records of the API Client tools. The window runs these tools: each
// record travels as the `args` of the window call (window_form), and the
// window applies the defaults and limits the descriptions promise.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/params/record.hpp"

namespace fw::mcp {

// One header of a request: an object with `name` and `value`, or the array
// of the two.
struct ApiHeader {
  // Both parts are declared as required, so a name on its own does not make a header.
  std::string name;
  // Secrets are meant to appear here only as placeholders such as {{token}}, so that the argument
  // text does not contain them.
  std::string value;

  // Written out by hand, so renaming the struct does not change it.
  static constexpr std::string_view kName = "ApiHeader";
  // Returns descriptors built from member pointers, not values, so it needs no instance. As a
  // function body it sees the complete class, which lets it name the members freely.
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("name", &ApiHeader::name),
        required<Str>("value", &ApiHeader::value, "Use {{variables}} for anything secret, e.g. \"Bearer {{token}}\"."),
    };
  }
};

using OptHeaders = params::value::Nullable<params::value::List<params::value::Ref<params::NestedRecord<ApiHeader>>>>;

// `api_list_requests`.
struct ApiFolderArg {
  // Without a value the listing covers every request; a value such as "users/admin" narrows it to
  // that folder.
  std::optional<std::string> folder;

  static constexpr std::string_view kName = "ApiFolderArg";
  static auto fields() {
    return std::tuple{params::optional_null_default<params::OptStr>(
        "folder", &ApiFolderArg::folder, "A folder inside the Requests folder, e.g. \"users/admin\". Omit for all.")};
  }
};

// `api_read_request` and `api_delete_request`.
struct ApiPathArg {
  // Reading and deleting share this record, so a change to the name or the description affects
  // both tools.
  std::string path;

  static constexpr std::string_view kName = "ApiPathArg";
  static auto fields() {
    return std::tuple{params::required<params::Str>("path", &ApiPathArg::path,
                                                    "A request file, relative to the Requests folder, as "
                                                    "api_list_requests gives it, e.g. \"users/List users.http\".")};
  }
};

// `api_create_request`.
struct ApiCreateArgs {
  // The only required argument: a call with just a path is complete, and the method then defaults
  // to GET and the name to the file name.
  std::string path;
  // Takes precedence over the fields below: when both `text` and `url` are given, `url` is
  // ignored. The record carries both, and the choice is made in the window.
  std::optional<std::string> text;
  std::optional<std::string> name;
  std::optional<std::string> method;
  std::optional<std::string> url;
  // A list and not a map, so the order is kept and a header name may appear twice.
  std::optional<std::vector<ApiHeader>> headers;
  std::optional<std::string> body;

  static constexpr std::string_view kName = "ApiCreateArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &ApiCreateArgs::path,
                      "Where to save it, relative to the Requests folder; \".http\" is added if missing. Folders are "
                      "created.\nTaken names get \" 2\", \" 3\"\u2026 added."),
        optional_null_default<OptStr>(
            "text", &ApiCreateArgs::text,
            "Raw .http text (JetBrains HTTP Client format) for anything the fields don't cover: several\nrequests "
            "separated by ###, @variables, # @directives, scripts. When given, the fields below are ignored."),
        optional_null_default<OptStr>("name", &ApiCreateArgs::name,
                                      "The request's name (# @name). Default: the file name."),
        optional_null_default<OptStr>("method", &ApiCreateArgs::method,
                                      "GET, POST, PUT, PATCH, DELETE, HEAD or OPTIONS. Default GET."),
        optional_null_default<OptStr>("url", &ApiCreateArgs::url,
                                      "May use {{variables}} from the environment, e.g. {{baseUrl}}/users."),
        optional_null_default<OptHeaders>("headers", &ApiCreateArgs::headers),
        optional_null_default<OptStr>("body", &ApiCreateArgs::body),
    };
  }
};

// `api_update_request`.
struct ApiUpdateArgs {
  std::string path;
  // Text even when it holds an index: "0" is the first request in the file and "1" the second.
  std::optional<std::string> request;
  // The default stands here and again in fields(); the two must stay equal.
  bool add = false;
  // From here on the members are optional so that an argument left out can be told from an empty
  // one: no `body` and an empty `body` are different states.
  std::optional<std::string> name;
  std::optional<std::string> method;
  std::optional<std::string> url;
  // The new list replaces the old one as a whole. If a request has Accept and X-Id and only Accept
  // is passed, X-Id is gone, so changing one header means sending them all.
  std::optional<std::vector<ApiHeader>> headers;
  std::optional<std::string> body;
  // Runs on the response, while `pre_script` runs before the request. Creating a request has no
  // such fields; there, scripts go in through the raw `text`.
  std::optional<std::string> script;
  std::optional<std::string> pre_script;

  static constexpr std::string_view kName = "ApiUpdateArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &ApiUpdateArgs::path),
        optional_null_default<OptStr>("request", &ApiUpdateArgs::request,
                                      "Which request in the file: its name or its 0-based index. Default the first."),
        defaulted<Bool>("add", &ApiUpdateArgs::add, false,
                        "Add a new request at the end of the file instead of changing one."),
        optional_null_default<OptStr>("name", &ApiUpdateArgs::name),
        optional_null_default<OptStr>("method", &ApiUpdateArgs::method),
        optional_null_default<OptStr>("url", &ApiUpdateArgs::url),
        optional_null_default<OptHeaders>("headers", &ApiUpdateArgs::headers, "Replaces all the request's headers."),
        optional_null_default<OptStr>("body", &ApiUpdateArgs::body),
        optional_null_default<OptStr>("script", &ApiUpdateArgs::script,
                                      "The response handler JavaScript (JetBrains `> {% %}`: client.test, "
                                      "client.assert, client.global.set, response.body)."),
        optional_null_default<OptStr>("pre_script", &ApiUpdateArgs::pre_script,
                                      "The pre-request JavaScript (JetBrains `< {% %}`: request.variables.set, crypto, "
                                      "$random)."),
    };
  }
};

// `api_import_curl`.
struct ApiCurlArgs {
  // The command itself holds the method, URL, headers and body, so the record has no separate
  // fields for them.
  std::string curl;
  std::string path;

  static constexpr std::string_view kName = "ApiCurlArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("curl", &ApiCurlArgs::curl,
                      "A curl command. Credentials in it must be {{variables}} (see api_ask_secret)."),
        required<Str>("path", &ApiCurlArgs::path, "Where to save it, relative to the Requests folder."),
    };
  }
};

// `api_move_request`.
struct ApiMoveArgs {
  std::string from;
  // The full new path, not just a target folder: moving "users/List.http" into "admin" takes
  // "admin/List.http".
  std::string to;

  static constexpr std::string_view kName = "ApiMoveArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("from", &ApiMoveArgs::from, "A request file or a folder, relative to the Requests folder."),
        required<Str>("to", &ApiMoveArgs::to, "Its new path (rename and/or move)."),
    };
  }
};

// `api_create_environment`.
struct ApiEnvCreateArgs {
  std::string name;
  // Only the name of the source environment travels in the arguments; the secrets are copied
  // inside the app and do not pass through the caller.
  std::optional<std::string> copy_from;
  // A map, so each name occurs once and the variables are ordered by name, not as the caller
  // listed them.
  std::optional<std::map<std::string, std::string>> variables;

  static constexpr std::string_view kName = "ApiEnvCreateArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("name", &ApiEnvCreateArgs::name),
        optional_null_default<OptStr>(
            "copy_from", &ApiEnvCreateArgs::copy_from,
            "Copy every variable, sign-in and connection setting (secrets included, they stay "
            "in the app) from this environment."),
        optional_null_default<value::Nullable<value::MapOf<Str>>>(
            "variables", &ApiEnvCreateArgs::variables,
            "Text (non-secret) variables, e.g. {\"baseUrl\": \"https://api.example.com\"}."),
    };
  }
};

// `api_set_variables`.
struct ApiEnvSetArgs {
  std::string environment;
  std::optional<std::map<std::string, std::string>> set;
  // Names alone, since removing a variable needs no value. Both this and `set` are optional, so
  // one call can do either or both.
  std::optional<std::vector<std::string>> remove;

  static constexpr std::string_view kName = "ApiEnvSetArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("environment", &ApiEnvSetArgs::environment),
        optional_null_default<value::Nullable<value::MapOf<Str>>>(
            "set", &ApiEnvSetArgs::set,
            "Text (non-secret) variables to add or change. Secrets go through api_ask_secret."),
        optional_null_default<value::Nullable<value::List<Str>>>("remove", &ApiEnvSetArgs::remove,
                                                                 "Variable names to remove."),
    };
  }
};

// `api_ask_secret`.
struct ApiSecretArgs {
  std::string environment;
  // The record has no member for the secret itself: the caller names the variable and later refers
  // to it in requests as {{name}}.
  std::string variable;

  static constexpr std::string_view kName = "ApiSecretArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("environment", &ApiSecretArgs::environment),
        required<Str>("variable", &ApiSecretArgs::variable,
                      "The variable's name, used in requests as {{name}}, e.g. \"token\" or \"apiKey\"."),
    };
  }
};

// `api_set_active_environment`.
struct ApiEnvNameArg {
  // Called `name` here but `environment` in the records that set variables or send requests;
  // callers see these JSON names, so making them uniform would change the tools' interface.
  std::string name;

  static constexpr std::string_view kName = "ApiEnvNameArg";
  static auto fields() { return std::tuple{params::required<params::Str>("name", &ApiEnvNameArg::name)}; }
};

// `api_send`.
struct ApiSendArgs {
  std::string path;
  std::optional<std::string> request;
  // Without a value the active environment applies, so the same call can give different results
  // after another one is made active.
  std::optional<std::string> environment;

  static constexpr std::string_view kName = "ApiSendArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &ApiSendArgs::path),
        optional_null_default<OptStr>("request", &ApiSendArgs::request,
                                      "The request's name or 0-based index in the file. Default the first."),
        optional_null_default<OptStr>("environment", &ApiSendArgs::environment,
                                      "Environment to use. Default the active one."),
    };
  }
};

// `api_run`.
struct ApiRunArgs {
  // Omitting the folder and passing "" mean the same: every request is run.
  std::optional<std::string> folder;
  std::optional<std::string> environment;
  // By default a run goes on past a failed request.
  bool stop_on_failure = false;
  // The default of 500 is not filled in here: an omitted delay stays without a value for the
  // window to decide, which keeps it apart from an explicit 0.
  std::optional<uint64_t> delay_ms;

  static constexpr std::string_view kName = "ApiRunArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        optional_null_default<OptStr>(
            "folder", &ApiRunArgs::folder,
            "Folder to run, relative to the Requests folder; \"\" or omitted runs every request."),
        optional_null_default<OptStr>("environment", &ApiRunArgs::environment),
        defaulted<Bool>("stop_on_failure", &ApiRunArgs::stop_on_failure, false),
        optional_null_default<value::Nullable<value::U64>>("delay_ms", &ApiRunArgs::delay_ms,
                                                           "Pause between requests in ms, default 500."),
    };
  }
};

// `api_history`.
struct ApiHistoryArgs {
  std::string path;
  std::optional<std::string> request;
  // The default of 5 and the limit of 20 appear only in the description. The descriptor sets no
  // bound, so holding a larger number to 20 is the window's part.
  std::optional<uint64_t> limit;

  static constexpr std::string_view kName = "ApiHistoryArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &ApiHistoryArgs::path),
        optional_null_default<OptStr>("request", &ApiHistoryArgs::request),
        optional_null_default<value::Nullable<value::Usize>>("limit", &ApiHistoryArgs::limit,
                                                             "How many responses, default 5, at most 20."),
    };
  }
};

}  // namespace fw::mcp
