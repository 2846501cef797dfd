#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch.hpp"
#include "lanes.hpp"
#include "platform/file_io.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using vno::Reply;
using vno::Request;

// Every job on a thread of its own, as the shell's pool runs them; joined at
// the end of the test.
class ThreadsApp : public vno::testing::FakeApp {
 public:
  ~ThreadsApp() override {
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) t.join();
  }
  void run_lane_job(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// A handler that blocks while its path is "/stalled", as a read from a share
// that stopped answering does, and records the order of the others.
std::shared_future<void> stalled_release;
std::mutex order_mutex;
std::vector<std::string> order;

Reply lane_probe(const vno::Call& call) {
  std::string path = call.text("path");
  if (path == "/stalled") stalled_release.wait();
  std::lock_guard lock(order_mutex);
  order.push_back(path + ":" + call.text("tag"));
  return Reply::null();
}

TEST(Lanes, AStalledFileHoldsOnlyItsOwnCommandsAndEachFileKeepsItsOrder) {
  const std::vector<vno::CommandSpec> table = {
      {"probe", {{"path", vno::ArgType::text}, {"tag", vno::ArgType::text}}, vno::Lane::file, lane_probe}};
  std::promise<void> release;
  stalled_release = release.get_future().share();
  order.clear();
  std::atomic<int> replies{0};
  std::promise<void> others_done;
  {
    ThreadsApp app;
    auto send = [&](const std::string& path, const std::string& tag) {
      Request r;
      r.name = "probe";
      r.args = {{"path", path}, {"tag", tag}};
      ASSERT_TRUE(vno::dispatch_command(std::move(r), app, [&](Reply reply) {
        EXPECT_TRUE(reply.ok()) << reply.data;
        // The four commands for files that answer.
        if (++replies == 4) others_done.set_value();
      }, table));
    };
    send("/stalled", "1");
    send("/a.pdf", "1");
    send("/stalled", "2");
    send("/a.pdf", "2");
    send("/b.pdf", "1");
    send("/a.pdf", "3");
    // Before any fix, all six shared one lane and this waited for ever.
    ASSERT_EQ(others_done.get_future().wait_for(10s), std::future_status::ready);
    {
      std::lock_guard lock(order_mutex);
      std::vector<std::string> a;
      for (const auto& o : order)
        if (o.starts_with("/a.pdf")) a.push_back(o);
      EXPECT_EQ(a, (std::vector<std::string>{"/a.pdf:1", "/a.pdf:2", "/a.pdf:3"}));
      EXPECT_EQ(order.size(), 4u);
    }
    release.set_value();
  }
  // The stalled file's own commands ran after it answered, in their order.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[4], "/stalled:1");
  EXPECT_EQ(order[5], "/stalled:2");
  stalled_release = {};
}

TEST(Lanes, ALaneIsFreedOnceItsLastJobIsDone) {
  std::vector<std::function<void()>> held;
  vno::Lanes lanes([&](std::function<void()> job) { held.push_back(std::move(job)); });
  std::vector<int> ran;
  lanes.run("x", [&] { ran.push_back(1); });
  lanes.run("x", [&] { ran.push_back(2); });
  lanes.run("y", [&] { ran.push_back(3); });
  // One drainer per busy lane, not one per job.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(lanes.busy(), 2u);
  held[1]();
  held[0]();
  EXPECT_EQ(ran, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(lanes.busy(), 0u);
  lanes.run("x", [&] { ran.push_back(4); });
  ASSERT_EQ(held.size(), 3u);
  held[2]();
  EXPECT_EQ(ran.back(), 4);
}

TEST(ReadTimeLimit, AFileThatGivesNoDataIsGivenUpAndOneThatKeepsGivingIsReadToTheEnd) {
  vno::testing::TempDir dir;
  auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // No writer: opening it blocks, as a read from a stalled share does.
  auto start = std::chrono::steady_clock::now();
  auto stalled = vno::platform::read_all_watched(fifo, 200ms);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), ETIMEDOUT);
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  // Let the abandoned read finish, so its thread ends.
  {
    int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ::close(w);
  }

  // A slow writer that gives a block every 100 ms, for longer than the limit
  // altogether: read whole. A pipe of its own, so the abandoned read above
  // can't take part of its data.
  auto slow_fifo = dir / "slow-pipe";
  ASSERT_EQ(::mkfifo(slow_fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int w = ::open(slow_fifo.c_str(), O_WRONLY);
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(100ms);
      ASSERT_EQ(::write(w, "abcd", 4), 4);
    }
    ::close(w);
  });
  auto slow = vno::platform::read_all_watched(slow_fifo, 300ms);
  writer.join();
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_EQ(*slow, "abcdabcdabcdabcdabcdabcd");

  // Plain files and their errors read as read_all reads them.
  vno::testing::write_bytes(dir / "a.pdf", "%PDF-1.7");
  EXPECT_EQ(vno::platform::read_all_watched(dir / "a.pdf", 1s).value_or("?"), "%PDF-1.7");
  EXPECT_EQ(vno::platform::read_all_watched(dir / "none.pdf", 1s).error(), ENOENT);
  EXPECT_EQ(vno::platform::read_all_watched(dir.path(), 1s).error(), EISDIR);
}

}  // namespace
