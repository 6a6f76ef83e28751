#pragma once
// Runs one fuzzer input through a spreadsheet reader. An input that is a
// zip or a compound file already is read as it is; any other input is a
// list of parts, each after a line "== NAME", which become the stored
// (uncompressed) parts of a zip, so that mutations reach the XML itself
// rather than breaking the archive's checksums.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sheet.hpp"

namespace fw::convert::fuzz {

inline void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// The parts of "== NAME\n…" text, in order.
inline std::vector<std::pair<std::string, std::string>> split_parts(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> parts;
  size_t at = text.starts_with("== ") ? 0 : text.find("\n== ");
  while (at != std::string_view::npos) {
    size_t name_start = at + (text[at] == '\n' ? 4 : 3);
    size_t name_end = text.find('\n', name_start);
    if (name_end == std::string_view::npos) break;
    size_t next = text.find("\n== ", name_end);
    size_t body_end = next == std::string_view::npos ? text.size() : next;
    parts.emplace_back(std::string(text.substr(name_start, name_end - name_start)),
                       std::string(text.substr(name_end + 1, body_end - name_end - 1)));
    at = next;
  }
  return parts;
}

// A zip of stored parts.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out, central;
  for (const auto& [name, body] : parts) {
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<uint32_t>(body.size())), put32(out, static_cast<uint32_t>(body.size()));
    put16(out, static_cast<uint32_t>(name.size())), put16(out, 0);
    out += name;
    out += body;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    put32(central, crc), put32(central, static_cast<uint32_t>(body.size())),
        put32(central, static_cast<uint32_t>(body.size()));
    put16(central, static_cast<uint32_t>(name.size())), put16(central, 0), put16(central, 0), put16(central, 0),
        put16(central, 0);
    put32(central, 0), put32(central, offset);
    central += name;
  }
  uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, static_cast<uint32_t>(parts.size())),
      put16(out, static_cast<uint32_t>(parts.size()));
  put32(out, static_cast<uint32_t>(central.size())), put32(out, central_at), put16(out, 0);
  return out;
}

// Opens the workbook with `open` and reads every sheet (at most 16) and
// the text of its first cells, as the conversion does.
template <class Open>
void read_workbook(const uint8_t* data, size_t size, Open open) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  if (input.starts_with("PK") || input.starts_with("\xD0\xCF\x11\xE0"))
    bytes = std::string(input);
  else
    bytes = stored_zip(split_parts(input));
  int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  SheetLimits limits;
  auto book = open("/proc/self/fd/" + std::to_string(fd), limits);
  if (book.ok()) {
    size_t sheets = (*book)->sheet_names().size();
    for (size_t i = 0; i < sheets && i < 16; ++i) {
      auto cells = (*book)->read_sheet(i);
      if (!cells.ok()) continue;
      size_t n = 0;
      for (const Cell& cell : cells->cells) {
        if (++n > 256) break;
        (void)sheet_cell_text(*cells, cell);
      }
    }
  }
  close(fd);
}

}  // namespace fw::convert::fuzz
