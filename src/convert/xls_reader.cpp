// Excel 97-2003 workbooks (xls) through libfreexl: its sheet list, and the
// cells of the sheet made active, with dates and times already told apart.
#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <unordered_map>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "convert/sheet.hpp"

namespace fw::convert {

namespace {

constexpr const char* kTooLarge = "reading it needs more memory than this preview allows, or the file is damaged";

std::string freexl_text(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file cannot be opened";
    case FREEXL_INSUFFICIENT_MEMORY:
    case FREEXL_NULL_HANDLE:  // what an open that ran out of memory answers
      return kTooLarge;
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
      return "it is not an Excel 97-2003 compound file";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      return "the compound file is damaged or cut short";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "it holds no workbook stream";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
    case FREEXL_CRAFTED_FILE:
      return "its workbook records are damaged";
    default:
      return "the workbook cannot be read (error " + std::to_string(code) + ")";
  }
}

// libfreexl builds every sheet's whole grid of cells when it opens a
// workbook, sized by what each sheet's header claims: a file of a few
// kilobytes can claim gigabytes. So each use of it runs in a child process
// under a cap on memory and time, and sends back only what was asked for.
constexpr uint64_t kReaderMemory = 1ull << 30;
constexpr int kReaderSeconds = 120;

void put_u64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put_text(std::string& out, std::string_view s) {
  put_u64(out, s.size());
  out.append(s);
}

struct Reader {
  std::string_view in;
  bool ok = true;
  uint64_t u64() {
    uint64_t v = 0;
    if (in.size() < sizeof v) {
      ok = false;
      return 0;
    }
    std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(sizeof v);
    return v;
  }
  std::string_view text() {
    uint64_t n = u64();
    if (!ok || n > in.size()) {
      ok = false;
      return {};
    }
    std::string_view s = in.substr(0, n);
    in.remove_prefix(n);
    return s;
  }
};

uint64_t virtual_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// Runs `work` in a child process; answers its bytes or its sentence.
Result<std::string> contained(const std::function<Result<std::string>()>& work) {
  // Reckoned before the fork: the child touches as little as it can
  // before its work.
  const rlim_t memory_cap = static_cast<rlim_t>(virtual_size() + kReaderMemory);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot start its reader: " + errno_text());
  Fd read_end(fds[0]), write_end(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return fail("cannot start its reader: " + errno_text());
  if (pid == 0) {
    read_end.close_now();
    struct rlimit memory {
      memory_cap, memory_cap
    };
    ::setrlimit(RLIMIT_AS, &memory);
    struct rlimit cpu {
      kReaderSeconds, kReaderSeconds
    };
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::string answer;
    // The child is a copy of the caller: nothing may unwind into the
    // caller's frames from here, so a fault ends it (out of memory, as a
    // rule, which the parent answers).
    try {
      Result<std::string> r = work();
      answer = (r ? '\x01' : '\x00') + (r ? *r : r.message());
    } catch (...) {
      ::_exit(1);
    }
    std::string_view rest = answer;
    while (!rest.empty()) {
      ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
      if (n <= 0 && errno != EINTR) ::_exit(1);
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  write_end.close_now();
  std::string got;
  std::vector<char> buffer(1 << 16);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReaderSeconds + 10);
  bool timed_out = false;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<size_t>(n));
  }
  read_end.close_now();
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail("reading it takes too long");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) return fail(kTooLarge);
  const bool ok = got[0] == '\x01';
  got.erase(0, 1);
  if (!ok) return fail(std::move(got));
  return got;
}

// Opens the workbook in the child; closes it however `use` ends.
Result<std::string> with_workbook(const std::string& path, const std::function<Result<std::string>(const void*)>& use) {
  const void* handle = nullptr;
  int rc = freexl_open(path.c_str(), &handle);
  struct Close {
    const void* h;
    ~Close() {
      if (h) freexl_close(h);
    }
  } guard{handle};
  if (rc != FREEXL_OK) return fail(freexl_text(rc));
  unsigned int info = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
    return fail("the workbook is protected by a password");
  return use(handle);
}

Result<std::string> read_names(const void* handle) {
  unsigned int count = 0;
  int rc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
  if (rc != FREEXL_OK) return fail(freexl_text(rc));
  std::string out;
  put_u64(out, count);
  for (unsigned short k = 0; k < count; ++k) {
    const char* name = nullptr;
    if ((rc = freexl_get_worksheet_name(handle, k, &name)) != FREEXL_OK) return fail(freexl_text(rc));
    put_text(out, name ? name : "");
  }
  return out;
}

