#include "s3/s3_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace fw::s3 {

namespace {

constexpr size_t kInputBuffer = 32768;

// ---- text ----

constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// ---- libarchive ----

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Why libarchive failed, in our words: the system's cause when it names one,
// else `otherwise`. Its own texts never reach a sentence.
std::string archive_cause(archive* a, std::string_view otherwise) { return os_cause_or(archive_errno(a), otherwise); }

constexpr std::string_view kZipDamaged = "it is damaged, or stored in a way this program cannot read";
constexpr std::string_view k7zDamaged = "it is not a 7z archive, or it is damaged or cut short";

// The entry's path as UTF-8 when libarchive can give it so, else its bytes.
std::string entry_path(archive_entry* e) {
  if (const char* s = archive_entry_pathname_utf8(e)) return s;
  if (const char* s = archive_entry_pathname(e)) return utf8_lossy(s);
  return "";
}

// The target of a symbolic link entry, as stored.
std::string symlink_target(archive_entry* e) {
  if (const char* s = archive_entry_symlink(e)) return s;
  if (const char* s = archive_entry_symlink_utf8(e)) return s;
  return "";
}

// ---- ZIP central directory ----

uint16_t le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}
uint32_t le32(std::string_view d, size_t at) { return le16(d, at) | static_cast<uint32_t>(le16(d, at + 2)) << 16; }
uint64_t le64(std::string_view d, size_t at) { return le32(d, at) | static_cast<uint64_t>(le32(d, at + 4)) << 32; }

struct ZipRecord {
  std::string raw_name;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t local_offset = 0;
};

// Every record of the central directory, in its order.
Result<std::vector<ZipRecord>> read_central_directory(std::string_view d) {
  if (d.size() < 22) return fail("not a ZIP archive (too short)");
  size_t lowest = d.size() >= 22 + 65535 ? d.size() - 22 - 65535 : 0;
  std::optional<size_t> eocd;
  for (size_t at = d.size() - 22 + 1; at-- > lowest;) {
    if (le32(d, at) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (!eocd) return fail("could not find the end of the central directory");
  uint64_t count = le16(d, *eocd + 10);
  uint64_t cd_size = le32(d, *eocd + 12);
  uint64_t cd_offset = le32(d, *eocd + 16);
  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && *eocd >= 20 &&
      le32(d, *eocd - 20) == 0x07064b50) {
    uint64_t z = le64(d, *eocd - 20 + 8);
    if (d.size() < 56 || z > d.size() - 56 || le32(d, z) != 0x06064b50)
      return fail("damaged ZIP64 end of central directory");
    count = le64(d, z + 32);
    cd_size = le64(d, z + 40);
    cd_offset = le64(d, z + 48);
  }
  if (cd_offset > d.size() || cd_size > d.size() - cd_offset)
    return fail("the central directory lies outside the file");
  std::vector<ZipRecord> records;
  size_t at = cd_offset;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > d.size() || le32(d, at) != 0x02014b50)
      return fail("damaged central directory record " + std::to_string(i));
    ZipRecord r;
    r.flags = le16(d, at + 8);
    r.dos_time = le16(d, at + 12);
    r.dos_date = le16(d, at + 14);
    r.compressed = le32(d, at + 20);
    r.uncompressed = le32(d, at + 24);
    size_t name_len = le16(d, at + 28), extra_len = le16(d, at + 30), comment_len = le16(d, at + 32);
    r.local_offset = le32(d, at + 42);
    if (at + 46 + name_len + extra_len + comment_len > d.size())
      return fail("damaged central directory record " + std::to_string(i));
    r.raw_name = std::string(d.substr(at + 46, name_len));
    // ZIP64 sizes and offset, in this order, for the fields that overflowed.
    for (size_t x = at + 46 + name_len, end = x + extra_len; x + 4 <= end;) {
      uint16_t id = le16(d, x), len = le16(d, x + 2);
      if (x + 4 + len > end) break;
      if (id == 0x0001) {
        size_t p = x + 4, stop = p + len;
        auto take = [&](uint64_t& field) {
          if (field == 0xFFFFFFFF && p + 8 <= stop) field = le64(d, p), p += 8;
        };
        take(r.uncompressed);
        take(r.compressed);
        take(r.local_offset);
      }
      x += 4 + len;
    }
    records.push_back(std::move(r));
    at += 46 + name_len + extra_len + comment_len;
  }
  return records;
}

