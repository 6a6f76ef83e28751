#pragma once
// Files and a one-thread reference scan for the CSV tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fw::csv::testing {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The records of a whole file by the quote rule, byte by byte: where each
// begins, its length without the LF, and the quote state at every offset.
struct Reference {
  std::vector<uint64_t> starts;
  std::vector<uint64_t> lengths;  // without the LF (a CR before it counts)
  uint64_t trailing = 0;
  std::vector<bool> inside_at;  // quote state before the byte at each offset
};

inline Reference reference_scan(const std::string& s, char d = ',', char q = '"') {
  Reference ref;
  ref.inside_at.resize(s.size() + 1);
  bool inside = false;
  uint64_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    ref.inside_at[i] = inside;
    const char c = s[i];
    if (c == q) {
      if (inside) {
        inside = false;
      } else if (i == 0 || s[i - 1] == d || s[i - 1] == '\n' || s[i - 1] == '\r' || s[i - 1] == q) {
        inside = true;
      } else if (i >= 3 && s.compare(i - 3, 3, "\xEF\xBB\xBF") == 0 && (i == 3 || s[i - 4] == '\n')) {
        inside = true;  // a byte-order mark at a record start stands ahead of its first field
      }
    } else if (c == '\n' && !inside) {
      ref.starts.push_back(start);
      ref.lengths.push_back(i - start);
      start = i + 1;
    }
  }
  ref.inside_at[s.size()] = inside;
  if (start < s.size()) {
    ref.trailing = s.size() - start;
    ref.starts.push_back(start);
    ref.lengths.push_back(ref.trailing);
  }
  return ref;
}

// A CSV text with quoted fields that hold line feeds, doubled and stray
// quotes, CRLF and LF line ends, empty lines, sometimes a byte-order mark (at
// the start, and now and then at a record start) and sometimes no final line
// end.
inline std::string generate_csv(uint32_t seed, size_t target_bytes) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::string s;
  if (pick(4) == 0) s += "\xEF\xBB\xBF";
  const bool crlf = pick(3) == 0;
  const int columns = 1 + pick(5);
  auto word = [&](int max) {
    std::string w;
    const int n = pick(max + 1);
    for (int i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + pick(26)));
    return w;
  };
  while (s.size() < target_bytes) {
    if (pick(25) == 0) {  // an empty line
      s += crlf ? "\r\n" : "\n";
      continue;
    }
    if (pick(40) == 0) s += "\xEF\xBB\xBF";  // a mark at a record start, as joined files have
    for (int c = 0; c < columns; ++c) {
      if (c) s.push_back(',');
      switch (pick(8)) {
        case 0: {  // a long quoted field with many line feeds
          s.push_back('"');
          const int lines = 1 + pick(40);
          for (int l = 0; l < lines; ++l) s += word(30) + (pick(2) ? "\n" : "\r\n");
          s.push_back('"');
          break;
        }
        case 1:
          s += "\"" + word(5) + "\"\"" + word(5) + ",\"";  // doubled quote and delimiter inside
          break;
        case 2:
          s += word(4) + "\"" + word(4);  // stray quote in mid-field
          break;
        case 3:
          s += std::to_string(rng() % 100000);
          break;
        default:
          s += word(12);
      }
    }
    s += crlf ? "\r\n" : "\n";
  }
  if (pick(3) == 0) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  }
  return s;
}

}  // namespace fw::csv::testing
