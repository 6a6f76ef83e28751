// The saved scan file: its exact layout, the reader's limits and checks,
// loading with the root and one-file-system tests, and saves that fail
// without harming an older file.
#include "disk_usage/saved_scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/paths.hpp"
#include "app/replace_file.hpp"
#include "disk_usage/classify.hpp"
#include "disk_usage/disk_usage_scan.hpp"
#include "du_test_util.hpp"
#include "support/child_memory.hpp"

namespace fw::disk_usage {
namespace {

using test::dir_node;
using test::file_node;
using test::read_all;

// Unpacks a whole saved file so a test can look at the raw bytes. When the frame records its
// content size, one call fills a string of exactly that size; otherwise the data goes through the
// streaming decoder in 64 KiB pieces. Damaged data raises no error here: the one-call path returns
// an empty string, and the streaming path returns whatever was decoded before the error.
std::string decompress(const std::string& data) {
  unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  std::string out;
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR) {
    out.resize(size);
    size_t n = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
  }
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::vector<char> buf(1 << 16);
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) break;
    out.append(buf.data(), o.pos);
  }
  ZSTD_freeDCtx(d);
  return out;
}

// Appends the lowest byte first, whatever the byte order of the machine, so 1 becomes 01 00 00 00.
// The shift is by 8 * i bits, and the cast keeps just the low byte of each result.
void put_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
// The reverse of put_u32: it starts at the highest byte, s[at + 3], and shifts the earlier ones in
// below it. The cast to unsigned char matters, since a plain char of 0x80 or more could be
// sign-extended and set all the upper bits. The caller must make sure that four bytes exist from
// `at` on.
uint32_t get_u32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A node record by hand: name, kind, flags, four sizes, then what follows.
std::string node_bytes(const std::string& name, uint8_t kind, uint8_t flags, std::string tail = "",
                       uint32_t children = 0) {
  std::string s;
  put_u32(s, static_cast<uint32_t>(name.size()));
  s += name;
  s.push_back(static_cast<char>(kind));
  s.push_back(static_cast<char>(flags));
  // The values differ so that a mix-up shows. The third is the node's own file count, so each
  // record made here adds 1 to the tree's `files`.
  for (uint64_t v : {100, 200, 1, 5}) put_u64(s, v);
  s += tail;
  put_u32(s, children);
  return s;
}

// Builds the header text by hand, so the reader is tested against a fixed layout and not against
// what the writer happens to produce. `root` goes in without escaping, so it must hold no quotes
// or backslashes. `one_fs` sets just the outer field; the one inside the summary stays true.
std::string header_json(const std::string& root, bool one_fs = true, bool full_summary = true) {
  std::string summary =
      R"({"generation":3,"root":")" + root +
      R"(","name":"r","allocated":1,"apparent":1,"allocated_visible":1,"apparent_visible":1,"files":1,)"
      R"("files_visible":1,"dirs":0,"errors":0,"messages":[],"skipped_mounts":[],"elapsed_ms":1500,)"
      R"("scanned_at_ms":1700000000000,"one_filesystem":true,"disk_root":"/","volume_name":"v","volume_fs":"ext4",)"
      R"("total":10,"free":5,"available":4)";
  // Without these three fields the header looks like one whose summary lacks them, which
  // HeaderReading expects to load with default values.
  if (full_summary) summary += R"(,"drive":null,"origin":"scan","reused_dirs":7)";
  summary += "}";
  return R"({"root":")" + root + R"(","one_filesystem":)" + (one_fs ? "true" : "false") + R"(,"summary":)" + summary +
         R"(,"marker":null})";
}

