#include "disk_usage/saved_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "app/json_reader.hpp"
#include "app/replace_file.hpp"
#include "app/temp_siblings.hpp"
#include "base/fd.hpp"
#include "disk_usage/disk_usage_json.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

constexpr char kMagic[4] = {'F', 'W', 'D', 'U'};
constexpr uint32_t kVersion = 1;
constexpr size_t kBufferBytes = 8192;
constexpr size_t kReserveChildren = 4096;
constexpr size_t kReserveLinked = 65536;
// The scan lists each folder by its whole path, which the system keeps under
// PATH_MAX (4,096 bytes) and which grows by at least two bytes a level, so
// no scanned item lies deeper than 2,048 levels. A tree read back is walked
// by recursive code (totals, order, views), whose stack holds this depth
// with room to spare; the reader itself keeps its path in a list.
constexpr size_t kMaxDepth = 4096;
// Items (nodes and the hard-linked files of groups) a file may hold for each
// of its compressed bytes, and at least. Real scans stay far below: names
// differ within a folder, so an item costs some bytes even compressed. The
// bound keeps a stream that decompresses to endless small records (or
// announces billions of children) from filling memory.
constexpr uint64_t kItemsPerFileByte = 8;
constexpr uint64_t kMinItems = 65536;

// A hard-link copy (`link_copy`) is saved with its identity under both
// kFlagLinkId and kFlagLinkCopy, so that the next rescan can read it again.
constexpr uint8_t kFlagHidden = 0x01, kFlagReadError = 0x02, kFlagCloud = 0x04, kFlagLinkId = 0x08,
                  kFlagLinkedFiles = 0x10, kFlagProtected = 0x20, kFlagLinkCopy = 0x40;

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// Compresses at level 3 into the file through an 8 KiB buffer.
class ZstdWriter {
 public:
  explicit ZstdWriter(int fd) : fd_(fd), cctx_(ZSTD_createCCtx()) {
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 3);
    in_.reserve(kBufferBytes);
    out_.resize(ZSTD_CStreamOutSize());
  }
  ~ZstdWriter() { ZSTD_freeCCtx(cctx_); }

  Status write(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      size_t take = std::min(n, kBufferBytes - in_.size());
      in_.append(p, take);
      p += take;
      n -= take;
      if (in_.size() == kBufferBytes) FW_TRY_STATUS(compress(ZSTD_e_continue));
    }
    return {};
  }
  Status u8(uint8_t v) { return write(&v, 1); }
  Status u32(uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return write(b, 4);
  }
  Status u64(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return write(b, 8);
  }
  Status finish() { return compress(ZSTD_e_end); }

 private:
  Status compress(ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{in_.data(), in_.size(), 0};
    while (true) {
      ZSTD_outBuffer output{out_.data(), out_.size(), 0};
      size_t remaining = ZSTD_compressStream2(cctx_, &output, &input, mode);
      if (ZSTD_isError(remaining)) return fail(ZSTD_getErrorName(remaining));
      FW_TRY_STATUS(write_all(out_.data(), output.pos));
      bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) break;
    }
    in_.clear();
    return {};
  }

  Status write_all(const char* p, size_t n) {
    if (int err = fw::write_all(fd_, std::string_view(p, n)); err != 0) return fail(os_error_text(err));
    return {};
  }

  int fd_;
  ZSTD_CCtx* cctx_;
  std::string in_;
  std::vector<char> out_;
};

// Decompresses the file, handing out exactly the bytes asked for.
class ZstdReader {
 public:
  explicit ZstdReader(int fd) : fd_(fd), dctx_(ZSTD_createDCtx()) {
    in_.resize(kBufferBytes);
    out_.resize(ZSTD_DStreamOutSize());
  }
  ~ZstdReader() { ZSTD_freeDCtx(dctx_); }

