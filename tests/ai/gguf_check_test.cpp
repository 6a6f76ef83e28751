// The bounded GGUF header reading that stands before llama.cpp: the tiny
// model passes whole, and cut anywhere it is refused with a reason.
#include "ai/gguf_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ai/ai_test_support.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

TEST(AiGgufCheck, RefusesTheModelCutAnywhere) {
  std::ifstream in(tiny_model_path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  fs::path file = fresh_dir("gguf") / "model.gguf";
  auto write = [&](std::string_view b) { std::ofstream(file, std::ios::binary | std::ios::trunc) << b; };

  write(bytes);
  EXPECT_TRUE(ai::check_gguf_file(file).ok()) << ai::check_gguf_file(file).message();

  // Cuts in the fixed header, through the metadata and the tensor table,
  // and through the tensor data up to the last byte.
  std::vector<size_t> cuts = {0, 3, 4, 7, 8, 20, 23, 24, 100, 1000, bytes.size() - 1};
  for (size_t step = bytes.size() / 97, at = step; at < bytes.size(); at += step) cuts.push_back(at);
  for (size_t cut : cuts) {
    write(std::string_view(bytes).substr(0, cut));
    auto checked = ai::check_gguf_file(file);
    EXPECT_FALSE(checked.ok()) << "cut at " << cut;
  }
}

TEST(AiGgufCheck, RefusesImpossibleCounts) {
  // The fixed header of a version 3 file that claims more entries than the
  // file could hold, and one with a version this reader does not know.
  auto header = [](uint32_t version, uint64_t tensors, uint64_t kvs) {
    std::string h = "GGUF";
    h.append(reinterpret_cast<const char*>(&version), 4);
    h.append(reinterpret_cast<const char*>(&tensors), 8);
    h.append(reinterpret_cast<const char*>(&kvs), 8);
    return h + std::string(64, '\0');
  };
  fs::path file = fresh_dir("gguf") / "model.gguf";
  struct Case {
    std::string bytes, reason;
  } cases[] = {
      {header(3, UINT64_MAX, 0), "the file ends inside its header"},
      {header(3, 0, UINT64_MAX / 2), "the file ends inside its header"},
      {header(1, 0, 0), "GGUF version 1 is not supported"},
      {"GGML" + header(3, 0, 0).substr(4), "it does not start with GGUF"},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(ai::check_gguf_file(file).message(), c.reason);
  }
}

}  // namespace
}  // namespace fw::test