// Writes magic, version, header length, header and nodes as one compressed frame. Each part can be
// set wrongly on its own, so a test can break one thing and leave the rest valid. `magic` must
// point to at least four bytes, as exactly four are copied.
void write_raw(const fs::path& file, const std::string& header, const std::string& nodes, const char* magic = "FWDU",
               uint32_t version = 1, std::optional<uint32_t> length = std::nullopt) {
  std::string raw(magic, 4);
  put_u32(raw, version);
  put_u32(raw, length.value_or(static_cast<uint32_t>(header.size())));
  raw += header;
  raw += nodes;
  // ZSTD_compressBound gives the worst-case size, so the compressor cannot run out of room; the
  // string is then cut to the size really written.
  std::string packed(ZSTD_compressBound(raw.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when the function returns.
  std::ofstream(file, std::ios::binary) << packed;
}

// One tree that uses each optional part of a node: a link identity, a group with linked files, and
// the cloud, protected, read-error and hidden marks. A field that the writer or reader drops then
// shows up in expect_same_tree.
ScanNode sample_tree() {
  ScanNode linked = file_node("linked", 4096);
  linked.link_id = LinkId{11, 22};
  ScanNode group = file_node("90 smaller files", 900);
  group.own_files = 90;
  group.linked_files = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  ScanNode cloud = dir_node("Dropbox");
  cloud.cloud = true;
  cloud.own_files = 4;
  ScanNode locked = dir_node("Photos");
  locked.is_protected = true;
  // The byte 0xFF cannot occur in valid UTF-8. File names on Linux are plain bytes, so the name
  // has to come back unchanged and not replaced or refused.
  ScanNode broken = dir_node("broken", {file_node("bad-\xFF-name", 10)});
  broken.read_error = true;
  ScanNode root = dir_node("root", {dir_node("node_modules", {file_node("x.png", 5000)}), linked, group, cloud, locked,
                                    broken, file_node(".hidden", 7, 7, true), file_node("package.json", 1)});
  root.link_id = LinkId{1, 99};
  root.modified = 1234;
  // Must come after the last change to the nodes, because the totals compared later are worked out
  // from the nodes' own values.
  finish_tree(root);
  return root;
}

// Compares the stored fields and also some derived ones, such as category, reclaim and the totals,
// so it checks too that loading works these out again as finish_tree did for the original.
void expect_same_tree(const ScanNode& a, const ScanNode& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.hidden, b.hidden);
  EXPECT_EQ(a.read_error, b.read_error);
  EXPECT_EQ(a.cloud, b.cloud);
  EXPECT_EQ(a.is_protected, b.is_protected);
  EXPECT_EQ(a.own_allocated, b.own_allocated);
  EXPECT_EQ(a.own_apparent, b.own_apparent);
  EXPECT_EQ(a.own_files, b.own_files);
  EXPECT_EQ(a.modified, b.modified);
  EXPECT_EQ(a.link_id, b.link_id);
  EXPECT_EQ(a.linked_files, b.linked_files);
  EXPECT_EQ(a.category, b.category) << a.name;
  EXPECT_EQ(a.reclaim, b.reclaim) << a.name;
  EXPECT_EQ(a.allocated, b.allocated);
  EXPECT_EQ(a.files_visible, b.files_visible);
  EXPECT_EQ(a.dirs, b.dirs);
  // This has to be an ASSERT, since the loop below indexes both lists by the size of the first. It
  // ends just the current call, so the comparison of other branches goes on.
  ASSERT_EQ(a.children.size(), b.children.size()) << a.name;
  for (size_t i = 0; i < a.children.size(); ++i) expect_same_tree(a.children[i], b.children[i]);
}

// Fills the nested drive layout as well, including a volume with an empty optional, so that
// comparing summaries after a round trip covers lists, objects and a missing value.
ScanSummary sample_summary(const std::string& root) {
  ScanSummary s;
  s.generation = 4;
  s.root = root;
  s.name = "root";
  s.messages = {"/x: Permission denied (os error 13)"};
  s.scanned_at_ms = 1'700'000'000'000;
  s.origin = "scan";
  DriveLayout d;
  d.pool_id = "disk3";
  d.capacity = 1000;
  d.volumes.push_back(DriveVolume{"disk3s1", "Data", "Data", "/", "apfs", 1, 2, std::nullopt, 5, false, true});
  d.disk = PhysicalDisk{"disk0", "internal", 2000, {{"disk0s2", "APFS container", 1000, true}}};
  s.drive = d;
  return s;
}

TEST(SavedScan, RoundTripKeepsTheTreeAndTheExactLayout) {
  fs::path dir = fw::test::fresh_dir("saved");
  fs::path root = "/data/projects";
  // The "cache" folder does not exist yet, so the save has to create it.
  fs::path file = dir / "cache" / saved_scan_file_name(root);
  ScanNode tree = sample_tree();
  ScanSummary summary = sample_summary("/data/projects");
  Marker marker{42, {{"/data/projects", "UUID-1"}}};
  save_scan(file, root, false, summary, marker, tree);
  ASSERT_TRUE(fs::exists(file));
  // The temporary has the same name with the extension tmp. After a successful save it must be
  // gone, having become the saved file.
  EXPECT_FALSE(fs::exists(fs::path(file).replace_extension("tmp")));

  std::string raw = decompress(read_all(file));
  // Twelve bytes are the fixed start: magic at 0, version at 4, header length at 8. The reads
  // below do not check bounds, so a shorter result has to stop the test here.
  ASSERT_GE(raw.size(), 12u);
  EXPECT_EQ(raw.substr(0, 4), "FWDU");
  EXPECT_EQ(get_u32(raw, 4), 1u);
  uint32_t length = get_u32(raw, 8);
  std::string header = raw.substr(12, length);
  EXPECT_TRUE(header.starts_with(R"({"root":"/data/projects","one_filesystem":false,"summary":{"generation":4,)"))
      << header;
  EXPECT_NE(
      header.find(
          R"("origin":"scan","reused_dirs":0},"marker":{"event_id":42,"volumes":[["/data/projects","UUID-1"]]}})"),
      std::string::npos)
      << header;
  // These two searches show that the JSON is compact, with no space after a colon or comma. The
  // message text "/x: Permission denied" does not upset the first search, because its colon
  // follows a letter and not a quote.
  EXPECT_EQ(header.find("\": "), std::string::npos);
  EXPECT_EQ(header.find(", \""), std::string::npos);

  auto head = open_saved_scan(file);
  ASSERT_TRUE(head) << head.message();
  EXPECT_EQ(head->summary, summary);
  EXPECT_EQ(head->marker, std::optional<Marker>(marker));
  // The root was saved without the trailing slash, yet it must count as the same folder.
  auto loaded = load_saved_scan(file, "/data/projects/", OneFilesystemWish::No);
  ASSERT_TRUE(loaded);
  expect_same_tree(tree, loaded->tree);
  // Comparing the two trees would also pass if neither had a reason, so the expected one is named
  // here. node_modules is both listed first and the largest child, 5000 against 4096 for the next.
  EXPECT_EQ(loaded->tree.children[0].reclaim, kReasonReinstallable);
  // The scan was saved with one_filesystem false, so a wish for Yes must refuse it, while Either
  // takes it. The last check shows that a scan of a folder does not answer for its parent.
  EXPECT_FALSE(load_saved_scan(file, root, OneFilesystemWish::Yes));
  EXPECT_TRUE(load_saved_scan(file, root, OneFilesystemWish::Either));
  EXPECT_FALSE(load_saved_scan(file, "/data", OneFilesystemWish::Either));
}

// A hard-link copy keeps its identity and its mark through the file, so a
// rescan of the tree read back can give it the bytes when the carrying
// link goes.
TEST(SavedScan, HardLinkCopiesKeepTheirIdentity) {
  fs::path dir = fw::test::fresh_dir("saved-copies");
  fs::path file = dir / "scan.fwdu";
  ScanNode carrier = file_node("a", 4096);
  carrier.link_id = LinkId{11, 22};
  ScanNode copy = file_node("b", 4096);
  copy.link_id = LinkId{11, 22};
  ScanNode root = dir_node("r", {carrier, copy});
  // Both files come in with 4096 bytes and the same identity. Finishing the tree leaves the bytes
  // with one of them and sets the other to 0, so the root's total is 4096 and not 8192.
  finish_tree(root);
  save_scan(file, "/r", true, sample_summary("/r"), std::nullopt, root);
  auto loaded = load_saved_scan(file, "/r", OneFilesystemWish::Either);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->tree.children.size(), 2u);
  // The loop does not fix which of the two carries the bytes; it ties the marks together instead.
  // A copy has 0 own bytes and a link_id that tests false, but seen() still gives the identity for
  // both.
  for (const ScanNode& n : loaded->tree.children) {
    EXPECT_EQ(n.link_id.seen(), std::optional<LinkId>(LinkId{11, 22})) << n.name;
    EXPECT_EQ(n.link_copy, n.own_allocated == 0) << n.name;
    EXPECT_EQ(static_cast<bool>(n.link_id), !n.link_copy) << n.name;
  }
  EXPECT_EQ(loaded->tree.allocated, 4096u);
}