Result<std::string> read_cells(const void* handle, size_t index, const SheetLimits& limits) {
  int rc = freexl_select_active_worksheet(handle, static_cast<unsigned short>(index));
  if (rc != FREEXL_OK) return fail(freexl_text(rc));
  unsigned int rows = 0;
  unsigned short cols = 0;
  if ((rc = freexl_worksheet_dimensions(handle, &rows, &cols)) != FREEXL_OK) return fail(freexl_text(rc));
  SheetCells sheet;
  // A text of the shared table keeps its place in the reader for the whole
  // run: the cells naming it share one copy.
  std::unordered_map<const char*, uint32_t> pooled;
  auto add_text = [&](const char* text, bool shared) -> Result<uint32_t> {
    if (!text) text = "";
    if (shared)
      if (auto it = pooled.find(text); it != pooled.end()) return it->second;
    const size_t size = std::strlen(text);
    if (size > limits.cell_text_bytes) return fail("a cell holds more text than this preview reads");
    const uint32_t at = sheet.add_string(std::string_view(text, size));
    if (shared) pooled.emplace(text, at);
    return at;
  };
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < cols; ++c) {
      FreeXL_CellValue v;
      if ((rc = freexl_get_cell_value(handle, r, c, &v)) != FREEXL_OK) return fail(freexl_text(rc));
      Cell cell;
      cell.row = r;
      cell.col = c;
      switch (v.type) {
        case FREEXL_CELL_INT:
          cell.kind = CellKind::Int;
          cell.i = v.value.int_value;
          break;
        case FREEXL_CELL_DOUBLE:
          set_number(cell, v.value.double_value);
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT: {
          cell.kind = CellKind::Text;
          FW_TRY(cell.text, add_text(v.value.text_value, v.type == FREEXL_CELL_SST_TEXT));
          break;
        }
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME: {
          std::string text = v.value.text_value ? v.value.text_value : "";
          if (auto ms = iso_to_millis(text)) {
            cell.kind = CellKind::DateTime;
            cell.i = *ms;
          } else {
            cell.kind = CellKind::IsoDateTime;
            FW_TRY(cell.text, add_text(text.c_str(), false));
          }
          break;
        }
        case FREEXL_CELL_TIME: {
          cell.kind = CellKind::IsoDuration;
          FW_TRY(cell.text, add_text(v.value.text_value, false));
          break;
        }
        default:
          continue;
      }
      FW_TRY_STATUS(sheet.count_cells(cell, 1, limits));
      sheet.cells.push_back(cell);
    }
  }
  std::string out;
  put_u64(out, sheet.strings.size());
  for (size_t k = 0; k < sheet.strings.size(); ++k) put_text(out, sheet.strings[k]);
  put_u64(out, sheet.cells.size());
  out.append(reinterpret_cast<const char*>(sheet.cells.data()), sheet.cells.size() * sizeof(Cell));
  return out;
}

class XlsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::string& path, const SheetLimits& limits) {
    auto wb = std::unique_ptr<XlsWorkbook>(new XlsWorkbook);
    wb->path_ = path;
    wb->limits_ = limits;
    const Result<std::string> bytes = contained([&] { return with_workbook(path, read_names); });
    if (!bytes) return bytes.error();
    Reader in{*bytes};
    const uint64_t count = in.u64();
    for (uint64_t k = 0; in.ok && k < count; ++k) wb->names_.emplace_back(in.text());
    if (!in.ok) return fail("its reader answered garbled data");
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetCells> read_sheet(size_t index) override {
    const SheetLimits limits = limits_;
    const Result<std::string> bytes =
        contained([&] { return with_workbook(path_, [&](const void* h) { return read_cells(h, index, limits); }); });
    if (!bytes) return bytes.error();
    Reader in{*bytes};
    SheetCells out;
    const uint64_t strings = in.u64();
    for (uint64_t k = 0; in.ok && k < strings; ++k) {
      const std::string_view text = in.text();
      if (in.ok) out.add_string(text);
    }
    const uint64_t cells = in.u64();
    if (!in.ok || cells > in.in.size() / sizeof(Cell)) return fail("its reader answered garbled data");
    out.cells.resize(cells);
    std::memcpy(out.cells.data(), in.in.data(), cells * sizeof(Cell));
    for (const Cell& c : out.cells)
      if (c.kind >= CellKind::Text && c.text >= out.strings.size()) return fail("its reader answered garbled data");
    return out;
  }

 private:
  std::string path_;
  SheetLimits limits_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::string& path, const SheetLimits& limits) {
  return XlsWorkbook::open(path, limits);
}

}  // namespace fw::convert
