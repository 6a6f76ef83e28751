// Archive and gzip reading of the explorer's previews, over archives made by
// the real tools (zip, 7z, tar, gzip) in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/utf8.hpp"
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

  auto plain = list_tar(tar, 200).value();
  ASSERT_EQ(plain.entries.size(), 3u);
  EXPECT_EQ(plain.entries[0].name, "dir/");
  EXPECT_TRUE(plain.entries[0].is_dir);
  EXPECT_EQ(plain.entries[1].name, "dir/a.txt");
  EXPECT_EQ(plain.entries[1].size, 4u);
  EXPECT_EQ(plain.entries[1].modified, "2024-03-09 17:05:00");
  EXPECT_EQ(plain.entries[2].modified, "");
  EXPECT_EQ(plain.entries[2].compressed_size, 0u);

  auto zipped = list_tar(gz, 2).value();
  EXPECT_EQ(zipped.entries.size(), 2u);
  EXPECT_EQ(zipped.total_entries, 3u);
  EXPECT_TRUE(zipped.truncated);
  w.write("two.tar.gz", two);
  auto listed = run_program({"sh", "-c", "tar tzf \"$0\"", w.path("two.tar.gz").string()});
  ASSERT_EQ(listed.status, 0) << listed.out;
  auto joined = list_tar(two, 200).value();
  std::string names;
  for (const auto& e : joined.entries) names += e.name + "\n";
  EXPECT_EQ(names, listed.out);
  EXPECT_EQ(joined.total_entries, 3u);
  EXPECT_FALSE(joined.truncated);
  // Bytes that are no tar, and a tar cut inside an entry's header or its
  // padding, answer a sentence of their own, not the reader's.
  const std::string not_tar =
      "Bad entry: the object is not a tar archive, or it is damaged or cut short. Check that it is a whole tar "
      "archive (.tar, .tar.gz, .tgz, .tar.bz2 or .tar.xz).";
  EXPECT_EQ(list_tar(std::string(1024, 'x'), 200).message(), not_tar);
  std::string cut = tar.substr(0, 512 + 512 + 100);
  EXPECT_EQ(list_tar(cut, 200).message(), not_tar);
  EXPECT_EQ(list_tar(tar.substr(0, 512 + 300), 200).message(), not_tar);
  EXPECT_EQ(list_tar(gzip_of(w, "junk", std::string(1024, 'x')), 200).message(),
            "Failed to read tar entries: the object is not a gzip-compressed tar archive, or it is damaged. Check that "
            "it is a whole .tar.gz or .tgz file.");
  // Cut inside an entry's content: the entry is named.
  EXPECT_EQ(list_tar(tar.substr(0, 512 + 512 + 2), 200).message(),
            "Bad entry: entry 2 (dir/a.txt) announces 4 bytes, but the archive ends 2 bytes into it, so it is "
            "damaged or cut short.");
}

// The names `tar tf` lists for an archive file of the folder.
std::string tar_names(const Workdir& w, const std::string& name) {
  auto r = run_program({"tar", "tf", w.path(name).string()});
  EXPECT_EQ(r.status, 0) << name << ": " << r.out;
  return r.out;
}

std::string names_of(const S3ArchiveListing& listing) {
  std::string out;
  for (const auto& e : listing.entries) out += e.name + "\n";
  return out;
}

TEST(S3Tar, TheBytesTellTheCompression) {
  Workdir w;
  for (int i = 1; i <= 7; ++i) w.write("src/f/" + std::to_string(i) + ".txt", std::string(static_cast<size_t>(i), 'x'));
  // A .tar.gz of two members, as a parallel compressor writes it, under
  // names that say nothing or the wrong thing.
  w.run({"sh", "-c",
         "cd src && tar -cf ../all.tar f && head -c 2048 ../all.tar | gzip > ../BACKUP.TGZ && "
         "tail -c +2049 ../all.tar | gzip >> ../BACKUP.TGZ && cp ../BACKUP.TGZ ../noext.tar && "
         "tar -cjf ../x.tar.bz2 f && tar -cJf ../x.tar.xz f && cp ../x.tar.xz ../x.tgz && "
         "bzip2 -c ../all.tar > ../two.tbz && bzip2 -c /dev/null >> ../two.tbz && cp ../all.tar ../plain.tar.gz"});
  for (const char* name : {"BACKUP.TGZ", "noext.tar", "x.tar.bz2", "x.tar.xz", "x.tgz", "two.tbz", "plain.tar.gz"}) {
    SCOPED_TRACE(name);
    const std::string listed = tar_names(w, name);
    auto listing = list_tar(w.read(name), 200);
    ASSERT_TRUE(listing) << listing.message();
    EXPECT_EQ(names_of(*listing), listed);
    EXPECT_EQ(listing->total_entries, 8u);
    for (const auto& e : listing->entries)
      if (!e.is_dir) {
        EXPECT_EQ(e.size, static_cast<uint64_t>(e.name[2] - '0')) << e.name;
      }
  }
  // Bytes that start as bzip2 or xz but do not go on as such, or go on with
  // no tar inside, answer the sentence of their compression.
  w.write("src/junk", std::string(1024, 'j'));
  w.run({"sh", "-c", "cd src && bzip2 -c junk > ../junk.bz2 && xz -c junk > ../junk.xz"});
  struct Case {
    std::string bytes;
    std::string sentence;
  } cases[] = {
      {w.read("junk.bz2"),
       "Failed to read tar entries: the object is not a bzip2-compressed tar archive, or it is damaged. Check that it "
       "is a whole .tar.bz2 or .tbz2 file."},
      {std::string("BZh9") + std::string(600, 'q'),
       "Failed to read tar entries: the object is not a bzip2-compressed tar archive, or it is damaged. Check that it "
       "is a whole .tar.bz2 or .tbz2 file."},
      {w.read("junk.xz"),
       "Failed to read tar entries: the object is not an xz-compressed tar archive, or it is damaged. Check that it "
       "is a whole .tar.xz or .txz file."},
      {w.read("x.tar.xz").substr(0, 200),
       "Failed to read tar entries: the object is not an xz-compressed tar archive, or it is damaged. Check that it "
       "is a whole .tar.xz or .txz file."},
  };
  for (const auto& c : cases) EXPECT_EQ(list_tar(c.bytes, 200).message(), c.sentence);
}