TEST(SavedScan, FileNames) {
  // A literal name pins the hash itself. The comparisons below would still pass with another hash,
  // but the program would then look for existing saved files under new names.
  EXPECT_EQ(saved_scan_file_name("/"), "scan-af63a24c860189fe.fwdu");
  EXPECT_EQ(saved_scan_file_name("/a/b"), saved_scan_file_name("/a/b"));
  EXPECT_NE(saved_scan_file_name("/a/b"), saved_scan_file_name("/a/c"));
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
}

TEST(SavedScan, ReaderLimitsAndChecks) {
  fs::path dir = fw::test::fresh_dir("limits");
  fs::path file = dir / "scan.fwdu";
  std::string header = header_json("/r");
  std::string leaf = node_bytes("r", 0, 0);

  write_raw(file, header, leaf, "FWDX");
  EXPECT_EQ(open_saved_scan(file).message(), "not a saved scan of this version");
  EXPECT_FALSE(load_saved_scan(file, "/r", OneFilesystemWish::Either));
  write_raw(file, header, leaf, "FWDU", 2);
  EXPECT_EQ(open_saved_scan(file).message(), "not a saved scan of this version");

  // Spaces after the closing brace are valid JSON, so the header can be brought to exactly the
  // limit without changing its meaning. That size must open, and one byte more must not.
  std::string padded = header + std::string(kSavedHeaderLimit - header.size(), ' ');
  write_raw(file, padded, leaf);
  EXPECT_TRUE(open_saved_scan(file)) << open_saved_scan(file).message();
  write_raw(file, padded + " ", leaf);
  EXPECT_EQ(open_saved_scan(file).message(), "saved scan header is too large");

  // The same pair for names: a name of exactly kSavedNameLimit bytes loads whole, and one byte
  // longer makes the whole load fail rather than cutting the name.
  write_raw(file, header, node_bytes(std::string(kSavedNameLimit, 'n'), 0, 0));
  auto big_name = load_saved_scan(file, "/r", OneFilesystemWish::Either);
  ASSERT_TRUE(big_name);
  EXPECT_EQ(big_name->tree.name.size(), kSavedNameLimit);
  write_raw(file, header, node_bytes(std::string(kSavedNameLimit + 1, 'n'), 0, 0));
  EXPECT_FALSE(load_saved_scan(file, "/r", OneFilesystemWish::Either));

  // Kind 9 reads as other, bits 6 and 7 are ignored, an empty linked list.
  std::string count0;
  put_u32(count0, 0);
  // The flags add up to 0xD1: the two ignored bits, 0x10 for a linked-file list and 0x01 for
  // hidden. Because 0x10 is set, the four zero bytes of count0 must follow the sizes; without them
  // the reader would take the child count for the list's length.
  std::string child = node_bytes("odd", 9, 0xC0 | 0x10 | 0x01, count0);
  write_raw(file, header, node_bytes("r", 0, 0, "", 1) + child);
  auto odd = load_saved_scan(file, "/r", OneFilesystemWish::Either);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->tree.children[0].kind, kKindOther);
  EXPECT_TRUE(odd->tree.children[0].hidden);
  EXPECT_TRUE(odd->tree.children[0].linked_files.empty());
  // One file from the root record and one from the child.
  EXPECT_EQ(odd->tree.files, 2u);

  // Truncated and damaged data.
  write_raw(file, header, node_bytes("r", 0, 0, "", 2) + child);
  // The root announces two children but just one record follows. The header is whole, so the fault
  // shows when the nodes are read.
  EXPECT_FALSE(load_saved_scan(file, "/r", OneFilesystemWish::Either));
  std::ofstream(file, std::ios::binary) << "not zstd at all";
  EXPECT_FALSE(open_saved_scan(file));
  EXPECT_FALSE(open_saved_scan(dir / "missing.fwdu"));
}