// The MS-DOS date and time as stored; empty when they form no valid time.
std::string dos_time_text(uint16_t date, uint16_t time) {
  int year = (date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return "";
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

bool zip_encrypted(const ZipRecord& r) { return (r.flags & 1) != 0; }

}  // namespace

std::string zip_name_text(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      append_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

std::string format_archive_time(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return "";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "";
  return buf;
}

// ---- gzip ----

namespace {

// Every member of a gzip stream, one after another, decoded piece by piece
// through a 32 KiB read buffer: concatenated files (and the block-wise
// output of parallel compressors) read as the whole content. Bytes after a
// member that do not start another are ignored, as the gzip tool ignores
// trailing padding. The decoder's own texts never reach a sentence.
class GzipMembers {
 public:
  explicit GzipMembers(std::string_view data) : data_(data), out_(65536) {
    started_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
    if (!starts_member(0)) fault_ = "it is not gzip data";
  }
  ~GzipMembers() {
    if (started_) inflateEnd(&zs_);
  }
  GzipMembers(const GzipMembers&) = delete;
  GzipMembers& operator=(const GzipMembers&) = delete;

  // The next decoded bytes; empty once the last member has ended. Bytes
  // decoded before a fault come first, the fault with the next call.
  Result<std::string_view> next() {
    if (!started_) return fail("the gzip decoder could not start");
    if (fault_) return fail(*fault_);
    while (!ended_) {
      if (zs_.avail_in == 0 && pos_ < data_.size()) {
        size_t n = std::min(kInputBuffer, data_.size() - pos_);
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + pos_));
        zs_.avail_in = static_cast<uInt>(n);
        pos_ += n;
      }
      if (zs_.avail_in == 0) return fail("it is cut short");
      zs_.next_out = out_.data();
      zs_.avail_out = static_cast<uInt>(out_.size());
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = out_.size() - zs_.avail_out;
      if (rc == Z_STREAM_END)
        member_ended();
      else if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && pos_ >= data_.size())
        fault_ = "it is cut short";
      else if (rc == Z_DATA_ERROR && zs_.msg && std::string_view(zs_.msg).find("check") != std::string_view::npos)
        fault_ = "its checksum does not match, so the object is damaged";
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        fault_ = "its compressed data is damaged";
      if (produced) return std::string_view(reinterpret_cast<const char*>(out_.data()), produced);
      if (fault_) return fail(*fault_);
    }
    return std::string_view();
  }

 private:
  // Whether the unread input from `consumed` bytes on opens a gzip member.
  bool starts_member(size_t consumed) const {
    return data_.size() >= consumed + 2 && data_[consumed] == '\x1f' && data_[consumed + 1] == '\x8b';
  }

  // After a member's trailer: the next member, or the end.
  void member_ended() {
    const size_t consumed = pos_ - zs_.avail_in;
    if (!starts_member(consumed) || inflateReset(&zs_) != Z_OK) ended_ = true;
  }

  std::string_view data_;
  size_t pos_ = 0;
  z_stream zs_{};
  bool started_ = false;
  bool ended_ = false;
  std::optional<std::string> fault_;
  std::vector<unsigned char> out_;
};

}  // namespace

Status gunzip_each(std::string_view data, const std::function<bool(std::string_view)>& sink) {
  GzipMembers members(data);
  while (true) {
    FW_TRY(std::string_view piece, members.next());
    if (piece.empty() || !sink(piece)) return {};
  }
}

Result<std::string> gunzip_blocking(std::string_view data, const std::string& key, uint64_t limit) {
  std::string out;
  if (limit == 0) return out;
  auto status = gunzip_each(data, [&](std::string_view piece) {
    out.append(piece.substr(0, std::min<uint64_t>(piece.size(), limit - out.size())));
    return out.size() < limit;
  });
  if (!status) return fail("Failed to decompress " + key + ": " + status.message());
  return out;
}

Result<uint64_t> gzip_uncompressed_size(std::string_view data) {
  uint64_t n = 0;
  auto status = gunzip_each(data, [&](std::string_view piece) {
    n += piece.size();
    return true;
  });
  if (!status) return fail(status.message());
  return n;
}