  Status read_exact(void* dst, size_t n) {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
      if (out_pos_ < out_len_) {
        size_t take = std::min(n, out_len_ - out_pos_);
        std::memcpy(p, out_.data() + out_pos_, take);
        out_pos_ += take;
        p += take;
        n -= take;
        continue;
      }
      FW_TRY_STATUS(refill());
    }
    return {};
  }
  Result<uint8_t> u8() {
    uint8_t v;
    FW_TRY_STATUS(read_exact(&v, 1));
    return v;
  }
  Result<uint32_t> u32() {
    unsigned char b[4];
    FW_TRY_STATUS(read_exact(b, 4));
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  Result<uint64_t> u64() {
    unsigned char b[8];
    FW_TRY_STATUS(read_exact(b, 8));
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }

 private:
  Status refill() {
    out_pos_ = out_len_ = 0;
    while (true) {
      if (in_pos_ == in_len_ && !eof_) {
        ssize_t r;
        do {
          r = ::read(fd_, in_.data(), in_.size());
        } while (r < 0 && errno == EINTR);
        if (r < 0) return fail(os_error_text(errno));
        if (r == 0) eof_ = true;
        in_pos_ = 0;
        in_len_ = static_cast<size_t>(r);
      }
      ZSTD_inBuffer input{in_.data(), in_len_, in_pos_};
      ZSTD_outBuffer output{out_.data(), out_.size(), 0};
      size_t ret = ZSTD_decompressStream(dctx_, &output, &input);
      if (ZSTD_isError(ret)) return fail(ZSTD_getErrorName(ret));
      in_pos_ = input.pos;
      out_len_ = output.pos;
      if (out_len_ > 0) return {};
      if (eof_ && in_pos_ == in_len_) return fail("failed to fill whole buffer");
    }
  }

  int fd_;
  ZSTD_DCtx* dctx_;
  std::vector<char> in_;
  size_t in_pos_ = 0, in_len_ = 0;
  bool eof_ = false;
  std::vector<char> out_;
  size_t out_pos_ = 0, out_len_ = 0;
};

Status write_scan_node(ZstdWriter& w, const ScanNode& n) {
  FW_TRY_STATUS(w.u32(static_cast<uint32_t>(n.name.size())));
  FW_TRY_STATUS(w.write(n.name.data(), n.name.size()));
  FW_TRY_STATUS(w.u8(n.kind));
  const bool copy = n.link_copy && n.link_id.seen();
  uint8_t flags = (n.hidden ? kFlagHidden : 0) | (n.read_error ? kFlagReadError : 0) | (n.cloud ? kFlagCloud : 0) |
                  (n.link_id || copy ? kFlagLinkId : 0) | (!n.linked_files.empty() ? kFlagLinkedFiles : 0) |
                  (n.is_protected ? kFlagProtected : 0) | (copy ? kFlagLinkCopy : 0);
  FW_TRY_STATUS(w.u8(flags));
  FW_TRY_STATUS(w.u64(n.own_allocated));
  FW_TRY_STATUS(w.u64(n.own_apparent));
  FW_TRY_STATUS(w.u64(n.own_files));
  FW_TRY_STATUS(w.u64(n.modified));
  if (n.link_id || copy) {
    FW_TRY_STATUS(w.u64(n.link_id->device));
    FW_TRY_STATUS(w.u64(n.link_id->file_id));
  }
  if (!n.linked_files.empty()) {
    FW_TRY_STATUS(w.u32(static_cast<uint32_t>(n.linked_files.size())));
    for (const LinkedFile& f : n.linked_files) {
      FW_TRY_STATUS(w.u64(f.device));
      FW_TRY_STATUS(w.u64(f.file_id));
      FW_TRY_STATUS(w.u64(f.allocated));
      FW_TRY_STATUS(w.u64(f.apparent));
    }
  }
  FW_TRY_STATUS(w.u32(static_cast<uint32_t>(n.children.size())));
  for (const ScanNode& c : n.children) FW_TRY_STATUS(write_scan_node(w, c));
  return {};
}

std::string damaged_header(const std::string& reason) {
  return "The saved scan's header is damaged (" + reason + "). Scan the folder again.";
}

Result<SavedHeader> parse_header(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.message());
  json::DuplicatesScope scope(&doc->duplicates);
  try {
    const json::Json& v = doc->value;
    json::RecordReader r(v, "struct SavedHeader", {"root", "one_filesystem", "summary", "marker"},
                         {.deny_unknown_fields = false, .deny_duplicate_fields = true});
    SavedHeader h;
    h.root = r.required<std::string>("root");
    h.one_filesystem = r.required<bool>("one_filesystem");
    h.summary = r.required<ScanSummary>("summary");
    h.marker = r.optional<Marker>("marker");
    r.finish();
    return h;
  } catch (const json::DecodeError& e) {
    return fail(damaged_header(e.what()));
  }
}

Result<SavedHeader> read_saved_header(ZstdReader& r) {
  char magic[4];
  FW_TRY_STATUS(r.read_exact(magic, 4));
  if (std::memcmp(magic, kMagic, 4) != 0) return fail("not a saved scan of this version");
  FW_TRY(uint32_t version, r.u32());
  if (version != kVersion) return fail("not a saved scan of this version");
  FW_TRY(uint32_t length, r.u32());
  if (length > kSavedHeaderLimit) return fail("saved scan header is too large");
  std::string text(length, '\0');
  FW_TRY_STATUS(r.read_exact(text.data(), length));
  return parse_header(text);
}

