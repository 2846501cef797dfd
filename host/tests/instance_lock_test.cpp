// The single-instance lock that the portable self-update lets go of before
// it starts the new copy.
#include "platform/instance_lock.hpp"

#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vno::platform {
namespace {

TEST(InstanceLock, OneHolderUntilReleased) {
  testing::TempDir tmp;
  const auto path = tmp / "app-sim.lock";
  auto first = InstanceLock::claim(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE((*first)->held());

  auto second = InstanceLock::claim(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), EWOULDBLOCK);

  // Released from several threads at once, as the update may race the exit.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { (*first)->release(); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE((*first)->held());

  auto third = InstanceLock::claim(path);
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_TRUE((*third)->held());
}

TEST(InstanceLock, AMissingFolderIsAnError) {
  testing::TempDir tmp;
  auto lock = InstanceLock::claim(tmp / "missing" / "app-sim.lock");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), ENOENT);
}

}  // namespace
}  // namespace vno::platform