// ---- ZIP ----

Result<S3ArchiveListing> list_zip(std::string_view archive_bytes, uint64_t max_entries, uint64_t max_bytes) {
  auto records = read_central_directory(archive_bytes);
  if (!records) return fail("Failed to open ZIP archive: " + records.message());
  S3ArchiveListing listing;
  listing.total_entries = records->size();
  uint64_t n = std::min<uint64_t>(max_entries, records->size());
  uint64_t sum = 0;
  bool cut = false;
  for (uint64_t i = 0; i < n; ++i) {
    const ZipRecord& r = (*records)[i];
    if (r.local_offset > archive_bytes.size() - 4 || archive_bytes.size() < 4 ||
        le32(archive_bytes, r.local_offset) != 0x04034b50)
      return fail("Failed to read ZIP entry " + std::to_string(i) + ": bad local file header");
    if (sum > max_bytes) {
      cut = true;
      break;
    }
    S3ArchiveEntry e;
    e.name = zip_name_text(r.raw_name);
    e.size = r.uncompressed;
    e.compressed_size = r.compressed;
    e.modified = dos_time_text(r.dos_date, r.dos_time);
    e.is_dir = !r.raw_name.empty() && (r.raw_name.back() == '/' || r.raw_name.back() == '\\');
    e.encrypted = zip_encrypted(r);
    sum += e.size;
    listing.entries.push_back(std::move(e));
  }
  listing.truncated = cut || max_entries < listing.total_entries;
  return listing;
}

Result<std::string> read_zip_entry(std::string_view archive_bytes, const std::string& entry,
                                   const std::optional<std::string>& password, uint64_t limit) {
  auto records = read_central_directory(archive_bytes);
  if (!records) return fail("Failed to open ZIP archive: " + records.message());
  bool with_password = password && !password->empty();
  auto found = std::find_if(records->begin(), records->end(),
                            [&](const ZipRecord& r) { return zip_name_text(r.raw_name) == entry; });
  if (found == records->end()) return fail("Failed to read " + entry + ": no such entry in the archive");
  if (zip_encrypted(*found) && !with_password) return fail("PASSWORD_REQUIRED");
  // The reader walks entries in the order of their local headers.
  size_t rank = 0;
  for (const auto& r : *records)
    if (r.local_offset < found->local_offset) ++rank;

  ArchivePtr a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (with_password) archive_read_add_passphrase(a.get(), password->c_str());
  if (archive_read_open_memory(a.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return fail("Failed to open ZIP archive: " + archive_cause(a.get(), kZipDamaged));
  archive_entry* e = nullptr;
  for (size_t i = 0; i <= rank; ++i) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) return fail("Failed to read " + entry + ": no such entry in the archive");
    if (rc < ARCHIVE_WARN) {
      if (with_password && i == rank && zip_encrypted(*found)) return fail("INVALID_PASSWORD");
      return fail("Failed to read " + entry + ": " + archive_cause(a.get(), kZipDamaged));
    }
  }
  // The content of a symbolic link is its target, which the reader keeps
  // apart from the entry's data.
  if (archive_entry_filetype(e) == AE_IFLNK) return symlink_target(e).substr(0, limit);
  std::string out;
  std::vector<char> buf(65536);
  while (out.size() < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - out.size()));
    la_ssize_t got = archive_read_data(a.get(), buf.data(), want);
    if (got < 0) {
      if (with_password) return fail("INVALID_PASSWORD");
      return fail("Failed to read " + entry + ": " + archive_cause(a.get(), kZipDamaged));
    }
    if (got == 0) break;
    out.append(buf.data(), static_cast<size_t>(got));
  }
  return out;
}

// ---- 7z ----

namespace {

// libarchive turns the UTF-16 names a 7z archive stores into the thread's
// character set; under the C locale every name beyond ASCII would be lost,
// so the listing runs with UTF-8 characters on its thread.
class Utf8Characters {
 public:
  Utf8Characters() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (utf8_) before_ = ::uselocale(utf8_);
  }
  ~Utf8Characters() {
    if (!utf8_) return;
    ::uselocale(before_);
    ::freelocale(utf8_);
  }
  Utf8Characters(const Utf8Characters&) = delete;
  Utf8Characters& operator=(const Utf8Characters&) = delete;

