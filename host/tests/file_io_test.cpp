#include "platform/file_io.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vno::platform {
namespace {

namespace fs = std::filesystem;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

auto numbered(std::string stem, std::string ext) {
  return [stem, ext](int k) { return k == 1 ? stem + ext : stem + " (" + std::to_string(k) + ")" + ext; };
}

TEST(NewFilesBatch, NoFileTakesItsNameBeforeAllAreWrittenAndNothingIsReplaced) {
  TempDir dir;
  const fs::path out = dir / "a" / "out";
  fs::create_directories(out);
  write_bytes(out / "x.png", "the user's own");
  fs::create_symlink(dir / "nowhere", out / "x (2).png");
  NewFilesBatch batch(out, AtomicWriteOptions{.temp_suffix = ".vno-part"});
  ASSERT_TRUE(batch.add(numbered("x", ".png"), "first"));
  ASSERT_TRUE(batch.add(numbered("y", ".jpg"), std::string(100000, 'y')));
  ASSERT_TRUE(batch.add(numbered("x", ".png"), "third"));
  // Until they are placed only temporaries are there, none under a name a
  // reader would take for a finished image.
  for (const auto& name : names_in(out)) {
    if (name == "x.png" || name == "x (2).png") continue;
    EXPECT_TRUE(name.ends_with(".vno-part")) << name;
  }
  EXPECT_EQ(read_bytes(out / "x.png"), "the user's own");

  ASSERT_TRUE(batch.place());
  EXPECT_EQ(batch.placed(), (std::vector<fs::path>{out / "x (3).png", out / "y.jpg", out / "x (4).png"}));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"x (2).png", "x (3).png", "x (4).png", "x.png", "y.jpg"}));
  EXPECT_EQ(read_bytes(out / "x.png"), "the user's own");
  EXPECT_TRUE(fs::is_symlink(out / "x (2).png"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(read_bytes(out / "x (3).png"), "first");
  EXPECT_EQ(read_bytes(out / "y.jpg"), std::string(100000, 'y'));
  EXPECT_EQ(read_bytes(out / "x (4).png"), "third");

  // A second round names only what was added since.
  ASSERT_TRUE(batch.add(numbered("y", ".jpg"), "again"));
  ASSERT_TRUE(batch.place());
  EXPECT_EQ(batch.placed().back(), out / "y (2).jpg");
  EXPECT_EQ(names_in(out).size(), 6u);
}

TEST(NewFilesBatch, WhatIsNotPlacedLeavesNothingBehind) {
  TempDir dir;
  {
    NewFilesBatch batch(dir.path());
    ASSERT_TRUE(batch.add(numbered("a", ".png"), "a"));
    ASSERT_TRUE(batch.add(numbered("b", ".png"), "b"));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A name the folder can't hold stops the placing there: the files before
  // it keep their names, the rest are gone with every temporary.
  NewFilesBatch batch(dir.path());
  ASSERT_TRUE(batch.add(numbered("a", ".png"), "a"));
  ASSERT_TRUE(batch.add(numbered(std::string(300, 'n'), ".png"), "too long"));
  ASSERT_TRUE(batch.add(numbered("c", ".png"), "c"));
  auto placed = batch.place();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().err, ENAMETOOLONG);
  EXPECT_EQ(batch.placed(), std::vector<fs::path>{dir / "a.png"});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.png"});

  // A folder that can't be made is the folder stage's failure.
  write_bytes(dir / "file", "x");
  NewFilesBatch blocked(dir / "file" / "sub");
  auto added = blocked.add(numbered("a", ".png"), "a");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().stage, AtomicWriteError::Stage::folder);
  EXPECT_EQ(added.error().err, ENOTDIR);
}

}  // namespace
}  // namespace vno::platform