// One node's record, up to and including the count of its children, which
// is answered; every item it announces is taken from `items` first.
Result<uint32_t> read_node_record(ZstdReader& r, ScanNode& n, uint64_t& items) {
  if (items == 0) return fail("saved scan holds more items than its size allows");
  --items;
  FW_TRY(uint32_t name_len, r.u32());
  if (name_len > kSavedNameLimit) return fail("saved scan has a broken name");
  n.name.resize(name_len);
  FW_TRY_STATUS(r.read_exact(n.name.data(), name_len));
  FW_TRY(uint8_t kind, r.u8());
  n.kind = kind > 2 ? static_cast<uint8_t>(kKindOther) : kind;
  FW_TRY(uint8_t flags, r.u8());
  n.hidden = flags & kFlagHidden;
  n.read_error = flags & kFlagReadError;
  n.cloud = flags & kFlagCloud;
  n.is_protected = flags & kFlagProtected;
  FW_TRY(n.own_allocated, r.u64());
  FW_TRY(n.own_apparent, r.u64());
  FW_TRY(n.own_files, r.u64());
  FW_TRY(n.modified, r.u64());
  if (flags & kFlagLinkId) {
    FW_TRY(uint64_t device, r.u64());
    FW_TRY(uint64_t file_id, r.u64());
    if (flags & kFlagLinkCopy) {
      n.link_id = ItemId::unlinked(LinkId{device, file_id});
      n.link_copy = true;
    } else {
      n.link_id = LinkId{device, file_id};
    }
  }
  if (flags & kFlagLinkedFiles) {
    FW_TRY(uint32_t k, r.u32());
    if (k > items) return fail("saved scan holds more items than its size allows");
    items -= k;
    n.linked_files.reserve(std::min<size_t>(k, kReserveLinked));
    for (uint32_t i = 0; i < k; ++i) {
      LinkedFile f;
      FW_TRY(f.device, r.u64());
      FW_TRY(f.file_id, r.u64());
      FW_TRY(f.allocated, r.u64());
      FW_TRY(f.apparent, r.u64());
      n.linked_files.push_back(f);
    }
  }
  FW_TRY(uint32_t count, r.u32());
  if (count > items) return fail("saved scan holds more items than its size allows");
  n.children.reserve(std::min<size_t>(count, kReserveChildren));
  return count;
}

// The tree, depth first, without recursion: `open` is the path from the
// root to the folder being filled, each with the children still to read.
// Only the last node of the path gains children, so the nodes of the path
// stay where they are.
Result<ScanNode> read_scan_tree(ZstdReader& r, uint64_t items) {
  struct Open {
    ScanNode* node;
    uint32_t left;
  };
  ScanNode root;
  FW_TRY(uint32_t count, read_node_record(r, root, items));
  std::vector<Open> open;
  open.push_back({&root, count});
  while (!open.empty()) {
    if (open.back().left == 0) {
      open.pop_back();
      continue;
    }
    if (open.size() > kMaxDepth) return fail("saved scan is nested too deeply");
    --open.back().left;
    ScanNode& child = open.back().node->children.emplace_back();
    FW_TRY(uint32_t children, read_node_record(r, child, items));
    if (children > 0) open.push_back({&child, children});
  }
  return root;
}

Result<Fd> open_for_reading(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return Fd(fd);
}

// The temporaries of the saves still being written. Should the process exit
// first, the rename never comes: an exit handler removes them, so that no
// half-written (often empty) file stays beside the saved scans.
struct SavesInFlight {
  std::mutex mutex;
  std::set<std::string> temps;
};

// Never destroyed, so that the exit handler finds it whatever order the
// program's statics go in.
SavesInFlight& saves_in_flight() {
  static SavesInFlight* saves = new SavesInFlight;
  return *saves;
}

void remove_temps_in_flight() {
  SavesInFlight& saves = saves_in_flight();
  std::lock_guard lock(saves.mutex);
  for (const auto& temp : saves.temps) ::unlink(temp.c_str());
}

// Registers the temporary of a running save until it goes out of scope.
class InFlightTemp {
 public:
  explicit InFlightTemp(const fs::path& temp) : temp_(temp.native()) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(remove_temps_in_flight); });
    SavesInFlight& saves = saves_in_flight();
    std::lock_guard lock(saves.mutex);
    saves.temps.insert(temp_);
  }
  ~InFlightTemp() {
    SavesInFlight& saves = saves_in_flight();
    std::lock_guard lock(saves.mutex);
    saves.temps.erase(temp_);
  }
  InFlightTemp(const InFlightTemp&) = delete;
  InFlightTemp& operator=(const InFlightTemp&) = delete;

 private:
  std::string temp_;
};

void report_save_failure(const std::string& root_text, const std::string& error) {
  std::cerr << "disk usage: could not save the scan of " << root_text << ": " << error << "\n";
}

}  // namespace

void remove_stale_scan_temps(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with("scan-") && name.ends_with(".tmp"))
      remove_stale_extension_temp(folder / (name.substr(0, name.size() - 4) + ".fwdu"));
  }
}