 private:
  locale_t utf8_;
  locale_t before_ = locale_t{};
};

uint64_t little_endian_u64(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

}  // namespace

Result<S3ArchiveListing> list_7z_blocking(std::string_view archive_bytes, uint64_t max_entries) {
  // The signature header names where the archive's header lies and how long
  // it is. One that lies outside the bytes cannot be read, and the reader
  // would size its buffers by it first (gigabytes for a small file).
  constexpr size_t kSignatureHeader = 32;
  if (archive_bytes.size() >= kSignatureHeader &&
      archive_bytes.substr(0, 6) == std::string_view("7z\xbc\xaf\x27\x1c", 6)) {
    const uint64_t offset = little_endian_u64(archive_bytes, 12);
    const uint64_t length = little_endian_u64(archive_bytes, 20);
    const uint64_t room = archive_bytes.size() - kSignatureHeader;
    if (offset > room || length > room - offset)
      return fail("Failed to open 7z archive: its header lies beyond the end of the file");
  }
  Utf8Characters utf8;
  ArchivePtr a(archive_read_new());
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_memory(a.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return fail("Failed to open 7z archive: " + archive_cause(a.get(), k7zDamaged));
  S3ArchiveListing listing;
  archive_entry* e = nullptr;
  while (true) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail("Failed to open 7z archive: " + archive_cause(a.get(), k7zDamaged));
    if (listing.entries.size() < max_entries) {
      S3ArchiveEntry entry;
      entry.name = entry_path(e);
      entry.is_dir = archive_entry_filetype(e) == AE_IFDIR;
      // The reader marks folders with a final "/"; the archive stores none.
      if (entry.is_dir && entry.name.size() > 1 && entry.name.back() == '/') entry.name.pop_back();
      // A symbolic link stores its target as its content; the reader hands
      // the target over and gives the entry no size.
      if (archive_entry_filetype(e) == AE_IFLNK)
        entry.size = symlink_target(e).size();
      else
        entry.size =
            archive_entry_size_is_set(e) ? static_cast<uint64_t>(std::max<int64_t>(0, archive_entry_size(e))) : 0;
      entry.modified = archive_entry_mtime_is_set(e) ? format_archive_time(archive_entry_mtime(e)) : "";
      listing.entries.push_back(std::move(entry));
    }
    ++listing.total_entries;
  }
  listing.truncated = max_entries < listing.total_entries;
  return listing;
}

// ---- tar ----

namespace {

// The compression of a tar object, decided by its first bytes.
enum class TarPacking { None, Gzip, Bzip2, Xz };

TarPacking tar_packing(std::string_view d) {
  if (d.starts_with("\x1f\x8b")) return TarPacking::Gzip;
  if (d.size() >= 4 && d.starts_with("BZh") && d[3] >= '1' && d[3] <= '9') return TarPacking::Bzip2;
  if (d.starts_with(std::string_view("\xfd"
                                     "7zXZ\0",
                                     6)))
    return TarPacking::Xz;
  return TarPacking::None;
}

// Decoded bytes of an archive, piece by piece; an empty piece is the end.
using Pieces = std::function<Result<std::string_view>()>;

// A bzip2 or xz stream decoded by libarchive's filters under its raw format,
// every stream of a concatenated file in turn. Its own texts never reach a
// sentence.
class FilterPieces {
 public:
  FilterPieces(std::string_view data, TarPacking packing) : a_(archive_read_new()) {
    if (packing == TarPacking::Bzip2)
      archive_read_support_filter_bzip2(a_.get());
    else
      archive_read_support_filter_xz(a_.get());
    archive_read_support_format_raw(a_.get());
    archive_entry* e = nullptr;
    started_ = archive_read_open_memory(a_.get(), data.data(), data.size()) == ARCHIVE_OK &&
               archive_read_next_header(a_.get(), &e) == ARCHIVE_OK;
  }