// A saved scan streamed out as a writer would: the header and `head`, then
// `record` `times` over, then `tail`; the stream stays small however often
// the record repeats.
void write_streamed(const fs::path& file, const std::string& header, const std::string& head, const std::string& record,
                    uint64_t times, const std::string& tail = "") {
  std::string raw("FWDU", 4);
  put_u32(raw, 1);
  put_u32(raw, static_cast<uint32_t>(header.size()));
  raw += header + head;
  // Compressing in steps means the frame is begun before the total size is known, so it does not
  // record one. A reader cannot learn from the frame how much data will come out.
  ZSTD_CCtx* c = ZSTD_createCCtx();
  std::string packed;
  std::vector<char> out(ZSTD_CStreamOutSize());
  auto feed = [&](const std::string& bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (bool done = false; !done;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const size_t left = ZSTD_compressStream2(c, &o, &in, mode);
      ASSERT_FALSE(ZSTD_isError(left));
      packed.append(out.data(), o.pos);
      // While more input is to come, a call is finished once its bytes are taken in, even if the
      // compressor still holds some back. At the end it must run until nothing is left to flush,
      // or the frame would lack its last part.
      done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
    }
  };
  feed(raw, ZSTD_e_continue);
  std::string run;
  for (int i = 0; i < 4096; ++i) run += record;
  // Feeds whole batches of 4096 records and then the rest one by one. For 3,000,000 records that
  // is 732 batches and 1,728 single ones; for 4097 it is one batch and one record.
  for (uint64_t i = 0; i + 4096 <= times; i += 4096) feed(run, ZSTD_e_continue);
  for (uint64_t i = 0; i < times % 4096; ++i) feed(record, ZSTD_e_continue);
  // Needed even with an empty tail, as this call closes the frame.
  feed(tail, ZSTD_e_end);
  ZSTD_freeCCtx(c);
  std::ofstream(file, std::ios::binary) << packed;
}

