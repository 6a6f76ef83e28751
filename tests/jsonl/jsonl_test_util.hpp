/*
 * Writes a string to a file byte for byte, replacing whatever it held before.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace fw::jsonl::test {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace fw::jsonl::test