std::string saved_scan_file_name(const fs::path& root) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(fnv1a64(root.native())));
  return std::string("scan-") + hex + ".fwdu";
}

void save_scan(const fs::path& file, const fs::path& root, bool one_filesystem, const ScanSummary& summary,
               const std::optional<Marker>& marker, const ScanNode& tree) {
  const std::string root_text = path_text(root);
  std::lock_guard guard(save_mutex());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return report_save_failure(root_text, os_error_text(ec.value()));
  fs::path tmp = file;
  tmp.replace_extension("tmp");
  remove_stale_scan_temps(file.parent_path());
  // The file this save replaces, as it was before the save began: a save of
  // the same root by another copy of the program that lands meanwhile is
  // kept, not overwritten.
  FileSeen expected;
  if (struct stat st{}; ::lstat(file.c_str(), &st) == 0) {
    expected = FileSeen::of(st);
  } else if (errno != ENOENT) {
    return report_save_failure(root_text, os_error_text(errno));
  }
  std::optional<TempSiblingHold> hold;
  InFlightTemp in_flight(tmp);
  bool made = false;
  Status written = [&]() -> Status {
    // Made fresh, never opened over one that is there: a temporary that
    // stayed through the clean-up above is held by a save of another copy of
    // the program, which is still writing it.
    Fd fd;
    for (int attempt = 0;; ++attempt) {
      hold.emplace(tmp);
      const int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (raw < 0) return fail(errno == EEXIST ? "another save of this scan is being written" : os_error_text(errno));
      fd.reset(raw);
      made = true;
      if (hold->hold_file(fd.get())) break;
      // Taken by a clean-up of another process before it was locked: made
      // again.
      made = false;
      fd.close_now();
      hold.reset();
      if (attempt == 3) return fail("its temporary file was removed while it was being written");
    }
    std::string header_text;
    try {
      nlohmann::ordered_json header = nlohmann::ordered_json::object();
      header["root"] = root_text;
      header["one_filesystem"] = one_filesystem;
      header["summary"] = nlohmann::ordered_json(summary);
      header["marker"] = marker ? nlohmann::ordered_json(*marker) : nlohmann::ordered_json(nullptr);
      header_text = json::safe_dump(header);
    } catch (const std::exception&) {
      return fail("the scan's header cannot be written as JSON");
    }
    {
      ZstdWriter w(fd.get());
      FW_TRY_STATUS(w.write(kMagic, 4));
      FW_TRY_STATUS(w.u32(kVersion));
      FW_TRY_STATUS(w.u32(static_cast<uint32_t>(header_text.size())));
      FW_TRY_STATUS(w.write(header_text.data(), header_text.size()));
      FW_TRY_STATUS(write_scan_node(w, tree));
      FW_TRY_STATUS(w.finish());
    }
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    if (int err = fd.close_now(); err != 0) return fail(os_error_text(err));
    return {};
  }();
  if (written) {
    const ReplaceOutcome outcome = replace_if_unchanged(tmp, file, expected);
    switch (outcome.kind) {
      case ReplaceOutcome::Kind::Replaced:
        return;
      case ReplaceOutcome::Kind::Changed:
        written = fail("another save of it took its place meanwhile, and stays");
        break;
      case ReplaceOutcome::Kind::Locked:
        written = fail("another program keeps the saved scan locked");
        break;
      case ReplaceOutcome::Kind::Failed:
        written = fail(os_error_text(outcome.err));
        break;
    }
  }
  if (made) fs::remove(tmp, ec);
  report_save_failure(root_text, written.message());
}

Result<SavedHeader> open_saved_scan(const fs::path& file) {
  FW_TRY(Fd fd, open_for_reading(file));
  ZstdReader reader(fd.get());
  return read_saved_header(reader);
}

std::optional<LoadedScan> load_saved_scan(const fs::path& file, const fs::path& root, OneFilesystemWish wish) {
  remove_stale_scan_temps(file.parent_path());
  auto first = open_saved_scan(file);
  if (!first) return std::nullopt;
  if (!paths_equal(fs::path(first->root), root)) return std::nullopt;
  if (wish == OneFilesystemWish::Yes && !first->one_filesystem) return std::nullopt;
  if (wish == OneFilesystemWish::No && first->one_filesystem) return std::nullopt;
  auto fd = open_for_reading(file);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  const uint64_t items = std::max(kMinItems, kItemsPerFileByte * static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)));
  ZstdReader reader(fd->get());
  auto header = read_saved_header(reader);
  if (!header) return std::nullopt;
  auto tree = read_scan_tree(reader, items);
  if (!tree) return std::nullopt;
  LoadedScan loaded{std::move(*header), std::move(*tree)};
  refresh_tree(loaded.tree);
  return loaded;
}

}  // namespace fw::disk_usage
