// The table conversion commands through the real dispatcher: a workbook of
// each kind downloaded from a loopback server, converted and opened by the
// Parquet viewer; the size cap, the HTTP failures, the public-address and
// scheme checks on every hop; the release guard and the daily prune.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "convert/download.hpp"
#include "convert/preview.hpp"
#include "convert/workbook_support.hpp"
#include "http/support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace fw::convert {
namespace {

namespace fs = std::filesystem;
using test::call;

// Reads in binary, so bodies and comparisons are byte for byte. A file that cannot be opened gives
// an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sorted, because a directory is listed in no particular order and the tests compare whole lists.
std::vector<std::string> folder_entries() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(*preview_dir())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Serves the office workbooks and the misbehaving answers the tests need.
class Server {
 public:
  // The handler keeps this, so the object has to stay where it was built.
  Server() : server_([this](const test::ServerRequest& r, test::ServerConnection& c) { serve(r, c); }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  size_t requests() const { return server_.requests().size(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  // Answers by path alone and closes the connection after the answer, so a redirect back to this
  // server needs a new connection. Paths that redirect name the next path here, which is how the
  // chains in the tests are built.
  void serve(const test::ServerRequest& r, test::ServerConnection& c) {
    const fs::path office = test::office_workbooks();
    const std::string& t = r.target;
    if (t == "/book.xlsx" || t == "/book.ods" || t == "/book.xls") {
      // Dropping the five characters of "/book" leaves the extension: "/book.ods" is served from
      // source.ods.
      c.write(test::http_response(200, {}, file_bytes(office / ("source" + t.substr(5)))));
    } else if (t == "/hop") {
      // A relative Location, which the download must resolve against the URL it has just asked.
      c.write(test::http_response(302, {{"Location", "/book.xlsx"}}, "", "Found"));
    } else if (t == "/chain") {
      // The chain runs from /chain to /chain-2 to /to-private and then to 127.0.0.2. It mixes
      // absolute and relative targets and the statuses 302 and 307.
      c.write(test::http_response(302, {{"Location", server_.url("/chain-2")}}, "", "Found"));
    } else if (t == "/chain-2") {
      c.write(test::http_response(307, {{"Location", "/to-private"}}, "", "Temporary Redirect"));
    } else if (t == "/named") {
      // Only the resolver installed by a test knows these names. The port is spelled out because
      // resolving replaces the host alone.
      c.write(test::http_response(
          301, {{"Location", "http://mirror.example.test:" + std::to_string(server_.port()) + "/named-2"}}, "",
          "Moved Permanently"));
    } else if (t == "/named-2") {
      c.write(test::http_response(
          302, {{"Location", "http://inner.example.test:" + std::to_string(server_.port()) + "/book.xlsx"}}, "",
          "Found"));
    } else if (t == "/truncated") {
      // Announces 100 bytes, sends 15 and then closes, so the client sees the body break off.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it");
    } else if (t == "/loop") {
      c.write(test::http_response(302, {{"Location", "/loop"}}, "", "Found"));
    } else if (t == "/empty-location") {
      // With no target to follow, this is expected to be reported as a plain HTTP 302 failure and
      // not as a redirect to an invalid URL.
      c.write(test::http_response(302, {{"Location", ""}}, "", "Found"));
    } else if (t == "/bad-location") {
      // The bracket opens an IPv6 host and is never closed, so the target cannot be parsed as a
      // URL.
      c.write(test::http_response(302, {{"Location", "http://[/x"}}, "", "Found"));
    } else if (t == "/to-ftp") {
      c.write(test::http_response(302, {{"Location", "ftp://127.0.0.1/book.xlsx"}}, "", "Found"));
    } else if (t == "/to-private") {
      c.write(test::http_response(
          302, {{"Location", "http://127.0.0.2:" + std::to_string(server_.port()) + "/book.xlsx"}}, "", "Found"));
    } else if (t == "/announced") {
      c.write(test::http_response(200, {}, std::string(3u << 20, 'x')));
    } else if (t == "/chunked") {
      // No length: 3 MiB in chunks of 64 KiB.
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
      const std::string chunk(1u << 16, 'x');
      // The size line is hexadecimal: 10000 is 65536 bytes, and 48 such chunks make 3 MiB. A
      // failed write means the client has hung up, as it may once its cap is passed, so serving
      // stops there.
      for (int k = 0; k < 48; ++k)
        if (!c.write("10000\r\n" + chunk + "\r\n")) return;
      // The chunk of length zero ends the body.
      c.write("0\r\n\r\n");
    } else {
      c.write(test::http_response(404, {}, "no", "Not Found"));
    }
    c.close();
  }

  test::LoopbackServer server_;
};

// Loopback stands for a public server here; every other address stays refused.
class TableConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changes the options that the command itself uses. They outlive the test, so TearDown must
    // put the defaults back, or the tests that expect loopback to be refused would depend on the
    // order of running.
    command_download_options().refused = [](const http::IpAddress& a) { return a.text() != "127.0.0.1"; };
  }
  void TearDown() override { command_download_options() = DownloadOptions{}; }

  Server server;
};

TEST_F(TableConvert, EachWorkbookOpensInTheParquetViewer) {
  for (const char* name : {"book.xlsx", "book.ods", "book.xls"}) {
    SCOPED_TRACE(name);
    Json r = test::ok("table_convert", {{"url", server.url(std::string("/") + name)},
                                        {"format", "excel"},
                                        {"sheet", nullptr},
                                        {"maxBytes", 50u << 20}});
    EXPECT_EQ(r["sheets"], Json::array({"Data", "Second", "Empty"}));
    // No sheet was asked for, so the first one is taken. Its first row became the names and is not
    // among the 4 rows.
    EXPECT_EQ(r["sheet"], "Data");
    EXPECT_EQ(r["rows"], 4);
    EXPECT_EQ(r["columns"], 11);
    EXPECT_EQ(r["notice"], "The first row is used as the column names.");
    // Only the preview stays: the download copy went with its conversion.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{fs::path(r["path"].get<std::string>()).filename()});

    Json file = test::ok("parquet_open", {{"source", {{"kind", "local"}, {"path", r["path"]}}}});
    // The columns are asked for by index and come back in the order of the request, so entry 0
    // below is column 1 and entry 1 is column 4. The limit of 10 is above the 4 rows, so whole
    // columns return.
    Json page = test::ok("parquet_read_window",
                         {{"id", file["id"]}, {"start", 0}, {"limit", 10}, {"columns", Json::array({1, 4})}});
    EXPECT_EQ(page["columns"][0]["values"], Json::array({"alpha", "beta", nullptr, "δέλτα ✓"}));
    EXPECT_EQ(page["columns"][1]["values"][0], "2024-01-31T12:30:05");
    test::ok("parquet_close", {{"id", file["id"]}});
    EXPECT_TRUE(test::ok("table_convert_release", {{"path", r["path"]}}).is_null());
    // The next workbook expects exactly one entry in the folder, so each round has to leave it
    // empty.
    EXPECT_TRUE(folder_entries().empty());
  }
}

TEST_F(TableConvert, SheetAndFormatArguments) {
  // The path redirects once, so following a hop is covered here too. The format is given in its
  // other spelling, an object with the variant as key and null as value, and must mean the same as
  // the string.
  Json second = test::ok(
      "table_convert",
      {{"url", server.url("/hop")}, {"format", {{"excel", nullptr}}}, {"sheet", "Second"}, {"maxBytes", 50u << 20}});
  EXPECT_EQ(second["sheet"], "Second");
  EXPECT_EQ(second["rows"], 2);
  // The error is about the arguments, so the cap of one byte plays no part in it.
  EXPECT_EQ(test::err("table_convert", {{"url", server.url("/book.xlsx")}, {"format", "csv"}, {"maxBytes", 1}}),
            "invalid args `format` for command `table_convert`: unknown variant `csv`, expected one of `excel`, "
            "`avro`, `orc`");
}

TEST_F(TableConvert, DownloadsAreRefusedWithASentence) {
  // Taken from the served file itself, so the first two cases sit on either side of the cap: a
  // file of exactly that many bytes converts, and one byte less of room refuses it.
  const uint64_t exact = fs::file_size(test::office_workbooks() / "source.xlsx");
  struct Case {
    std::string path;
    uint64_t max_bytes;
    std::string sentence;  // empty: converts
  };
  // The sentence rounds the cap down to whole megabytes: 3 << 19 is 1572864 bytes and reads 1 MB,
  // while 1000 bytes read 0 MB. The 3 MiB bodies exceed each of these caps, with an announced
  // length or in chunks.
  const Case cases[] = {
      {"/book.xlsx", exact, ""},
      {"/book.xlsx", exact - 1, too_large_sentence(exact - 1)},
      {"/announced", 3u << 19, "This file is over 1 MB, the most this preview converts. Download it instead."},
      {"/chunked", 1u << 20, "This file is over 1 MB, the most this preview converts. Download it instead."},
      {"/chunked", 1000, "This file is over 0 MB, the most this preview converts. Download it instead."},
      {"/missing", 1u << 20, "Download failed: HTTP 404 Not Found"},
      {"/to-ftp", 1u << 20, "Unsupported URL scheme: ftp"},
      {"/to-private", 1u << 20, "127.0.0.2 is a local or private address. Only public URLs can be converted."},
      // The third hop of a chain is checked as the first was.
      {"/chain", 1u << 20, "127.0.0.2 is a local or private address. Only public URLs can be converted."},
      {"/loop", 1u << 20, "Download failed: too many redirects"},
      {"/bad-location", 1u << 20, "Download failed: the server redirected to an invalid URL"},
      {"/empty-location", 1u << 20, "Download failed: HTTP 302 Found"},
      // The transfer library's own text never reaches the sentence.
      {"/truncated", 1u << 20,
       "Download failed: The connection to " + server.host() +
           " was dropped before the whole answer arrived (the answer ended before its announced length). Try "
           "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max_bytes));
    auto out = call("table_convert",
                    {{"url", server.url(c.path)}, {"format", "excel"}, {"sheet", nullptr}, {"maxBytes", c.max_bytes}});
    if (c.sentence.empty()) {
      ASSERT_TRUE(out.ok) << out.value;
      // The one entry is the preview. It is released at once, because the cases after it expect an
      // empty folder.
      EXPECT_EQ(folder_entries().size(), 1u);
      EXPECT_TRUE(test::ok("table_convert_release", {{"path", out.value["path"]}}).is_null());
      continue;
    }
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.sentence);
    EXPECT_TRUE(folder_entries().empty()) << "a download copy was left behind";
  }
  // The first URL meets the same scheme check as a redirect target, with the same wording.
  EXPECT_EQ(test::err("table_convert", {{"url", "file:///etc/passwd"}, {"format", "excel"}, {"maxBytes", 1}}),
            "Unsupported URL scheme: file");
  // A workbook named as ORC or Avro: refused by that reader, and its
  // download copy goes with the conversion.
  for (const char* format : {"orc", "avro"}) {
    const std::string sentence =
        test::err("table_convert", {{"url", server.url("/book.xlsx")}, {"format", format}, {"maxBytes", 50u << 20}});
    // Only the start is compared, since what follows the colon is the reader's own detail. The cap
    // of 50 MiB leaves room for the workbook, so the refusal comes from the reader and not from
    // the download.
    EXPECT_TRUE(sentence.starts_with(std::string("Not a readable ") + (format[0] == 'o' ? "ORC" : "Avro") + " file: "))
        << sentence;
    EXPECT_TRUE(folder_entries().empty());
  }
}

// Runs without the fixture, so the default rule applies and the loopback server is itself a
// private address.
TEST(TableConvertAddresses, PrivateAddressesAreNeverContacted) {
  Server server;
  // The server counts what reaches it, so an unchanged count at the end shows that the refusal
  // came before any request and not after an answer.
  const size_t before = server.requests();
  EXPECT_EQ(
      test::err("table_convert", {{"url", server.url("/book.xlsx")}, {"format", "excel"}, {"maxBytes", 50u << 20}}),
      "127.0.0.1 is a local or private address. Only public URLs can be converted.");
  // A public name that resolves to a private address is refused the same way.
  DownloadOptions options;
  options.resolve = [](const std::string&, uint16_t) -> Result<std::vector<http::IpAddress>> {
    return std::vector<http::IpAddress>{http::IpAddress::v4_of(10, 1, 2, 3)};
  };
  auto r = download_source("http://data.example.com/book.xlsx", *preview_dir() / "x.xlsx", 1u << 20, options);
  ASSERT_FALSE(r);
  // The sentence names the host from the URL and not the address it resolved to.
  EXPECT_EQ(r.message(), "data.example.com is a local or private address. Only public URLs can be converted.");
  EXPECT_EQ(server.requests(), before);
}

// Names that resolve only in the download's own resolver: each hop reaches
// the server through the address checked for it, and the hop whose name
// leads to a private address is refused before it is sent.
TEST_F(TableConvert, EachHopConnectsToTheAddressCheckedForIt) {
  // Both rounds walk the same hops, /named, /named-2 and /book.xlsx, and differ only in where the
  // last name leads.
  for (const bool inner_private : {false, true}) {
    SCOPED_TRACE(inner_private);
    DownloadOptions options = command_download_options();
    options.resolve = [&](const std::string& host, uint16_t) -> Result<std::vector<http::IpAddress>> {
      // Must come before the suffix test, which would match this name as well and send it to the
      // server.
      if (host == "inner.example.test" && inner_private)
        return std::vector<http::IpAddress>{http::IpAddress::v4_of(10, 1, 2, 3)};
      if (host.ends_with(".example.test")) return std::vector<http::IpAddress>{http::IpAddress::v4_of(127, 0, 0, 1)};
      // The starting URL names the server by its address, which the ordinary resolver handles.
      return http::resolve_host(host, 0);
    };
    const size_t before = server.requests();
    const fs::path copy = *preview_dir() / "named.xlsx";
    auto r = download_source(server.url("/named"), copy, 50u << 20, options);
    if (inner_private) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), "inner.example.test is a local or private address. Only public URLs can be converted.");
      // /named and /named-2 were asked; the third request was never sent. In the other round it
      // is, which makes three.
      EXPECT_EQ(server.requests() - before, 2u);
      EXPECT_FALSE(fs::exists(copy));
    } else {
      ASSERT_TRUE(r) << r.message();
      EXPECT_EQ(server.requests() - before, 3u);
      EXPECT_EQ(file_bytes(copy), file_bytes(test::office_workbooks() / "source.xlsx"));
      // A successful download_source leaves the copy to its caller, so the test deletes it before
      // the next round checks that no such file exists.
      fs::remove(copy);
    }
  }
}