  Result<std::string_view> next() {
    if (!started_) return fail("its compressed data is damaged");
    while (true) {
      const void* buffer = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a_.get(), &buffer, &size, &offset);
      if (rc == ARCHIVE_EOF) return std::string_view();
      if (rc < ARCHIVE_WARN) return fail("its compressed data is damaged or cut short");
      if (size > 0) return std::string_view(static_cast<const char*>(buffer), size);
    }
  }

 private:
  ArchivePtr a_;
  bool started_ = false;
};

// The decoded bytes of a tar archive, consumed in order: headers are read,
// bodies handed over or skipped, never held whole.
class TarInput {
 public:
  explicit TarInput(Pieces pieces) : pieces_(std::move(pieces)) {}

  // Hands up to `n` bytes to `take` (none when it is empty), fewer only where
  // the archive ends; answers how many there were.
  Result<uint64_t> consume(uint64_t n, const std::function<void(std::string_view)>& take) {
    uint64_t done = 0;
    while (done < n) {
      if (piece_.empty()) {
        if (ended_) break;
        FW_TRY(piece_, pieces_());
        if (piece_.empty()) {
          ended_ = true;
          break;
        }
      }
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, piece_.size()));
      if (take) take(piece_.substr(0, k));
      piece_.remove_prefix(k);
      done += k;
    }
    return done;
  }

 private:
  Pieces pieces_;
  std::string_view piece_;
  bool ended_ = false;
};

constexpr size_t kTarBlock = 512;

// A text the archive announces at some length (a long name, a path in an
// extended header): its first kTarNameLimit bytes are kept, all are counted.
struct KeptText {
  std::string kept;
  uint64_t total = 0;
  bool stopped = false;  // a NUL ended it (long names are NUL-terminated)

  void add(std::string_view bytes, bool stop_at_nul) {
    if (stopped) return;
    if (stop_at_nul) {
      if (size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
        stopped = true;
      }
    }
    if (kept.size() < kTarNameLimit) kept.append(bytes.substr(0, kTarNameLimit - kept.size()));
    total += bytes.size();
  }

  // The text; a cut one ends at a whole character and says how long it was.
  std::string text() const {
    if (total <= kept.size()) return utf8_lossy(kept);
    std::string_view head = kept;
    size_t start = head.size();
    for (size_t back = 0; back < 4 && start > 0; ++back) {
      --start;
      if ((static_cast<unsigned char>(head[start]) & 0xC0) != 0x80) break;
    }
    if (start < head.size() && decode_utf8(head, start).length == 0) head = head.substr(0, start);
    return utf8_lossy(head) + "… (cut at " + std::to_string(kTarNameLimit) + " bytes of a name of " +
           std::to_string(total) + " bytes)";
  }
};

// A number an extended header gives ("size", "mtime", …): its first bytes.
struct PaxNumber {
  std::string text;
  bool long_text = false;

  void add(std::string_view bytes) {
    constexpr size_t kKept = 40;
    if (text.size() + bytes.size() > kKept) long_text = true;
    text.append(bytes.substr(0, kKept - std::min(kKept, text.size())));
  }
};

enum class PaxValue { Ignored, Path, SparseName, Size, Mtime, SparseSize };

PaxValue pax_value(std::string_view key) {
  if (key == "path") return PaxValue::Path;
  if (key == "GNU.sparse.name") return PaxValue::SparseName;
  if (key == "size") return PaxValue::Size;
  if (key == "mtime") return PaxValue::Mtime;
  if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") return PaxValue::SparseSize;
  return PaxValue::Ignored;
}

// The attributes of an extended header that a listing uses.
struct PaxAttributes {
  std::optional<KeptText> path, sparse_name;
  std::optional<PaxNumber> size, mtime, sparse_size;
};