// What loading answers in a child, with its cost there.
fw::test::ChildMeasure load_in_child(const fs::path& file) {
  // Loading in a child process keeps the memory use, or a crash from deep nesting, out of the test
  // process. The result comes back as text: the folder count on success, "none" on refusal.
  return fw::test::measure_hostile([&] {
    auto loaded = load_saved_scan(file, "/r", OneFilesystemWish::Either);
    return loaded ? "loaded " + std::to_string(loaded->tree.dirs) + " folders" : std::string("none");
  });
}

TEST(SavedScan, DeepChainsLoadAsDeepAsAScanGoesAndNoDeeper) {
  fs::path dir = fw::test::fresh_dir("deep");
  const std::string header = header_json("/r");
  // Folders each holding the next: the scan reaches 2,048 levels at most (a
  // path grows two bytes a level up to PATH_MAX); 4,096 still load.
  auto chain = [&](size_t depth, const std::string& name) {
    fs::path file = dir / name;
    // `depth` records with one child each, then a leaf, so the tree has depth + 1 folders. That is
    // why 4096 gives 4097 folders, and why 4097 is the first depth refused.
    write_streamed(file, header, "", node_bytes("d", 0, 0, "", 1), depth, node_bytes("d", 0, 0));
    return file;
  };
  EXPECT_EQ(load_in_child(chain(4096, "deepest.fwdu")).answer, "loaded 4097 folders");
  EXPECT_EQ(load_in_child(chain(4097, "one-too-deep.fwdu")).answer, "none");
  EXPECT_EQ(load_in_child(chain(7000, "7000.fwdu")).answer, "none");
  EXPECT_EQ(load_in_child(chain(1000000, "million.fwdu")).answer, "none");
}