TEST(TableConvertRelease, OnlyPreviewFilesAreDeleted) {
  const fs::path folder = *preview_dir();
  // The name has the form of a preview, so only its folder can be the reason for the refusal. The
  // same holds for the one in the subfolder, while other lies in the right folder with the wrong
  // extension.
  const fs::path outside = test::fresh_dir("elsewhere") / "t-1-2.parquet";
  const fs::path sub = folder / "sub" / "t-1-2.parquet";
  const fs::path other = folder / "t-1-2.xlsx";
  const fs::path preview = folder / "t-1-3.parquet";
  fs::create_directories(sub.parent_path());
  for (const fs::path& p : {outside, sub, other, preview}) std::ofstream(p) << "x";
  // The last path climbs back into the preview folder through "..", but ends in .xlsx. It was
  // never created, so the check that refused files survive leaves it out.
  for (const fs::path& p : {outside, sub, other, folder / "sub" / ".." / "t-1-3.xlsx"}) {
    EXPECT_EQ(test::err("table_convert_release", {{"path", p.string()}}), "Not a converted preview file.") << p;
    if (p.filename() != "t-1-3.xlsx") {
      EXPECT_TRUE(fs::exists(p)) << p;
    }
  }
  EXPECT_TRUE(test::ok("table_convert_release", {{"path", preview.string()}}).is_null());
  EXPECT_FALSE(fs::exists(preview));
  // Releasing a preview that is already gone succeeds, so a caller may repeat the call.
  EXPECT_TRUE(test::ok("table_convert_release", {{"path", preview.string()}}).is_null());
}

