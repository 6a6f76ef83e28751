// One window run per user: the lock in the private runtime folder and the
// knock of a later launch.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <future>

#include "support/test_support.hpp"

namespace fw::instance {
namespace {

TEST(SingleInstance, ALaterLaunchFindsTheLockAndRaisesTheFirst) {
  const auto dir = test::fresh_dir("instance") / "run";
  auto first = acquire(dir);
  ASSERT_TRUE(first) << first.message();
  ASSERT_TRUE(first->has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The lock is taken for every other opener, this process included.
  auto second = acquire(dir);
  ASSERT_TRUE(second) << second.message();
  EXPECT_FALSE(second->has_value());

  auto knock = std::async(std::launch::async, [&] { return ask_to_raise(dir); });
  pollfd knocked{(*first)->listen_fd(), POLLIN, 0};
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(test::kWaitDeadline);
  ASSERT_EQ(::poll(&knocked, 1, static_cast<int>(wait.count())), 1);
  EXPECT_TRUE((*first)->answer_one());
  Status raised = knock.get();
  EXPECT_TRUE(raised) << raised.message();

  // Once the first run ends, the next launch is the window.
  first->reset();
  auto third = acquire(dir);
  ASSERT_TRUE(third) << third.message();
  EXPECT_TRUE(third->has_value());
}

TEST(SingleInstance, NoRunningWindowIsReportedWithASentence) {
  const auto dir = test::fresh_dir("instance-none");
  Status asked = ask_to_raise(dir);
  ASSERT_FALSE(asked);
  EXPECT_NE(asked.message().find("could not be reached"), std::string::npos) << asked.message();
}

}  // namespace
}  // namespace fw::instance
