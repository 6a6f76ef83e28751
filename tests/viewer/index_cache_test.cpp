// The index cache folder of the viewers: a cache file in use survives
// pruning, and temporaries of saves that never finished go once stale.
#include "viewer/index_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include "support/test_support.hpp"

namespace fw::viewer {
namespace {

namespace fs = std::filesystem;

void set_time(const fs::path& path, time_t time) {
  struct utimbuf times {
    time, time
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A file of `size` bytes (sparse) last modified at `time`.
void old_file(const fs::path& path, uint64_t size, time_t time) {
  std::ofstream(path).put('x');
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  set_time(path, time);
}

TEST(IndexCache, AHitIsSparedByPruningAndOnlyStaleTemporariesGo) {
  const fs::path dir = fw::test::fresh_dir("index-cache");
  const fs::path folder = dir / "cache";
  const IndexCache cache(folder, "t");
  std::ofstream(dir / "used") << "a";
  std::ofstream(dir / "other") << "b";
  cache.save(dir / "used", "{\"used\":1}");
  const fs::path used = cache.file_of(dir / "used");
  ASSERT_TRUE(fs::exists(used));
  EXPECT_EQ(used.filename().string().size(), 2u + 16u + 4u);

  // The cache file in use is the oldest until a hit marks it.
  set_time(used, 500);
  old_file(folder / "older.idx", 30u << 20, 900);
  old_file(folder / "old.idx", 40u << 20, 1000);
  old_file(folder / "notes.txt", 100u << 20, 100);
  const time_t now = std::time(nullptr);
  old_file(folder / ".t-0123456789abcdef.idx.tmp-1", 10, now - 2 * 3600);
  old_file(folder / ".t-fedcba9876543210.idx.tmp-2", 10, now);
  auto text = cache.read(dir / "used");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->text, "{\"used\":1}");
  EXPECT_EQ(text->file.size, 1u);
  cache.mark_used(dir / "used");

  cache.save(dir / "other", "{}");  // 70 MiB of index files: the oldest goes
  EXPECT_TRUE(fs::exists(used));
  EXPECT_FALSE(fs::exists(folder / "older.idx"));
  EXPECT_TRUE(fs::exists(folder / "old.idx"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder / ".t-0123456789abcdef.idx.tmp-1"));
  EXPECT_TRUE(fs::exists(folder / ".t-fedcba9876543210.idx.tmp-2"));
  EXPECT_TRUE(cache.exists(dir / "other"));

  cache.remove(dir / "used");
  EXPECT_FALSE(cache.read(dir / "used").has_value());
}

}  // namespace
}  // namespace fw::viewer