TEST(SavedScan, AnnouncedAndStreamedItemsStayWithinWhatTheFileCanHold) {
  fs::path dir = fw::test::fresh_dir("counts");
  const std::string header = header_json("/r");
  const std::string leaf = node_bytes("f", 1, 0);
  fs::path file = dir / "scan.fwdu";
  // A root that announces 2^32 - 1 children, then holds millions of them.
  write_streamed(file, header, node_bytes("r", 0, 0, "", UINT32_MAX), leaf, 3000000);
  // Shows that the case is what it claims to be: 3,000,000 records of 43 bytes are about 129 MB of
  // data from a file below 100,000 bytes.
  EXPECT_LT(fs::file_size(file), 100000u);
  EXPECT_EQ(load_in_child(file).answer, "none");
  // A group announcing 2^32 - 1 hard-linked files.
  std::string linked;
  put_u32(linked, UINT32_MAX);
  // The cut keeps 43 bytes: name length, the one-letter name, kind and flags, four sizes and the
  // list's count. It drops the child count that node_bytes adds, so the 32-byte entries follow the
  // count directly, as the format has them.
  write_streamed(file, header, node_bytes("r", 1, 0x10, linked).substr(0, 4 + 1 + 2 + 32 + 4), std::string(32, 'x'),
                 20000000);
  EXPECT_EQ(load_in_child(file).answer, "none");
  // Children as many as announced, but far more than the bytes could hold
  // of real names and sizes.
  write_streamed(file, header, node_bytes("r", 0, 0, "", 3000000), leaf, 3000000);
  EXPECT_EQ(load_in_child(file).answer, "none");
}

// The counterpart to the refusals above: the bound must not turn away a real tree just because it
// compresses very well.
TEST(SavedScan, ManyFoldersOfASavedScanLoad) {
  // 200,000 folders whose names repeat from folder to folder, with one size
  // and one time: as alike as a real scan's items come.
  fs::path dir = fw::test::fresh_dir("many");
  std::vector<ScanNode> outer;
  uint64_t inode = 1000;
  for (int i = 0; i < 500; ++i) {
    std::vector<ScanNode> inner;
    for (int k = 0; k < 400; ++k) {
      ScanNode d = dir_node("d" + std::to_string(k));
      d.own_allocated = d.own_apparent = 4096;
      d.modified = 1700000000;
      // Folders of the same name under different parents differ just in this number, so it is
      // nearly all that keeps their records from being identical.
      d.link_id = LinkId{2049, inode++};
      inner.push_back(std::move(d));
    }
    outer.push_back(dir_node("p" + std::to_string(i), std::move(inner)));
  }
  ScanNode root = dir_node("r", std::move(outer));
  finish_tree(root);
  fs::path file = dir / "scan.fwdu";
  save_scan(file, "/r", true, sample_summary("/r"), std::nullopt, root);
  ASSERT_TRUE(fs::exists(file));
  // 500 outer folders, 500 * 400 = 200,000 inner ones and the root.
  EXPECT_EQ(load_in_child(file).answer, "loaded 200501 folders");
}

