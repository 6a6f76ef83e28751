// Serving the embedded interface: fallbacks, decoding and MIME types, over a
// small table compressed the way the build compresses the real one.
#include "webui/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "webui/app_context.hpp"

namespace fw::webui {
namespace {

// Checks how an asset table answers request paths: which key it picks, the MIME type it reports
// and the bytes it returns, along with path decoding and the parsed application configuration.
// Sample files are Brotli-compressed into a table whose entries point at the compressed blobs, and
// the lookups then run against those entries. The blobs must therefore stay alive and unmoved
// while the entries are in use.
std::string compress(const std::string& in) {
  // Passed in as the buffer's capacity and overwritten with the compressed length, which the
  // resize below uses to cut off the unused tail.
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const std::string kWoff = std::string("wOF2") + std::string(20, '\0');
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\1');
// The explicit length is needed because the literal starts with a NUL; without it the string would
// be empty.
const std::string kWasm = std::string("\0asm\1\0\0\0", 8);

struct Table {
  std::vector<std::string> keys, blobs;
  std::vector<AssetEntry> entries;
  Table(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [k, v] : files) {
      keys.push_back(k);
      blobs.push_back(compress(v));
    }
    // Entries are built only once both vectors have stopped growing: a later push_back could
    // reallocate and move short strings, leaving the data pointers dangling.
    for (size_t i = 0; i < keys.size(); ++i)
      entries.push_back({keys[i], reinterpret_cast<const uint8_t*>(blobs[i].data()), blobs[i].size()});
  }
};

TEST(Assets, ServesWithFallbacksAndTypes) {
  Table t({{"/index.html", "<div id=\"root\"></div>"},
           {"/print.html", "print page"},
           {"/assets/index-abc.js", "export {}"},
           {"/assets/worker.mjs", "self.onmessage=()=>{}"},
           {"/assets/style.css", "body{}"},
           {"/fonts/Virgil/Virgil-Regular.woff2", kWoff},
           {"/64x64.png", kPng},
           {"/assets/shfmt.wasm", kWasm},
           {"/logo.svg", "<svg/>"},
           {"/third-party-licenses.json", "[]"},
           {"/notes.txt", "plain"}});
  AssetTable table(t.entries);
  struct Case {
    std::string path;
    std::string key;
    std::string mime;
  };
  // An unknown path such as /tools/anything yields the index page, so the /INDEX.HTML row would
  // pass through either that fallback or a case-insensitive match.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/print", "/print.html", "text/html"},
      {"/print/", "/print.html", "text/html"},
      {"/tools/anything", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/worker.mjs", "/assets/worker.mjs", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/fonts/Virgil/Virgil-Regular.woff2", "/fonts/Virgil/Virgil-Regular.woff2", "application/font-woff"},
      {"/fonts/Virgil/Virgil%2DRegular.woff2", "/fonts/Virgil/Virgil-Regular.woff2", "application/font-woff"},
      {"/64x64.png", "/64x64.png", "image/png"},
      {"/assets/shfmt.wasm", "/assets/shfmt.wasm", "application/wasm"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/third-party-licenses.json", "/third-party-licenses.json", "application/json"},
      {"/notes.txt", "/notes.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    auto served = table.serve(c.path);
    // Stops the test on a miss, since the next lines dereference the result.
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->mime, c.mime) << c.path;
  }
  EXPECT_EQ(table.serve("/assets/style.css")->bytes, "body{}");
}

TEST(Assets, PercentDecoding) {
  EXPECT_EQ(decode_request_path("/a%20b"), "/a b");
  // An escape cut short, with one hex digit, stays as literal text.
  EXPECT_EQ(decode_request_path("/a%2"), "/a%2");
  // A lone 0xFF byte is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(decode_request_path("/%ff"), "/\xEF\xBF\xBD");
  EXPECT_EQ(decode_request_path("/%C3%A9"), "/\xC3\xA9");
}

TEST(Assets, EmptyTableHasNothingToServe) {
  // With no entries, the index fallback has nothing to return either.
  AssetTable table({});
  EXPECT_FALSE(table.serve("/index.html"));
}

TEST(AppContext, ConfigurationParses) {
  // Must succeed before the config pointer is dereferenced below.
  ASSERT_TRUE(generate_context());
  EXPECT_EQ(app_context().config->version, "0.8.1");
  EXPECT_EQ(app_context().config->identifier, "com.marlowen.Fennowick");
  EXPECT_EQ(app_context().config->window.min_width, 800);
}

}  // namespace
}  // namespace fw::webui
