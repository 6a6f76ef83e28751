// Single sign-on: the token cache folder as the AWS command-line tool
// writes it, and an HTTPS fake of the portal signed by the test CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <regex>
#include <sstream>

#include "http/support/loopback_server.hpp"
#include "s3/s3_test_support.hpp"
#include "s3/sso_cache.hpp"
#include "support/test_support.hpp"

namespace fw::s3 {
namespace {

namespace fs = std::filesystem;
using fw::test::err;
using fw::test::http_response;
using fw::test::LoopbackServer;
using fw::test::ok;
using fw::test::ServerConnection;
using fw::test::ServerRequest;

// The times are set after the write because writing would move the modification time again. Access
// and modification time both get the given second with no nanoseconds, so files given equal values
// tie exactly. A failed ASSERT leaves only this helper, and the calling test goes on.
void write_at(const fs::path& path, const std::string& body, int64_t mtime) {
  fw::test::write_file(path, body);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(Sso, CacheFolderListing) {
  // The listing below is asked for with an empty argument object and still has to name this
  // folder, so the default is derived from HOME.
  fs::path dir = fs::path(std::getenv("HOME")) / ".aws/sso/cache";
  fs::create_directories(dir);
  // The text stops after a comma, so each file finishes the object itself. `upper.JSON` closes it
  // straight away, which leaves a trailing comma.
  std::string token = R"({"startUrl":"https://d-1.awsapps.com/start","region":"eu-west-1","accessToken":"secret",)";
  // This file and the next name the same instant in two spellings: the suffix UTC, and 12:00 at an
  // offset of +02:00, which is 10:00 in UTC. Both must come out as 10:00:00Z.
  write_at(dir / "b.json", token + R"("expiresAt":"2026-01-01T10:00:00UTC"})", 1000);
  write_at(dir / "a.json", token + R"("expiresAt":"2026-01-01T12:00:00+02:00"})", 1000);
  // An expiry that cannot be read does not drop the file: it is still listed, with null as its
  // expiry.
  write_at(dir / "new.json", token + R"("expiresAt":"soon"})", 2000);
  write_at(dir / "client.json", R"({"clientId":"x","clientSecret":"y"})", 3000);
  write_at(dir / "empty.json", "", 3000);
  write_at(dir / "twice.json", R"({"accessToken":"a","accessToken":"b"})", 3000);
  write_at(dir / "upper.JSON", token + "}", 3000);
  write_at(dir / "notes.txt", "x", 3000);

  Json listing = ok("sso_cache_list", Json::object());
  EXPECT_EQ(listing["dir"], dir.string());
  // Eight files lie in the folder. Three are listed and three counted as skipped, so the other two
  // are passed over without being counted.
  EXPECT_EQ(listing["skipped"], 3);
  std::vector<std::string> names;
  for (const auto& f : listing["files"]) names.push_back(f["fileName"]);
  // The newest modification time comes first. The files `a.json` and `b.json` tie at second 1000
  // and follow by name, although `b.json` was written first.
  EXPECT_EQ(names, (std::vector<std::string>{"new.json", "a.json", "b.json"}));
  EXPECT_EQ(listing["files"][0]["expiresAt"], nullptr);
  EXPECT_EQ(listing["files"][1]["expiresAt"], "2026-01-01T10:00:00Z");
  EXPECT_EQ(listing["files"][2]["expiresAt"], "2026-01-01T10:00:00Z");
  // The file time was set to 1000 seconds, which is 1,000,000 milliseconds.
  EXPECT_EQ(listing["files"][2]["modifiedMs"], 1000000);
  EXPECT_EQ(listing["files"][2]["region"], "eu-west-1");
  // The whole answer is searched, so the access token may not turn up in any field, expected or
  // not.
  EXPECT_EQ(listing.dump().find("secret"), std::string::npos);
  EXPECT_TRUE(err("sso_cache_list", {{"dir", "/no/such/folder"}}).starts_with("Cannot read /no/such/folder: "));
}

TEST(Sso, PortalAccountsRolesAndCredentials) {
  const auto& pki = fw::test::test_pki();
  LoopbackServer portal(
      [](const ServerRequest& req, ServerConnection& conn) {
        // Writes one JSON answer. The branches below return its call, so a request gets exactly
        // one answer and falls through to the 404 only when nothing matched.
        auto json = [&](int status, const std::string& body) {
          conn.write(http_response(status, {{"Content-Type", "application/json"}}, body));
        };
        if (req.header("x-amz-sso_bearer_token") == "expired")
          return json(401, R"({"message":"Session token not found"})");
        if (req.header("x-amz-sso_bearer_token") != "good-token") return json(500, "<html>" + std::string(400, 'x'));
        // The targets are compared as whole strings, so the order and encoding of the query are
        // tested too. The page token `p 2` has a space and must come back as `p+2`; the empty
        // token on the second page ends the listing.
        if (req.target == "/assignment/accounts?max_result=100")
          return json(
              200, R"({"accountList":[{"accountId":"2","accountName":"beta"},{"accountId":"3"}],"nextToken":"p 2"})");
        if (req.target == "/assignment/accounts?max_result=100&next_token=p+2")
          return json(
              200, R"({"accountList":[{"accountId":"1","accountName":"Beta","emailAddress":"a@x"}],"nextToken":""})");
        if (req.target == "/assignment/roles?account_id=1&max_result=100")
          return json(200, R"({"roleList":[{"roleName":"b","accountId":"1"},{"roleName":"A","accountId":"1"}]})");
        if (req.target == "/federation/credentials?account_id=1&role_name=A")
          return json(
              200,
              R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiration":1777660200999}})");
        json(404, R"({"Message":"unknown path"})");
      },
      fw::test::TlsFiles{pki.server_cert, pki.server_key, {}});
  // Sends this process's SSO commands to the fake and makes them trust the test CA, which signed
  // the fake's certificate. The setting outlives the calls, so it is cleared again further down.
  set_sso_portal_for_tests(SsoPortalForTests{"https://127.0.0.1:" + std::to_string(portal.port()),
                                             *http::parse_trusted_roots(fw::test::read_file(pki.ca_cert))});

  fs::path file = fs::path(std::getenv("HOME")) / "token.json";
  fw::test::write_file(file, R"({"accessToken":"good-token","region":"eu-west-1"})");
  Json accounts = ok("sso_list_accounts", {{"cacheFile", file.string()}});
  // Both pages are joined before sorting: account 1 from the second page ends up ahead of account
  // 2 from the first.
  ASSERT_EQ(accounts.size(), 3u);
  // Account 3 came without a name or an address. Both keys are present as null, and the nameless
  // account sorts first.
  EXPECT_EQ(accounts[0], (Json{{"accountId", "3"}, {"accountName", nullptr}, {"emailAddress", nullptr}}));
  EXPECT_EQ(accounts[1]["accountId"], "1");  // "Beta" and "beta" tie; the account id decides
  EXPECT_EQ(accounts[2]["accountId"], "2");
  Json roles = ok("sso_list_account_roles", {{"cacheFile", file.string()}, {"accountId", "1"}});
  EXPECT_EQ(roles[0]["roleName"], "A");
  EXPECT_EQ(roles[1]["roleName"], "b");
  // A region of one space is accepted here, while a malformed one is refused further down, so
  // blank text counts as no region given.
  Json creds = ok("sso_get_role_credentials",
                  {{"cacheFile", file.string()}, {"accountId", "1"}, {"roleName", "A"}, {"region", " "}});
  // The portal gives the expiry in milliseconds. The last 999 of them are cut off, not rounded up
  // to 18:30:01.
  EXPECT_EQ(creds, (Json{{"accessKeyId", "AK"},
                         {"secretAccessKey", "SK"},
                         {"sessionToken", "ST"},
                         {"expiration", "2026-05-01T18:30:00Z"}}));

  // This file has no region, yet the request reaches the portal, as the portal's own message in
  // the answer shows.
  fw::test::write_file(file, R"({"accessToken":"expired"})");
  EXPECT_EQ(err("sso_list_accounts", {{"cacheFile", file.string()}}),
            "The SSO access token is expired or invalid — run `aws sso login` and pick the new cache file. (Session "
            "token not found)");
  fw::test::write_file(file, R"({"accessToken":"other"})");
  // The fake's body is 406 characters long, six for `<html>` and 400 for the filler. The answer
  // shows the first 300, hence 294 times x.
  EXPECT_EQ(err("sso_list_accounts", {{"cacheFile", file.string()}}),
            "SSO portal returned 500. <html>" + std::string(294, 'x'));
  // The token is still the one that earns a 500, so getting the region's message shows that the
  // region is judged first.
  EXPECT_EQ(err("sso_list_accounts", {{"cacheFile", file.string()}, {"region", "EU-west-1"}}),
            "\"EU-west-1\" is not a valid AWS region");
  fw::test::write_file(file, R"({"region":"us-east-1"})");
  EXPECT_EQ(err("sso_list_accounts", {{"cacheFile", file.string()}}),
            file.string() + " has no accessToken. Pick a token file, or run `aws sso login`.");
  fw::test::write_file(file, "{not json");
  EXPECT_TRUE(
      err("sso_list_accounts", {{"cacheFile", file.string()}}).starts_with(file.string() + " is not valid JSON: "));
  // The child process below does not share this setting. It learns the portal's address and CA
  // from its own environment, while the fake keeps running in this process.
  set_sso_portal_for_tests(std::nullopt);

  // Accounts and roles through the invoke harness, which finds the fake
  // portal through its environment.
  fw::test::write_file(file, R"({"accessToken":"good-token","region":"eu-west-1"})");
  // The harness reads one JSON request per line. A dump without indentation holds no raw line
  // break, so the added newline is what ends each request.
  std::string input =
      Json{{"cmd", "sso_list_accounts"}, {"args", {{"cacheFile", file.string()}}}}.dump() + "\n" +
      Json{{"cmd", "sso_list_account_roles"}, {"args", {{"cacheFile", file.string()}, {"accountId", "1"}}}}.dump() +
      "\n";
  // The program is started through `env`, so the two variables exist for the child alone and this
  // process's environment stays as it was.
  auto result = s3::test::run_program(
      {"env", "FENNOWICK_SSO_PORTAL_FOR_TESTS=https://127.0.0.1:" + std::to_string(portal.port()),
       "FENNOWICK_SSO_PORTAL_CA_FOR_TESTS=" + pki.ca_cert.string(), s3::test::build_dir() + "/tools/fennowick-invoke"},
      input);
  ASSERT_EQ(result.status, 0) << result.out;
  std::istringstream lines(result.out);
  std::vector<Json> answers;
  for (std::string l; std::getline(lines, l);) answers.push_back(Json::parse(l));
  // One answer line per request, in the order of the requests, which the indexes below rely on.
  ASSERT_EQ(answers.size(), 2u) << result.out;
  EXPECT_EQ(answers[0]["ok"].size(), 3u) << answers[0].dump();
  EXPECT_EQ(answers[1]["ok"][0]["roleName"], "A") << answers[1].dump();

  // Both values lie one millisecond outside the years 1 to 9999, one at each end. Such a time
  // gives empty text instead of a date with a malformed year.
  EXPECT_EQ(sso_expiration_text(-62135596800001), "");
  EXPECT_EQ(sso_expiration_text(253402300800000), "");
}

TEST(Sso, HostilePortalAnswersAreSentences) {
  // Whatever the portal sends back, the command answers a sentence of its
  // own: no exception text of the JSON library, no crash.
  struct Case {
    std::string body;
    const char* command;
    std::string answer;
  };
  // 200 nested arrays are correct JSON but go past the limit of 128 levels that the expected
  // message names.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const auto shape = [](const std::string& reason) {
    return "Unexpected SSO portal response: " + reason +
           ". Check that the SSO session's start URL and region are right, then try again.";
  };
  // A case's position in this list is also the access token that asks for it. The case with the
  // page token `again` works because the fake sends the same body for each page, so the token
  // repeats for ever.
  const std::vector<Case> cases = {
      {"{not json", "sso_list_accounts",
       "Unexpected SSO portal response: invalid literal, expected string literal at line 1, column 3"},
      {deep, "sso_list_accounts",
       "Unexpected SSO portal response: The JSON text nests arrays and objects more than 128 levels deep."},
      {"[]", "sso_list_accounts", shape("the answer is not a JSON object")},
      {R"({"accountList":"x"})", "sso_list_accounts", shape("`accountList` is not a list")},
      {R"({"accountList":[1]})", "sso_list_accounts", shape("an account is not a JSON object")},
      {R"({"accountList":[{"accountId":["a"]}]})", "sso_list_accounts", shape("`accountId` is not text")},
      {R"({"accountList":[{"accountId":"1"}],"nextToken":"again"})", "sso_list_accounts",
       "Unexpected SSO portal response: the listing's pages do not end (the portal repeats a page token or gives more "
       "than 10000 pages)."},
      {R"({"accountList":[],"nextToken":7})", "sso_list_accounts", shape("`nextToken` is not text")},
      {R"({"roleList":[{"roleName":{}}]})", "sso_list_account_roles", shape("`roleName` is not text")},
      {R"({"roleCredentials":[]})", "sso_get_role_credentials", shape("`roleCredentials` is missing")},
      {R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T","expiration":"soon"}})",
       "sso_get_role_credentials", shape("`expiration` is missing or not a whole number")},
      {R"({"roleCredentials":{"accessKeyId":1,"secretAccessKey":"S","sessionToken":"T","expiration":1}})",
       "sso_get_role_credentials", shape("`accessKeyId` is not text")},
  };
  const auto& pki = fw::test::test_pki();
  LoopbackServer portal(
      [&cases](const ServerRequest& req, ServerConnection& conn) {
        const std::string token = req.header("x-amz-sso_bearer_token");
        // `from_chars` leaves its target alone when it finds no number, so the start value of one
        // past the extra case sends such a token to the 400 answer.
        size_t k = cases.size() + 1;
        std::from_chars(token.data(), token.data() + token.size(), k);
        // This check has to come before the lookup at the end, which indexes the list with `k`.
        // The value equal to the list's size stays allowed, for the extra 403 case.
        if (k > cases.size()) return conn.write(http_response(400, {}, "unknown token " + token));
        // An error answer whose message is not text shows the body itself.
        if (k == cases.size())
          return conn.write(http_response(403, {{"Content-Type", "application/json"}}, R"({"message":5})"));
        return conn.write(http_response(200, {{"Content-Type", "application/json"}}, cases[k].body));
      },
      fw::test::TlsFiles{pki.server_cert, pki.server_key, {}});
  set_sso_portal_for_tests(SsoPortalForTests{"https://127.0.0.1:" + std::to_string(portal.port()),
                                             *http::parse_trusted_roots(fw::test::read_file(pki.ca_cert))});
  const fs::path file = fs::path(std::getenv("HOME")) / "hostile-token.json";
  // The loop runs one round past the last case, and that round draws the 403 answer.
  for (size_t k = 0; k <= cases.size(); ++k) {
    fw::test::write_file(file, R"({"region":"eu-west-1","accessToken":")" + std::to_string(k) + "\"}");
    const char* command = k < cases.size() ? cases[k].command : "sso_list_accounts";
    // The arguments are the same for all three commands. The account listing gets an account and a
    // role as well, which does not disturb it.
    const std::string answer = err(command, {{"cacheFile", file.string()}, {"accountId", "1"}, {"roleName", "A"}});
    if (k == cases.size())
      EXPECT_EQ(answer, "Access denied by the SSO portal. ({\"message\":5})");
    else
      EXPECT_EQ(answer, cases[k].answer) << cases[k].body;
  }
  // The fake goes away with this test, so the setting must not keep pointing later tests at its
  // port.
  set_sso_portal_for_tests(std::nullopt);
}

}  // namespace
}  // namespace fw::s3