TEST(SavedScan, HeaderReading) {
  fs::path dir = fw::test::fresh_dir("header");
  fs::path file = dir / "scan.fwdu";
  std::string leaf = node_bytes("r", 0, 0);
  write_raw(file, header_json("/r", true, false), leaf);
  auto old = open_saved_scan(file);
  ASSERT_TRUE(old) << old.message();
  EXPECT_EQ(old->summary.origin, "");
  EXPECT_EQ(old->summary.reused_dirs, 0u);
  EXPECT_EQ(old->summary.drive, std::nullopt);
  EXPECT_EQ(old->marker, std::nullopt);

  std::string twice = header_json("/r");
  // Position 1 is just after the opening brace, so `root` appears twice with different values.
  // Picking either could show a scan under the wrong folder, so the reader must refuse.
  twice.insert(1, R"("root":"/other",)");
  write_raw(file, twice, leaf);
  EXPECT_EQ(open_saved_scan(file).message(),
            "The saved scan's header is damaged (duplicate field `root`). Scan the folder again.");

  // The summary is empty too, yet the message is expected to name the missing outer field.
  std::string missing = R"({"root":"/r","summary":{}})";
  write_raw(file, missing, leaf);
  EXPECT_EQ(open_saved_scan(file).message(),
            "The saved scan's header is damaged (missing field `one_filesystem`). Scan the folder again.");

  // A second value after the header is refused, unlike the trailing spaces in
  // ReaderLimitsAndChecks.
  std::string two_values = header_json("/r") + " {}";
  write_raw(file, two_values, leaf);
  EXPECT_FALSE(open_saved_scan(file));
}

