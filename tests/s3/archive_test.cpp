// Archive and gzip reading of the explorer's previews, over archives made by
// the real tools (zip, 7z, tar, gzip) in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "s3/s3_archive.hpp"
#include "s3/s3_test_support.hpp"
#include "support/plain_sentence.hpp"

namespace fw::s3::test {
namespace {

namespace fs = std::filesystem;

class Workdir {
 public:
  Workdir() {
    std::string tmpl = (fs::temp_directory_path() / "archive-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Workdir() { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& body) const {
    fs::create_directories(path(name).parent_path());
    std::ofstream(path(name), std::ios::binary) << body;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs a tool inside the folder; the test fails when it fails.
  void run(std::vector<std::string> argv) const {
    std::vector<std::string> sh = {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir_.string()};
    sh.insert(sh.end(), argv.begin(), argv.end());
    auto r = run_program(sh);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out;
  }

 private:
  fs::path dir_;
};

std::string gzip_of(const Workdir& w, const std::string& name, const std::string& body) {
  w.write(name, body);
  w.run({"gzip", "-kf", name});
  return w.read(name + ".gz");
}

// What `zcat` writes for a file of the folder: the reference content.
std::string zcat_of(const Workdir& w, const std::string& name) {
  auto r = run_program({"sh", "-c", "zcat \"$0\"", w.path(name).string()});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

TEST(S3Gzip, DecodesEveryMemberUpToTheLimit) {
  Workdir w;
  std::string one = gzip_of(w, "a", "first member\n");
  std::string two = gzip_of(w, "b", "second member\n");
  // Two files compressed apart and joined, as concatenated logs are; and a
  // large text cut into members at an arbitrary point, so that a member
  // ends inside the decoder's 32 KiB input buffer.
  w.write("both.gz", one + two);
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  std::string split = gzip_of(w, "p1", big.substr(0, 70001)) + gzip_of(w, "p2", big.substr(70001)) + one;
  w.write("split.gz", split);
  for (const char* name : {"both.gz", "split.gz"}) {
    std::string data = w.read(name), expected = zcat_of(w, name);
    EXPECT_EQ(gunzip_blocking(data, "k", kPreviewDefaultBytes).value(), expected) << name;
    EXPECT_EQ(gzip_uncompressed_size(data).value(), expected.size()) << name;
    // A limit inside the second member cuts there.
    EXPECT_EQ(gunzip_blocking(data, "k", expected.size() - 3).value(), expected.substr(0, expected.size() - 3));
  }
  EXPECT_EQ(gzip_uncompressed_size(one + two).value(), 27u);
  // Padding after the last member (tape blocks, trailing bytes) is ignored,
  // as zcat ignores it.
  EXPECT_EQ(gzip_uncompressed_size(one + std::string(512, '\0')).value(), 13u);
  EXPECT_EQ(gzip_uncompressed_size(one + "trailing bytes").value(), 13u);
  // Exactly the limit answers all of it; a shorter limit cuts.
  EXPECT_EQ(gunzip_blocking(one, "k", 13).value(), "first member\n");
  EXPECT_EQ(gunzip_blocking(one, "k", 5).value(), "first");
  EXPECT_EQ(gunzip_blocking(one, "k", 0).value(), "");
  // Damage after the limit goes unnoticed; before it, it fails.
  std::string bad_crc = one;
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  EXPECT_EQ(gunzip_blocking(bad_crc, "k", 4).value(), "firs");
  EXPECT_EQ(gunzip_blocking(bad_crc, "logs/x.gz", 100).message(),
            "Failed to decompress logs/x.gz: its checksum does not match, so the object is damaged");
  std::string bad_data = two;
  bad_data[12] = static_cast<char>(0xff);

  // Every reason is our own, never the decoder's words.
  struct Case {
    std::string data;
    std::string reason;
  } cases[] = {{"plain text, not gzip", "it is not gzip data"},
               {"", "it is not gzip data"},
               {one.substr(0, one.size() - 4), "it is cut short"},
               {one + two.substr(0, 5), "it is cut short"},
               {one + bad_crc, "its checksum does not match, so the object is damaged"},
               {bad_data, "its compressed data is damaged"}};
  for (const auto& c : cases) {
    EXPECT_EQ(gunzip_blocking(c.data, "data.gz", 100).message(), "Failed to decompress data.gz: " + c.reason);
    EXPECT_EQ(gzip_uncompressed_size(c.data).message(), c.reason);
    EXPECT_TRUE(fw::test::is_plain_sentence(c.reason));
  }
}

TEST(S3Zip, ListsTheCentralDirectory) {
  Workdir w;
  w.write("src/docs/readme.txt", std::string(1000, 'r'));
  w.write("src/docs/notes.txt", "notes");
  w.write("src/secret.txt", "classified");
  w.write("src/caf\x82.txt", "cp437");  // é in code page 437, not UTF-8
  w.run({"sh", "-c", "cd src && TZ=UTC zip -q -X ../plain.zip docs/ docs/readme.txt docs/notes.txt 'caf\x82.txt'"});
  w.run({"sh", "-c", "cd src && zip -q -X -P pw ../plain.zip secret.txt"});
  std::string zip = w.read("plain.zip");

  auto listing = list_zip(zip, 200, 52428800).value();
  ASSERT_EQ(listing.entries.size(), 5u);
  EXPECT_EQ(listing.total_entries, 5u);
  EXPECT_FALSE(listing.truncated);
  const auto& e = listing.entries;
  EXPECT_EQ(e[0].name, "docs/");
  EXPECT_TRUE(e[0].is_dir);
  EXPECT_EQ(e[1].name, "docs/readme.txt");
  EXPECT_EQ(e[1].size, 1000u);
  EXPECT_LT(e[1].compressed_size, 1000u);
  EXPECT_FALSE(e[1].is_dir);
  EXPECT_EQ(e[1].modified.size(), 19u);
  EXPECT_EQ(e[1].modified.back() % 2, 0);  // two-second steps
  EXPECT_EQ(e[3].name, "caf\xc3\xa9.txt");
  EXPECT_EQ(e[4].name, "secret.txt");
  EXPECT_TRUE(e[4].encrypted);
  EXPECT_FALSE(e[1].encrypted);

  // The budget is tested before each entry against the sizes listed so far.
  auto budget = list_zip(zip, 200, 0).value();
  ASSERT_EQ(budget.entries.size(), 2u);  // the folder has size 0
  EXPECT_TRUE(budget.truncated);
  auto none = list_zip(zip, 0, 52428800).value();
  EXPECT_TRUE(none.entries.empty());
  EXPECT_TRUE(none.truncated);
  EXPECT_EQ(none.total_entries, 5u);

  EXPECT_EQ(list_zip("not a zip at all, just some text", 200, 100).message(),
            "Failed to open ZIP archive: could not find the end of the central directory");
}

TEST(S3Zip, TwoHundredFiftyEntriesAreCutAtTheDefault) {
  Workdir w;
  for (int i = 0; i < 250; ++i) w.write("many/f" + std::to_string(i), "x");
  w.run({"sh", "-c", "cd many && zip -q ../many.zip *"});
  auto listing = list_zip(w.read("many.zip"), 200, 52428800).value();
  EXPECT_EQ(listing.entries.size(), 200u);
  EXPECT_TRUE(listing.truncated);
  EXPECT_EQ(listing.total_entries, 250u);
}

TEST(S3Zip, ReadsOneEntryWithThePasswordRule) {
  Workdir w;
  w.write("src/a.txt", "alpha content");
  w.write("src/big.txt", std::string(200000, 'b'));
  w.write("src/secret.txt", "the secret text");
  w.run({"sh", "-c", "cd src && zip -q ../t.zip a.txt big.txt && zip -q -P s3cret ../t.zip secret.txt"});
  std::string zip = w.read("t.zip");
  std::optional<std::string> none;
  const uint64_t all = kPreviewDefaultBytes;

  EXPECT_EQ(read_zip_entry(zip, "a.txt", none, all).value(), "alpha content");
  EXPECT_EQ(read_zip_entry(zip, "a.txt", std::string("ignored"), all).value(), "alpha content");
  EXPECT_EQ(read_zip_entry(zip, "big.txt", none, all).value().size(), 200000u);
  EXPECT_EQ(read_zip_entry(zip, "big.txt", none, 70000).value(), std::string(70000, 'b'));
  EXPECT_EQ(read_zip_entry(zip, "a.txt", none, 0).value(), "");
  EXPECT_EQ(read_zip_entry(zip, "secret.txt", std::string("s3cret"), all).value(), "the secret text");
  EXPECT_EQ(read_zip_entry(zip, "secret.txt", none, all).message(), "PASSWORD_REQUIRED");
  EXPECT_EQ(read_zip_entry(zip, "secret.txt", std::string(""), all).message(), "PASSWORD_REQUIRED");
  EXPECT_EQ(read_zip_entry(zip, "secret.txt", std::string("wrong"), all).message(), "INVALID_PASSWORD");
  EXPECT_EQ(read_zip_entry(zip, "A.TXT", none, all).message(), "Failed to read A.TXT: no such entry in the archive");
  EXPECT_EQ(read_zip_entry(zip, " a.txt", none, all).message(), "Failed to read  a.txt: no such entry in the archive");
  EXPECT_TRUE(read_zip_entry("PK junk", "a.txt", none, all).message().starts_with("Failed to open ZIP archive: "));
}

TEST(S3SevenZip, ListsEntriesFoldersIncluded) {
  Workdir w;
  for (int i = 0; i < 499; ++i) w.write("seven/d/f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  w.run({"sh", "-c", "cd seven && 7z a -bd -y ../s.7z d >/dev/null"});
  std::string archive = w.read("s.7z");

  auto cut = list_7z_blocking(archive, 200).value();
  EXPECT_EQ(cut.entries.size(), 200u);
  EXPECT_EQ(cut.total_entries, 500u);
  EXPECT_TRUE(cut.truncated);
  auto all = list_7z_blocking(archive, 500).value();
  EXPECT_FALSE(all.truncated);
  int dirs = 0;
  for (const auto& e : all.entries) {
    EXPECT_EQ(e.compressed_size, 0u);
    EXPECT_FALSE(e.encrypted);
    EXPECT_EQ(e.modified.size(), 19u) << e.name;
    if (e.is_dir) {
      ++dirs;
      EXPECT_EQ(e.name, "d");
    } else {
      EXPECT_TRUE(e.name.starts_with("d/f")) << e.name;
      EXPECT_EQ(e.size, std::string("content ").size() + e.name.size() - 7) << e.name;
    }
  }
  EXPECT_EQ(dirs, 1);
  // Names beyond ASCII, stored by 7z as UTF-16, come out as UTF-8 whatever
  // the locale the program runs in.
  w.write("uni/日本.txt", "ja");
  w.write("uni/x-é-y.txt", "fr");
  w.write("uni/😀/a.txt", "e");
  w.run({"sh", "-c", "cd uni && LC_ALL=C.UTF-8 7z a -bd -y ../u.7z 日本.txt x-é-y.txt 😀 >/dev/null"});
  auto uni = list_7z_blocking(w.read("u.7z"), 200).value();
  std::set<std::string> names;
  for (const auto& e : uni.entries) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"日本.txt", "x-é-y.txt", "😀", "😀/a.txt"}));
  for (std::string tiny : {"", "7z", "12345"})
    EXPECT_TRUE(list_7z_blocking(tiny, 200).message().starts_with("Failed to open 7z archive: ")) << tiny;

  // A signature header that puts the archive's header past the end of the
  // bytes (by its offset or its length, up to 2^64 - 1) is refused before the
  // reader sizes anything by it.
  auto with_u64 = [&](size_t at, uint64_t v) {
    std::string bytes = archive;
    for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    return bytes;
  };
  const uint64_t room = archive.size() - 32;
  for (const auto& [at, value] : std::vector<std::pair<size_t, uint64_t>>{
           {20, 0x0028000000000052}, {20, ~uint64_t{0}}, {12, room}, {12, ~uint64_t{0}}})
    EXPECT_EQ(list_7z_blocking(with_u64(at, value), 200).message(),
              "Failed to open 7z archive: its header lies beyond the end of the file")
        << at << " " << value;
}

TEST(S3Tar, ListsPlainAndGzippedArchives) {
  Workdir w;
  w.write("t/dir/a.txt", "aaaa");
  w.write("t/dir/b.txt", "bb");
  w.write("t/zero.txt", "z");
  w.run({"touch", "-d", "@0", "t/zero.txt"});
  w.run({"touch", "-d", "2024-03-09 17:05:00 UTC", "t/dir/a.txt"});
  w.run({"sh", "-c", "cd t && tar --no-recursion -cf ../t.tar dir/ dir/a.txt zero.txt"});
  std::string tar = w.read("t.tar");
  // A whole tar in one gzip member, and the same tar split over two members
  // after its second entry: both list what `tar tzf` lists.
  std::string gz = gzip_of(w, "whole", tar);
  std::string two = gzip_of(w, "part1", tar.substr(0, 1536)) + gzip_of(w, "part2", tar.substr(1536));

  auto plain = list_tar(tar, false, 200).value();
  ASSERT_EQ(plain.entries.size(), 3u);
  EXPECT_EQ(plain.entries[0].name, "dir/");
  EXPECT_TRUE(plain.entries[0].is_dir);
  EXPECT_EQ(plain.entries[1].name, "dir/a.txt");
  EXPECT_EQ(plain.entries[1].size, 4u);
  EXPECT_EQ(plain.entries[1].modified, "2024-03-09 17:05:00");
  EXPECT_EQ(plain.entries[2].modified, "");
  EXPECT_EQ(plain.entries[2].compressed_size, 0u);

  auto zipped = list_tar(gz, true, 2).value();
  EXPECT_EQ(zipped.entries.size(), 2u);
  EXPECT_EQ(zipped.total_entries, 3u);
  EXPECT_TRUE(zipped.truncated);
  w.write("two.tar.gz", two);
  auto listed = run_program({"sh", "-c", "tar tzf \"$0\"", w.path("two.tar.gz").string()});
  ASSERT_EQ(listed.status, 0) << listed.out;
  auto joined = list_tar(two, true, 200).value();
  std::string names;
  for (const auto& e : joined.entries) names += e.name + "\n";
  EXPECT_EQ(names, listed.out);
  EXPECT_EQ(joined.total_entries, 3u);
  EXPECT_FALSE(joined.truncated);
  EXPECT_EQ(list_tar(tar, true, 200).message(), "Failed to read tar entries: not in gzip format");
  // Bytes that are no tar, and a tar cut inside an entry's header, answer a
  // sentence of their own, not the reader's.
  const std::string not_tar =
      "Bad entry: the object is not a tar archive, or it is damaged or cut short. Check that it is a whole .tar, "
      ".tar.gz or .tgz file.";
  EXPECT_EQ(list_tar(std::string(1024, 'x'), false, 200).message(), not_tar);
  std::string cut = tar.substr(0, 512 + 512 + 100);
  EXPECT_EQ(list_tar(cut, false, 200).message(), not_tar);
  EXPECT_EQ(list_tar(gzip_of(w, "junk", std::string(1024, 'x')), true, 200).message(),
            "Failed to read tar entries: the object is not a gzip-compressed tar archive, or it is damaged. Check that "
            "it is a whole .tar.gz or .tgz file.");
}

}  // namespace
}  // namespace fw::s3::test