// An archive written by Python's tarfile: entries with the given names (or
// extended headers), each holding `body`.
std::string python_tar(const Workdir& w, const std::string& script_body) {
  w.write("make.py", "import tarfile, io, sys\nout = io.BytesIO()\n" + script_body +
                         "\nsys.stdout.buffer.write(out.getvalue())\n");
  auto r = run_program({"python3", w.path("make.py").string()});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

TEST(S3Tar, LongNamesAreListedUpToTheNameLimit) {
  Workdir w;
  // Long names in both forms, one of 20 MB; GNU tar lists them whole.
  const std::string archive = python_tar(w, R"(
names = ['a' * 300, 'b' * 4096, 'c' * 4097, 'd' + 'é' * 3000, 'e' * 20_000_000]
t = tarfile.open(fileobj=out, mode='w', format=tarfile.GNU_FORMAT)
for fmt in (tarfile.GNU_FORMAT, tarfile.PAX_FORMAT):
    t.format = fmt
    for n in names:
        i = tarfile.TarInfo(n)
        i.size = 3
        i.mtime = 1700000000
        t.addfile(i, io.BytesIO(b'abc'))
t.close()
)");
  w.write("long.tar", archive);
  const std::string listed = tar_names(w, "long.tar");
  auto listing = list_tar(archive, 200);
  ASSERT_TRUE(listing) << listing.message();
  ASSERT_EQ(listing->total_entries, 10u);
  std::vector<std::string> gnu;
  for (size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
    gnu.push_back(listed.substr(at, end - at));
  ASSERT_EQ(gnu.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto& e = listing->entries[i];
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(e.modified, "2023-11-14 22:13:20");
    if (gnu[i].size() <= kTarNameLimit) {
      EXPECT_EQ(e.name, gnu[i]);
      continue;
    }
    // Cut at a whole character within the limit, saying how long it was.
    const std::string tail = "… (cut at 4096 bytes of a name of " + std::to_string(gnu[i].size()) + " bytes)";
    ASSERT_TRUE(e.name.ends_with(tail)) << e.name.substr(0, 40);
    const std::string head = e.name.substr(0, e.name.size() - tail.size());
    EXPECT_GE(head.size(), kTarNameLimit - 3);
    EXPECT_LE(head.size(), kTarNameLimit);
    EXPECT_TRUE(gnu[i].starts_with(head));
    EXPECT_TRUE(is_valid_utf8(head));
  }
}

// The sentence a listing answers, or what it listed.
std::string refusal(const Result<S3ArchiveListing>& r) { return r ? "listed: " + names_of(*r) : r.message(); }

// A size that the archive cannot hold, in an extended header or a long-name
// header, is refused with a sentence; nothing is sized by it first.
TEST(S3Tar, AnnouncedSizesBeyondTheArchiveAreRefused) {
  Workdir w;
  // One entry "a.txt" of 3 bytes whose extended header gives `size`.
  const auto with_pax_size = [&](const std::string& size) {
    return python_tar(w,
                      "t = tarfile.open(fileobj=out, mode='w', format=tarfile.PAX_FORMAT)\n"
                      "i = tarfile.TarInfo('a.txt')\ni.size = 3\ni.pax_headers = {'size': '" +
                          size + "'}\nt.addfile(i, io.BytesIO(b'abc'))\nt.close()\n");
  };
  const std::string honest = with_pax_size("3");
  auto listed = list_tar(honest, 200);
  ASSERT_TRUE(listed) << listed.message();
  ASSERT_EQ(listed->entries.at(0).size, 3u);
  // After the extended header (two blocks) and a.txt's header, the archive
  // (padded by the writer to whole records) holds this many bytes.
  const std::string after = std::to_string(honest.size() - 3 * 512);
  struct Case {
    std::string size;
    std::string sentence;
  } cases[] = {
      {"1000000000000000000", "Bad entry: entry 1 (a.txt) announces 1000000000000000000 bytes, but the archive ends " +
                                  after + " bytes into it, so it is damaged or cut short."},
      {"99999999999999999999999",
       "Bad entry: entry 1 (a.txt) announces 99999999999999999999999 bytes, but the "
       "archive ends 0 bytes into it, so it is damaged or cut short."},
      {"3x",
       "Bad entry: the extended header of entry 1 (a.txt) gives its size as \"3x\", which is not a number of "
       "bytes."},
      {"",
       "Bad entry: the extended header of entry 1 (a.txt) gives its size as \"\", which is not a number of "
       "bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string archive = with_pax_size(c.size);
    EXPECT_EQ(refusal(list_tar(archive, 200)), c.sentence);
    // Compressed, the same: the end is found by decoding, not foreseen.
    w.write("p.tar", archive);
    w.run({"gzip", "-kf", "p.tar"});
    EXPECT_EQ(refusal(list_tar(w.read("p.tar.gz"), 200)), c.sentence);
  }
  // A long name, or an extended header, that announces more than follows.
  const std::string gnu = python_tar(w,
                                     "t = tarfile.open(fileobj=out, mode='w', format=tarfile.GNU_FORMAT)\n"
                                     "i = tarfile.TarInfo('n' * 20_000_000)\nt.addfile(i)\nt.close()\n");
  EXPECT_EQ(refusal(list_tar(gnu.substr(0, 10240), 200)),
            "Bad entry: the long name of entry 1 announces 20000001 bytes, but the archive ends 9728 bytes into it, "
            "so it is damaged or cut short.");
  const std::string pax = python_tar(w,
                                     "t = tarfile.open(fileobj=out, mode='w', format=tarfile.PAX_FORMAT)\n"
                                     "i = tarfile.TarInfo('p' * 20_000_000)\nt.addfile(i)\nt.close()\n");
  EXPECT_TRUE(refusal(list_tar(pax.substr(0, 10240), 200))
                  .starts_with("Bad entry: the extended header of entry 1 "
                               "announces 200000"));
  // Records that do not add up are damage, said as such.
  std::string bent = honest;
  const size_t record = bent.find(" size=3\n");
  ASSERT_NE(record, std::string::npos);
  bent[record - 1] = '7';  // the record's length, "9" as written
  EXPECT_EQ(refusal(list_tar(bent, 200)),
            "Bad entry: the extended header of entry 1 is damaged, so the archive cannot be listed past it.");
}

// A symbolic link holds its target: the listings give its length, as
// `7z l -slt` does, and the entry reads as the target, as `unzip -p` prints it.
TEST(S3Archives, SymbolicLinksHoldTheirTarget) {
  Workdir w;
  w.write("src/hello", "hi\n");
  w.run({"sh", "-c",
         "cd src && ln -s hello link && ln -s ../some/longer/target far && zip -q -y ../l.zip hello link far && "
         "7z a -bd ../l.7z hello link far >/dev/null"});
  const auto unzip_p = [&](const std::string& entry) {
    auto r = run_program({"unzip", "-p", w.path("l.zip").string(), entry});
    EXPECT_EQ(r.status, 0);
    return r.out;
  };
  const std::string zip = w.read("l.zip");
  for (const std::string entry : {"link", "far", "hello"}) {
    SCOPED_TRACE(entry);
    const std::string expected = unzip_p(entry);
    EXPECT_EQ(read_zip_entry(zip, entry, std::nullopt, kPreviewDefaultBytes).value(), expected);
    EXPECT_EQ(read_zip_entry(zip, entry, std::nullopt, 3).value(), expected.substr(0, 3));
  }
  auto slt = run_program({"7z", "l", "-slt", w.path("l.7z").string()});
  ASSERT_EQ(slt.status, 0);
  std::map<std::string, uint64_t> sizes;  // what 7z says
  std::string path;
  for (size_t at = 0, end; (end = slt.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = slt.out.substr(at, end - at);
    if (line.starts_with("Path = ")) path = line.substr(7);
    if (line.starts_with("Size = ") && !path.empty()) sizes[path] = std::stoull(line.substr(7));
  }
  ASSERT_EQ(sizes.size(), 3u) << slt.out;
  for (const auto& listing : {list_7z_blocking(w.read("l.7z"), 200).value(), list_zip(zip, 200, 52428800).value()}) {
    ASSERT_EQ(listing.entries.size(), 3u);
    for (const auto& e : listing.entries) EXPECT_EQ(e.size, sizes.at(e.name)) << e.name;
  }
}

}  // namespace
}  // namespace fw::s3::test
