// The preview and archive-listing commands against s3rver: bytes of an
// object (whole or its head), one ZIP entry, a gunzipped object, the three
// listings and the gzip probe, with their size limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include "http/support/loopback_server.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_test_support.hpp"
#include "support/test_support.hpp"

namespace fw::s3::test {
namespace {

using fw::test::err;
using fw::test::ok;

// The commands answer bytes as a JSON array of numbers, one per byte. The cast brings values above
// 127 back to the same byte in a char, so the result can be compared with a std::string.
std::string bytes_of(const Json& answer) {
  std::string out;
  for (const auto& b : answer) out += static_cast<char>(b.get<int>());
  return out;
}

// Makes one complete gzip member per call, so joining the results of two calls gives a file of two
// members.
std::string gzip_text(const std::string& text) {
  // The zeroed struct leaves the allocator pointers null, which tells zlib to use its own; they
  // must be set before deflateInit2.
  z_stream zs{};
  // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can finish without a
  // loop for more output. The surplus is cut off afterwards by total_out.
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The script's standard output becomes the archive, so every other command in it must stay silent:
// hence zip -q and the redirect after 7z. The steps are joined with &&, so the failure of one
// shows in the exit status.
std::string tool_output(const std::string& script) {
  auto r = run_program({"sh", "-c", script});
  EXPECT_EQ(r.status, 0) << script;
  return r.out;
}

// Each test gets its own server with the bucket "pre" and a connection named "p". The helpers
// build the two argument shapes in use: args() puts conn among flat arguments such as maxBytes,
// while opts() nests a record with snake_case keys under "options" and keeps conn outside it.
// TearDown disconnects while server_ still exists, as members are destroyed only later.
class S3Previews : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.create_bucket("pre");
    Json creds = {{"access_key_id", S3rver::kKey},
                  {"secret_access_key", S3rver::kSecret},
                  {"region", ""},
                  {"endpoint", server_.endpoint()}};
    ok("s3_connect", {{"credentials", creds}, {"conn", "p"}});
  }
  void TearDown() override { ok("s3_disconnect", {{"conn", "p"}}); }
  // Takes a copy, and overwrites any conn already in it.
  Json args(Json a) {
    a["conn"] = "p";
    return a;
  }
  Json opts(Json o) { return {{"options", o}, {"conn", "p"}}; }
  S3rver server_;
};

// A maxBytes of 0 means no limit for this command, unlike s3_gunzip_object below. An empty
// versionId is accepted and reads the object as if none were given.
TEST_F(S3Previews, ObjectBytesWholeOrHead) {
  server_.put("pre", "doc.txt", "hello, preview");
  EXPECT_EQ(bytes_of(ok("s3_get_object_bytes", args({{"bucket", "pre"}, {"key", "doc.txt"}}))), "hello, preview");
  EXPECT_EQ(bytes_of(ok("s3_get_object_bytes", args({{"bucket", "pre"}, {"key", "doc.txt"}, {"maxBytes", 0}}))),
            "hello, preview");
  EXPECT_EQ(bytes_of(ok("s3_get_object_bytes", args({{"bucket", "pre"}, {"key", "doc.txt"}, {"maxBytes", 2}}))), "he");
  EXPECT_EQ(bytes_of(ok("s3_get_object_bytes",
                        args({{"bucket", "pre"}, {"key", "doc.txt"}, {"maxBytes", 5}, {"versionId", ""}}))),
            "hello");
  EXPECT_EQ(err("s3_get_object_bytes", args({{"bucket", "pre"}, {"key", "missing"}})),
            "Failed to download object: NoSuchKey: The specified key does not exist.");
  // Written out without args(), which would replace the unknown connection id with "p".
  EXPECT_EQ(err("s3_get_object_bytes", {{"bucket", "pre"}, {"key", "doc.txt"}, {"conn", "nobody"}}),
            "Not connected to S3. Please connect first.");
}

TEST_F(S3Previews, ZipEntryAndGunzip) {
  // Two zip runs build one archive, because -P encrypts whatever its run adds: a.txt stays open
  // and s.txt needs the password "pw".
  std::string zip = tool_output(
      "d=$(mktemp -d) && cd $d && printf 'zipped text' > a.txt && printf 'hidden' > s.txt && "
      "zip -q z.zip a.txt && zip -q -P pw z.zip s.txt && cat z.zip && rm -rf $d");
  server_.put("pre", "arc.zip", zip);
  server_.put("pre", "two.gz", gzip_text("one,") + gzip_text("two"));
  server_.put("pre", "plain.gz", "not gzip");

  auto entry = [&](Json extra) {
    Json a = {{"bucket", "pre"}, {"key", "arc.zip"}};
    a.update(extra);
    return args(a);
  };
  EXPECT_EQ(bytes_of(ok("s3_zip_entry", entry({{"entry", "a.txt"}}))), "zipped text");
  // The limit counts unpacked bytes, so 6 of "zipped text" gives "zipped".
  EXPECT_EQ(bytes_of(ok("s3_zip_entry", entry({{"entry", "a.txt"}, {"maxBytes", 6}}))), "zipped");
  EXPECT_EQ(bytes_of(ok("s3_zip_entry", entry({{"entry", "s.txt"}, {"password", "pw"}}))), "hidden");
  // A missing password and a wrong one are answered with different codes, and the code is the
  // entire error text.
  EXPECT_EQ(err("s3_zip_entry", entry({{"entry", "s.txt"}})), "PASSWORD_REQUIRED");
  EXPECT_EQ(err("s3_zip_entry", entry({{"entry", "s.txt"}, {"password", "nope"}})), "INVALID_PASSWORD");

  // Every member is read, as zcat reads them.
  EXPECT_EQ(bytes_of(ok("s3_gunzip_object", args({{"bucket", "pre"}, {"key", "two.gz"}}))), "one,two");
  // The limit runs across the member boundary: four bytes of "one," and one byte of "two".
  EXPECT_EQ(bytes_of(ok("s3_gunzip_object", args({{"bucket", "pre"}, {"key", "two.gz"}, {"maxBytes", 5}}))), "one,t");
  // Here 0 means zero bytes, not the whole text.
  EXPECT_EQ(bytes_of(ok("s3_gunzip_object", args({{"bucket", "pre"}, {"key", "two.gz"}, {"maxBytes", 0}}))), "");
  EXPECT_EQ(err("s3_gunzip_object", args({{"bucket", "pre"}, {"key", "plain.gz"}})),
            "Failed to decompress plain.gz: it is not gzip data");
}

TEST_F(S3Previews, ArchiveListingsAndTheGzipProbe) {
  // zip -r also stores the directory itself, so the archive has two entries, "f/" and then "f/a".
  std::string zip = tool_output(
      "d=$(mktemp -d) && cd $d && mkdir f && printf 'x' > f/a && zip -q -r z.zip f && cat z.zip && rm -rf $d");
  std::string tgz = tool_output(
      "d=$(mktemp -d) && cd $d && mkdir f && printf 'y' > f/b && tar -czf t.tgz f && cat t.tgz && rm -rf $d");
  std::string seven = tool_output(
      "d=$(mktemp -d) && cd $d && mkdir f && printf 'z' > f/c && 7z a -bd s.7z f >/dev/null && cat s.7z && rm -rf "
      "$d");
  server_.put("pre", "z.zip", zip);
  server_.put("pre", "t.tgz", tgz);
  // The bytes tell the compression, not the key or the content type.
  server_.put("pre", "T.TGZ", tgz);
  server_.put("pre", "noext.tar", tgz);
  server_.put(
      "pre", "b.tar.bz2",
      tool_output("d=$(mktemp -d) && cd $d && mkdir f && printf 'y' > f/b && tar -cjf t f && cat t && rm -rf $d"));
  server_.put(
      "pre", "x.TAR.XZ",
      tool_output("d=$(mktemp -d) && cd $d && mkdir f && printf 'y' > f/b && tar -cJf t f && cat t && rm -rf $d"));
  server_.put(
      "pre", "plain.tgz",
      tool_output("d=$(mktemp -d) && cd $d && mkdir f && printf 'y' > f/b && tar -cf t f && cat t && rm -rf $d"));
  server_.put("pre", "s.7z", seven);
  // 5000 equal characters shrink to far fewer bytes. That gap lets the probe cases below show that
  // both limits measure the stored object and not its unpacked size.
  std::string gz = gzip_text(std::string(5000, 'g'));
  server_.put("pre", "big.gz", gz);

  Json z = ok("s3_list_zip_entries", opts({{"bucket", "pre"}, {"key", "z.zip"}}));
  EXPECT_EQ(z["total_entries"], 2);
  EXPECT_EQ(z["entries"][0]["name"], "f/");
  EXPECT_EQ(z["entries"][0]["is_dir"], true);
  // max_entries shortens the list but not the count: total_entries still says 2, and truncated
  // tells that something was left out.
  Json t = ok("s3_list_tar_entries", opts({{"bucket", "pre"}, {"key", "t.tgz"}, {"max_entries", 1}}));
  EXPECT_EQ(t["total_entries"], 2);
  EXPECT_EQ(t["truncated"], true);
  // These keys disagree with their contents in letter case, extension or compression, or use bzip2
  // or xz. Each holds the same tree, so the same two entries are expected.
  for (const char* key : {"T.TGZ", "noext.tar", "b.tar.bz2", "x.TAR.XZ", "plain.tgz"}) {
    Json listed = ok("s3_list_tar_entries", opts({{"bucket", "pre"}, {"key", key}}));
    EXPECT_EQ(listed["total_entries"], 2) << key;
    EXPECT_EQ(listed["entries"][1]["name"], "f/b") << key;
  }
  Json s = ok("s3_list_7z_entries", opts({{"bucket", "pre"}, {"key", "s.7z"}}));
  EXPECT_EQ(s["total_entries"], 2);
  EXPECT_EQ(s["entries"][0]["compressed_size"], 0);

  // The size limit: equal passes, one byte less refuses.
  uint64_t n = zip.size();
  EXPECT_EQ(
      ok("s3_list_zip_entries", opts({{"bucket", "pre"}, {"key", "z.zip"}, {"max_size_bytes", n}}))["total_entries"],
      2);
  EXPECT_EQ(err("s3_list_zip_entries", opts({{"bucket", "pre"}, {"key", "z.zip"}, {"max_size_bytes", n - 1}})),
            "File too large: " + std::to_string(n) + " bytes (max: " + std::to_string(n - 1) + " bytes)");
  EXPECT_EQ(err("s3_list_zip_entries", opts({{"bucket", "pre"}, {"key", "nothing.zip"}})),
            "Failed to download object: NoSuchKey: The specified key does not exist.");

  // The probe: max_bytes is the largest object decompressed (larger ones
  // answer null), max_size_bytes the largest accepted at all.
  const uint64_t g = gz.size();
  const Json null_size = {{"uncompressed_size", nullptr}}, full_size = {{"uncompressed_size", 5000}};
  // A string in answer marks a refusal and an object marks a success; the loop below picks err or
  // ok by that.
  struct ProbeCase {
    Json limits;
    Json answer;  // or the refusal's text
  };
  const std::string too_large =
      "File too large: " + std::to_string(g) + " bytes (max: " + std::to_string(g - 1) + " bytes)";
  // The acceptance limit is decided first: with max_size_bytes g - 1 and max_bytes 0 the object is
  // refused, not answered with null. A limit equal to the size passes in both cases. A max_bytes
  // of 0 is a real limit that this object exceeds, so the answer is null.
  const ProbeCase probes[] = {
      {Json::object(), full_size},
      {{{"max_bytes", g}}, full_size},
      {{{"max_bytes", g - 1}}, null_size},
      {{{"max_bytes", 0}}, null_size},
      {{{"max_size_bytes", g}}, full_size},
      {{{"max_size_bytes", g - 1}}, too_large},
      {{{"max_size_bytes", g - 1}, {"max_bytes", 0}}, too_large},
      {{{"max_size_bytes", g}, {"max_bytes", g - 1}}, null_size},
  };
  for (const auto& c : probes) {
    SCOPED_TRACE(c.limits.dump());
    Json o = {{"bucket", "pre"}, {"key", "big.gz"}};
    o.update(c.limits);
    if (c.answer.is_string())
      EXPECT_EQ(err("s3_probe_gzip", opts(o)), c.answer.get<std::string>());
    else
      EXPECT_EQ(ok("s3_probe_gzip", opts(o)), c.answer);
  }
  // A file of two members counts both, as `zcat | wc -c` does; a tar.gz
  // split over two members lists as `tar tzf` lists it.
  std::string two = tool_output(
      "d=$(mktemp -d) && cd $d && printf 'first member\\n' > a && printf 'second member\\n' > b && gzip a b && "
      "cat a.gz b.gz && rm -rf $d");
  server_.put("pre", "two.gz", two);
  // "first member\n" is 13 bytes and "second member\n" 14, together 27. The size field in a gzip
  // trailer covers its own member only, so reading the last one would give 14.
  EXPECT_EQ(ok("s3_probe_gzip", opts({{"bucket", "pre"}, {"key", "two.gz"}})), (Json{{"uncompressed_size", 27}}));
  // The cut at byte 2048 falls inside an entry. With tar's 512-byte blocks, the first four are the
  // header of f, the header and data of f/1, and the header of f/2, whose data opens the second
  // member. --no-recursion keeps f from bringing in its files a second time.
  std::string split = tool_output(
      "d=$(mktemp -d) && cd $d && mkdir f && for i in 1 2 3 4; do printf \"$i\" > f/$i; done && "
      "tar --no-recursion -cf t.tar f f/1 f/2 f/3 f/4 && head -c 2048 t.tar | gzip > s.tgz && tail -c +2049 t.tar | "
      "gzip >> s.tgz "
      "&& cat s.tgz && rm -rf $d");
  server_.put("pre", "split.tgz", split);
  // tar itself supplies the expected names, and their order, from the same bytes on its standard
  // input.
  auto listed = run_program({"tar", "tzf", "-"}, split);
  ASSERT_EQ(listed.status, 0);
  Json parts = ok("s3_list_tar_entries", opts({{"bucket", "pre"}, {"key", "split.tgz"}}));
  std::string names;
  for (const auto& e : parts["entries"]) names += e["name"].get<std::string>() + "\n";
  EXPECT_EQ(names, listed.out);
  EXPECT_EQ(parts["total_entries"], 5);
  EXPECT_EQ(err("s3_probe_gzip", opts({{"bucket", "pre"}, {"key", "z.zip"}})),
            "Failed to decompress gzip: it is not gzip data");
}

// A preview never reads an object beyond the hard cap: the announced size is
// refused before the body, even without maxBytes.
TEST(S3PreviewCap, AnnouncedSizeAboveTheCapIsRefusedFirst) {
  // Announces one byte more than the cap but sends only "PK". The promised body never arrives, so
  // the expected message can come only from the announced length.
  fw::test::LoopbackServer stub([](const fw::test::ServerRequest&, fw::test::ServerConnection& conn) {
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPreviewMaxObjectBytes + 1) +
               "\r\nContent-Type: application/zip\r\n\r\nPK");
  });
  // Built directly, without s3_connect, so that the client talks to the stub.
  S3Service service("us-east-1", {}, stub.url(""), make_client(stub.url(""), "AK", "SK"));
  auto r = fetch_object(service, FetchRequest{"b", "huge.zip"});
  EXPECT_EQ(r.message(), "The object is too large to preview: " + std::to_string(kPreviewMaxObjectBytes + 1) +
                             " bytes (the most is " + std::to_string(kPreviewMaxObjectBytes) + " bytes).");
  // When an object is over both limits, the caller's own limit words the refusal and the cap goes
  // unmentioned.
  FetchRequest limited{"b", "huge.zip"};
  limited.max_size_bytes = 10;
  EXPECT_EQ(fetch_object(service, limited).message(),
            "File too large: " + std::to_string(kPreviewMaxObjectBytes + 1) + " bytes (max: 10 bytes)");
}

}  // namespace
}  // namespace fw::s3::test