// Reads the records ("LENGTH KEY=VALUE\n") of an extended header as its
// bytes arrive, keeping only bounded parts of the values it uses.
class PaxRecords {
 public:
  explicit PaxRecords(PaxAttributes& into) : into_(into) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty() && !damaged_ && !done_) {
      const char c = bytes.front();
      switch (state_) {
        case State::Length:
          if (c >= '0' && c <= '9' && digits_ < 19) {
            left_ = left_ * 10 + static_cast<uint64_t>(c - '0');
            ++digits_;
          } else if (c == ' ' && digits_ > 0 && left_ > digits_ + 1) {
            left_ -= digits_ + 1;
            key_.clear();
            state_ = State::Key;
          } else if (c == '\0' && digits_ == 0) {
            done_ = true;  // padding after the last record
          } else {
            damaged_ = true;
          }
          bytes.remove_prefix(1);
          break;
        case State::Key:
          bytes.remove_prefix(1);
          if (--left_ == 0) {
            damaged_ = true;
          } else if (c == '=') {
            start_value();
          } else if (key_.size() < 64) {
            key_ += c;
          } else {
            key_ = "(long key)";
          }
          break;
        case State::Value: {
          const size_t k = static_cast<size_t>(std::min<uint64_t>(left_ - 1, bytes.size()));
          take_value(bytes.substr(0, k));
          bytes.remove_prefix(k);
          left_ -= k;
          if (left_ == 1) state_ = State::Newline;
          break;
        }
        case State::Newline:
          bytes.remove_prefix(1);
          if (c != '\n') damaged_ = true;
          state_ = State::Length;
          left_ = 0;
          digits_ = 0;
          break;
      }
    }
  }

  // Whether every record was whole.
  bool whole() const { return !damaged_ && (done_ || (state_ == State::Length && digits_ == 0)); }

 private:
  enum class State { Length, Key, Value, Newline };

  void start_value() {
    value_ = pax_value(key_);
    switch (value_) {
      case PaxValue::Path:
        into_.path.emplace();
        break;
      case PaxValue::SparseName:
        into_.sparse_name.emplace();
        break;
      case PaxValue::Size:
        into_.size.emplace();
        break;
      case PaxValue::Mtime:
        into_.mtime.emplace();
        break;
      case PaxValue::SparseSize:
        into_.sparse_size.emplace();
        break;
      case PaxValue::Ignored:
        break;
    }
    state_ = left_ == 1 ? State::Newline : State::Value;
  }

  void take_value(std::string_view bytes) {
    switch (value_) {
      case PaxValue::Path:
        into_.path->add(bytes, false);
        break;
      case PaxValue::SparseName:
        into_.sparse_name->add(bytes, false);
        break;
      case PaxValue::Size:
        into_.size->add(bytes);
        break;
      case PaxValue::Mtime:
        into_.mtime->add(bytes);
        break;
      case PaxValue::SparseSize:
        into_.sparse_size->add(bytes);
        break;
      case PaxValue::Ignored:
        break;
    }
  }

  PaxAttributes& into_;
  State state_ = State::Length;
  uint64_t left_ = 0;  // bytes of the record still to come
  size_t digits_ = 0;
  std::string key_;
  PaxValue value_ = PaxValue::Ignored;
  bool damaged_ = false;
  bool done_ = false;
};