TEST(SavedScan, FailedSavesLeaveTheOlderFile) {
  fs::path dir = fw::test::fresh_dir("fail");
  ScanNode tree = sample_tree();
  ScanSummary summary = sample_summary("/r");

  // The folder cannot be made: a file stands in its place.
  test::write_file(dir / "blocked", 1);
  // save_scan returns nothing, so the line on stderr is the one sign of a failure that a test can
  // read.
  testing::internal::CaptureStderr();
  save_scan(dir / "blocked" / "scan-1.fwdu", "/r", true, summary, std::nullopt, tree);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("disk usage: could not save the scan of /r: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));

  // The temporary file cannot be written: the older file stays.
  fs::path file = dir / "scan-2.fwdu";
  save_scan(file, "/r", true, summary, std::nullopt, tree);
  std::string before = read_all(file);
  // A folder under the temporary's name makes it impossible to open as a file. Unlike removed
  // write permission, this also works when the tests run as root.
  fs::create_directories(dir / "scan-2.tmp");
  testing::internal::CaptureStderr();
  // The changed generation would change the file's bytes, so the comparison with `before` would
  // notice if this save had gone through.
  summary.generation = 99;
  save_scan(file, "/r", true, summary, std::nullopt, tree);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not save the scan of /r"), std::string::npos);
  EXPECT_EQ(read_all(file), before);
}

// Saves go through the one replace path: a saved file that another copy of
// the program put in place while this save was written is kept, and so is
// the temporary that a running save of another process holds.
TEST(SavedScan, ASaveKeepsWhatAnotherProcessSavesMeanwhile) {
  fs::path dir = fw::test::fresh_dir("replace-path");
  fs::path file = dir / "scan-3.fwdu";
  fs::path temp = dir / "scan-3.tmp";
  ScanSummary summary = sample_summary("/r");
  save_scan(file, "/r", true, summary, std::nullopt, sample_tree());
  const std::string first = read_all(file);

  // Another process's save of the same root lands in the moment before the
  // rename.
  const std::string theirs = "the other process's scan";
  // Writes under another name first and renames, so their file appears whole in one step, as a
  // different file from the one this save saw at its start.
  test_hooks::before_replace = [&](const std::string&) {
    std::ofstream(dir / "theirs", std::ios::binary) << theirs;
    fs::rename(dir / "theirs", file);
  };
  testing::internal::CaptureStderr();
  summary.generation = 42;
  save_scan(file, "/r", true, summary, std::nullopt, sample_tree());
  std::string err = testing::internal::GetCapturedStderr();
  // Must be cleared before the next save, which would otherwise be overtaken as well. The hook
  // also refers to locals of this test and must not outlive them.
  test_hooks::before_replace = nullptr;
  EXPECT_EQ(read_all(file), theirs);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(err.starts_with("disk usage: could not save the scan of /r: ")) << err;

  // A save of another process is writing its temporary (and holds its lock).
  save_scan(file, "/r", true, summary, std::nullopt, sample_tree());
  const std::string before = read_all(file);
  // The save just made, without the hook, did replace their file. So a file already in place when
  // a save starts is replaced, and one that arrives during the save is kept.
  ASSERT_NE(before, theirs);
  std::ofstream(temp, std::ios::binary) << "being written elsewhere";
  // flock belongs to the open file and not to the process, so a lock taken through this separate
  // descriptor blocks the save in this process just as another process's lock would.
  int held = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  testing::internal::CaptureStderr();
  auto saving =
      std::async(std::launch::async, [&] { save_scan(file, "/r", true, summary, std::nullopt, sample_tree()); });
  // With a time limit, a save that waits for the lock fails the test instead of hanging it. The
  // descriptor is closed before saving.wait(), so that even a waiting save can then get the lock
  // and end, and stderr is read after that.
  const bool returned = saving.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  ::close(held);
  saving.wait();
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(returned) << "the save waited for the other process's temporary";
  EXPECT_EQ(read_all(temp), "being written elsewhere");
  EXPECT_EQ(read_all(file), before);
  EXPECT_NE(err.find("could not save the scan of /r"), std::string::npos) << err;
}

TEST(SavedScan, ExitingWhileASaveRunsLeavesNoTemporary) {
  fs::path dir = fw::test::fresh_dir("exit-mid-save");
  fs::path file = dir / "scan-9.fwdu";
  fs::path temp = dir / "scan-9.tmp";
  // A tree large enough that its save is still being written when the
  // process exits.
  std::vector<ScanNode> files;
  for (int i = 0; i < 400'000; ++i) files.push_back(file_node("file-" + std::to_string(i), 4096));
  ScanNode tree = dir_node("root", std::move(files));
  ScanSummary summary = sample_summary("/r");
  // The tree is built before the fork, so the child has its copy at once and can start saving
  // without delay.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Detached, so that the exit does not wait for the save. The thread uses locals by reference,
    // which holds because std::exit does not destroy the locals of the functions still running. It
    // does run exit handlers, unlike _exit, which gives the program its chance to remove the
    // temporary.
    std::thread([&] { save_scan(file, "/r", true, summary, std::nullopt, tree); }).detach();
    while (!fs::exists(temp)) std::this_thread::yield();
    // 0: the exit came while the save ran; 3: the save won the race.
    std::exit(fs::exists(file) ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so a crash during the exit is caught here before
  // the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save finished before the exit";
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(file));

  // A temporary that a killed save left behind goes at the next save of any
  // scan in the folder.
  test::write_file(dir / "scan-7.tmp", 0);
  // The save is for scan-8, so the leftover scan-7.tmp is not its own temporary. Nobody holds a
  // lock on it, which marks it as abandoned.
  save_scan(dir / "scan-8.fwdu", "/r", true, summary, std::nullopt, sample_tree());
  EXPECT_FALSE(fs::exists(dir / "scan-7.tmp"));
  EXPECT_TRUE(fs::exists(dir / "scan-8.fwdu"));
}

// A start removes what a killed save left in the saved scans' folder, but
// not the temporary a running save of another process holds.
TEST(SavedScan, AStartRemovesTheTemporariesOfKilledSaves) {
  // prune_saved_scan_temps takes no path, so the files have to lie in the folder the program
  // itself uses. The test removes that folder at the end so that its files do not reach other
  // tests.
  const fs::path dir = paths::cache_dir().value() / "disk-usage";
  fs::create_directories(dir);
  test::write_file(dir / "scan-5.tmp", 100);
  std::ofstream(dir / "scan-6.tmp", std::ios::binary) << "being written elsewhere";
  int held = ::open((dir / "scan-6.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock is the difference that counts between the two files: scan-5.tmp has none and goes,
  // scan-6.tmp is held and stays. It must be kept until after the checks below.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  prune_saved_scan_temps();
  EXPECT_FALSE(fs::exists(dir / "scan-5.tmp"));
  EXPECT_TRUE(fs::exists(dir / "scan-6.tmp"));
  ::close(held);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fw::disk_usage