TEST(TableConvertPrune, EntriesADayOldGoAtTheNextConversion) {
  const fs::path folder = *preview_dir();
  const std::time_t now = std::time(nullptr);
  // The first entry is five seconds past a day, just over the limit. The .xlsx shows that old
  // download copies go as well as previews, and the last entry, dated ahead of the clock, must not
  // be taken for an old one.
  const std::pair<const char*, std::time_t> entries[] = {{"t-1-old.parquet", now - 86400 - 5},
                                                         {"t-1-old.xlsx", now - 3 * 86400},
                                                         {"t-1-fresh.parquet", now - 3600},
                                                         {"t-1-future.parquet", now + 3 * 86400}};
  for (auto [name, when] : entries) {
    std::ofstream(folder / name) << "x";
    struct utimbuf times {
      when, when
    };
    // Sets the times after the stream above has closed at the end of its statement, since a later
    // write would make the file new again.
    ASSERT_EQ(::utime((folder / name).c_str(), &times), 0);
  }
  // The prune runs before the download, also one that fails.
  test::err("table_convert", {{"url", "http://127.0.0.1:9/x"}, {"format", "orc"}, {"maxBytes", 1}});
  // Both entries older than a day are gone, and the conversion that failed added nothing of its
  // own.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"t-1-fresh.parquet", "t-1-future.parquet"}));
}

}  // namespace
}  // namespace fw::convert
