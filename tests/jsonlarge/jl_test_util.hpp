#pragma once
// Helpers of the large JSON inspector's tests: files written and read in the
// test's own folder, jq run as an outside opinion, random documents.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace fw::jsonlarge::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command and answers its standard output.
inline std::string run_capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// A random JSON value of bounded depth with strings that need escapes,
// non-ASCII text, numbers of every form nlohmann writes, and empty containers.
inline nlohmann::json random_value(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, depth > 0 ? 9 : 5);
  auto text = [&]() {
    static const char* fragments[] = {"a", "key",  " ", "\"", "\\", "/", "\n", "\t",
                                      "é", "日本", "😀", ",",  "]",  "}", "{",  ":"};
    std::string s;
    int n = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int i = 0; i < n; ++i) s += fragments[std::uniform_int_distribution<int>(0, 15)(rng)];
    return s;
  };
  switch (pick(rng)) {
    case 0:
      return nullptr;
    case 1:
      return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 2:
      return std::uniform_int_distribution<int64_t>(-1000000, 1000000)(rng);
    case 3:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 4:
    case 5:
      return text();
    case 6:
    case 7: {
      nlohmann::json a = nlohmann::json::array();
      int n = std::uniform_int_distribution<int>(0, 5)(rng);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth - 1));
      return a;
    }
    default: {
      nlohmann::json o = nlohmann::json::object();
      int n = std::uniform_int_distribution<int>(0, 5)(rng);
      for (int i = 0; i < n; ++i) o[text() + std::to_string(i)] = random_value(rng, depth - 1);
      return o;
    }
  }
}

}  // namespace fw::jsonlarge::test
