#pragma once
// What the registries of open things share in their tests: ids made on many
// threads at once never repeat, and files opened on many threads at once
// each keep their own entry.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fw::test {

// Makes `per_thread` ids on each of 16 threads at once and expects no id
// twice.
inline void expect_ids_never_repeat(const std::function<std::string()>& make, size_t per_thread = 125'000) {
  constexpr size_t kThreads = 16;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        made[t].reserve(per_thread);
        for (size_t i = 0; i < per_thread; ++i) made[t].push_back(make());
      });
  }
  std::set<std::string> seen;
  size_t repeats = 0;
  for (const auto& ids : made)
    for (const auto& id : ids)
      if (!seen.insert(id).second) ++repeats;
  EXPECT_EQ(repeats, 0u) << "of " << kThreads * per_thread << " ids, for example " << *seen.begin();
}

// Opens file number i for every i below `count`, eight threads at a time,
// through `open(i)` (which answers the new id), then expects every id to
// differ and `shown(id)`, read back through the registry, to be the number
// of the file opened under it: no open replaced another's entry.
inline void expect_opens_keep_apart(size_t count, const std::function<std::string(size_t)>& open,
                                    const std::function<size_t(const std::string&)>& shown) {
  constexpr size_t kThreads = 8;
  std::vector<std::string> ids(count);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = t; i < count; i += kThreads) ids[i] = open(i);
      });
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(shown(ids[i]), i) << "opened as " << ids[i];
}

}  // namespace fw::test