// A decimal count of bytes ("size=…"); none when the text is no such number
// or names more than a 64-bit count holds.
std::optional<uint64_t> pax_count(const PaxNumber& n) {
  if (n.long_text || n.text.empty() || n.text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : n.text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return v;
}

// Whole seconds of a time "[-]SECONDS[.FRACTION]"; 0 when it cannot be read.
int64_t pax_seconds(const PaxNumber& n) {
  std::string_view t = n.text;
  const bool negative = t.starts_with('-');
  if (negative) t.remove_prefix(1);
  int64_t v = 0;
  for (char c : t.substr(0, std::min(t.find('.'), t.size()))) {
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// A numeric header field: octal digits (after leading blanks), or GNU's
// base-256 form (first byte 0x80 for positive numbers, 0xFF for negative).
std::optional<int64_t> tar_number(std::string_view f) {
  const auto first = static_cast<unsigned char>(f[0]);
  if (first == 0x80 || first == 0xFF) {
    int64_t v = first == 0xFF ? -1 : 0;
    for (size_t i = 1; i < f.size(); ++i) {
      if (v > INT64_MAX / 256 || v < INT64_MIN / 256) return std::nullopt;
      v = v * 256 + static_cast<unsigned char>(f[i]);
    }
    return v;
  }
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  int64_t v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) v = v * 8 + (f[i] - '0');  // 12 digits fit
  return v;
}

// Whether a header block's checksum holds (as the sum of unsigned or of
// signed bytes, the checksum field counted as blanks).
bool tar_checksum_holds(std::string_view block) {
  size_t i = 148;
  while (i < 156 && block[i] == ' ') ++i;
  if (i == 156 || block[i] < '0' || block[i] > '7') return false;
  const int64_t stored = *tar_number(block.substr(148, 8));
  int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t k = 0; k < kTarBlock; ++k) {
    const char c = k >= 148 && k < 156 ? ' ' : block[k];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return stored == unsigned_sum || stored == signed_sum;
}

std::string_view tar_field(std::string_view block, size_t at, size_t len) {
  std::string_view f = block.substr(at, len);
  return f.substr(0, std::min(f.find('\0'), f.size()));
}

// The sentences of a tar listing.
constexpr const char* kNotTar =
    "Bad entry: the object is not a tar archive, or it is damaged or cut short. Check that it is a whole tar archive "
    "(.tar, .tar.gz, .tgz, .tar.bz2 or .tar.xz).";

std::string not_a_packed_tar(TarPacking packing) {
  switch (packing) {
    case TarPacking::Gzip:
      return "Failed to read tar entries: the object is not a gzip-compressed tar archive, or it is damaged. Check "
             "that it is a whole .tar.gz or .tgz file.";
    case TarPacking::Bzip2:
      return "Failed to read tar entries: the object is not a bzip2-compressed tar archive, or it is damaged. Check "
             "that it is a whole .tar.bz2 or .tbz2 file.";
    case TarPacking::Xz:
      return "Failed to read tar entries: the object is not an xz-compressed tar archive, or it is damaged. Check "
             "that it is a whole .tar.xz or .txz file.";
    case TarPacking::None:
      break;
  }
  return kNotTar;
}

std::string beyond_the_end(const std::string& what, const std::string& announced, uint64_t there) {
  return "Bad entry: " + what + " announces " + announced + " bytes, but the archive ends " + std::to_string(there) +
         " bytes into it, so it is damaged or cut short.";
}

}  // namespace

Result<S3ArchiveListing> list_tar(std::string_view archive_bytes, uint64_t max_entries) {
  S3ArchiveListing listing;
  if (archive_bytes.empty()) return listing;
  const TarPacking packing = tar_packing(archive_bytes);
  // A gzip-compressed archive is decoded as the reader asks for more, every
  // member in turn: an archive split over members lists as the whole.
  std::optional<GzipMembers> members;
  std::optional<FilterPieces> filtered;
  Pieces pieces;
  if (packing == TarPacking::Gzip)
    pieces = [&m = members.emplace(archive_bytes)] { return m.next(); };
  else if (packing != TarPacking::None)
    pieces = [&f = filtered.emplace(archive_bytes, packing)] { return f.next(); };
  else
    pieces = [archive_bytes, given = false]() mutable -> Result<std::string_view> {
      if (given) return std::string_view();
      given = true;
      return archive_bytes;
    };
  TarInput in(std::move(pieces));

  // A decoder's fault, or a header that does not read, before the first
  // entry is the object not being this kind of archive; after it, damage.
  bool first = true;
  const auto damaged = [&] { return fail(first ? not_a_packed_tar(packing) : kNotTar); };
  std::string block;
  const auto append_block = [&](std::string_view b) { block.append(b); };
  // Reads a body of `size` bytes and the padding to its block's end.
  const auto body = [&](uint64_t size, const std::string& what, const std::string& announced,
                        const std::function<void(std::string_view)>& take) -> Status {
    auto got = in.consume(size, take);
    if (!got) return damaged();
    if (*got < size) return fail(beyond_the_end(what, announced, *got));
    const uint64_t padding = (kTarBlock - size % kTarBlock) % kTarBlock;
    auto padded = in.consume(padding, nullptr);
    if (!padded) return damaged();
    if (*padded < padding) return fail(kNotTar);
    return {};
  };

  std::optional<KeptText> long_name;
  std::optional<PaxAttributes> pax;
  while (true) {
    block.clear();
    auto got = in.consume(kTarBlock, append_block);
    if (!got) return damaged();
    if (*got == 0) break;  // the end, without the closing blocks
    if (*got < kTarBlock) return damaged();
    if (block.find_first_not_of('\0') == std::string::npos) break;
    if (!tar_checksum_holds(block)) return damaged();
    first = false;
    const std::string number = std::to_string(listing.total_entries + 1);
    const char type = block[156];
    const std::optional<int64_t> header_size = tar_number(std::string_view(block).substr(124, 12));
    if (!header_size || *header_size < 0) return fail(kNotTar);
    const auto size = static_cast<uint64_t>(*header_size);
    const std::string announced = std::to_string(size);
    if (type == 'L') {
      long_name.emplace();
      FW_TRY_STATUS(body(size, "the long name of entry " + number, announced,
                         [&](std::string_view b) { long_name->add(b, true); }));
      continue;
    }
    if (type == 'x') {
      pax.emplace();
      PaxRecords records(*pax);
      FW_TRY_STATUS(body(size, "the extended header of entry " + number, announced,
                         [&](std::string_view b) { records.feed(b); }));
      if (!records.whole())
        return fail("Bad entry: the extended header of entry " + number +
                    " is damaged, so the archive cannot be listed past it.");
      continue;
    }
    if (type == 'K' || type == 'g' || type == 'V') {  // a link's long target, global attributes, a volume label
      FW_TRY_STATUS(body(size, "the header before entry " + number, announced, nullptr));
      continue;
    }

    // An entry. Its name: the extended header's, a long name, or the
    // header's own (with the POSIX prefix).
    std::string name;
    if (pax && pax->sparse_name)
      name = pax->sparse_name->text();
    else if (pax && pax->path)
      name = pax->path->text();
    else if (long_name)
      name = long_name->text();
    else {
      const std::string_view own = tar_field(block, 0, 100);
      const std::string_view prefix = tar_field(block, 345, 155);
      const bool posix = std::string_view(block).substr(257, 6) == std::string_view("ustar\0", 6);
      name = utf8_lossy(posix && !prefix.empty() ? std::string(prefix) + "/" + std::string(own) : std::string(own));
    }
    const std::string what = "entry " + number + " (" + std::string(first_utf8_chars(name, 200)) + ")";
    uint64_t data_size = size;
    std::string data_announced = announced;
    if (pax && pax->size) {
      const std::optional<uint64_t> n = pax_count(*pax->size);
      if (!n && (pax->size->text.empty() || pax->size->text.find_first_not_of("0123456789") != std::string::npos))
        return fail("Bad entry: the extended header of " + what + " gives its size as \"" +
                    std::string(first_utf8_chars(utf8_lossy(pax->size->text), 40)) +
                    "\", which is not a number of bytes.");
      if (!n) return fail(beyond_the_end(what, pax->size->text + (pax->size->long_text ? "…" : ""), 0));
      data_size = *n;
      data_announced = std::to_string(*n);
    }
    const int64_t mtime =
        pax && pax->mtime ? pax_seconds(*pax->mtime) : tar_number(std::string_view(block).substr(136, 12)).value_or(0);
    uint64_t shown_size = data_size;
    if (type == 'S') {
      // An old GNU sparse file: the full size in the header, the map
      // continued in extension blocks after it.
      if (auto real = tar_number(std::string_view(block).substr(483, 12)); real && *real >= 0)
        shown_size = static_cast<uint64_t>(*real);
      for (bool more = block[482] != '\0'; more;) {
        block.clear();
        auto ext = in.consume(kTarBlock, append_block);
        if (!ext) return damaged();
        if (*ext < kTarBlock) return fail(kNotTar);
        more = block[504] != '\0';
      }
    }
    if (pax && pax->sparse_size)
      if (auto real = pax_count(*pax->sparse_size)) shown_size = *real;
    if (listing.entries.size() < max_entries) {
      S3ArchiveEntry entry;
      entry.size = shown_size;
      entry.modified = mtime == 0 ? "" : format_archive_time(mtime);
      entry.is_dir = type == '5' || type == 'D' || ((type == '0' || type == '\0') && name.ends_with('/'));
      entry.name = std::move(name);
      listing.entries.push_back(std::move(entry));
    } else {
      listing.truncated = true;
    }
    ++listing.total_entries;
    FW_TRY_STATUS(body(data_size, what, data_announced, nullptr));
    long_name.reset();
    pax.reset();
  }
  return listing;
}

}  // namespace fw::s3
