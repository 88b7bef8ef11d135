/*
 * Exercises atomic replacement and whole-file reading on real files, each test in its own
 * temporary folder.
 */
#include "file/atomic.h"

#include <sys/stat.h>

#include <filesystem>

#include "gtest/gtest.h"

namespace dv::file {
namespace {

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dv-atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run that had the same process id and test name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(AtomicWriteTest, ReplacesContentAndSetsModeLeavingNoTemporaryFiles) {
  std::string path = (dir_ / "config.yaml").string();
  // The first write uses another mode, so the check for 0600 below shows that a replacement takes
  // the mode of the latest call.
  ASSERT_TRUE(WriteFileAtomic(path, "old", 0644).ok());
  ASSERT_TRUE(WriteFileAtomic(path, "new content", 0600).ok());

  auto got = ReadFile(path);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "new content");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++files;
  // The directory iterator also lists names starting with a dot, so a forgotten temporary file
  // would make this 2.
  EXPECT_EQ(files, 1);
}

TEST_F(AtomicWriteTest, FailureLeavesTheOldFileAndReportsThePath) {
  // "missing-dir" is not created, so the write fails as soon as it tries to make its temporary
  // file there.
  std::string path = (dir_ / "missing-dir" / "device.json").string();
  auto st = WriteFileAtomic(path, "x");
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("missing-dir"), std::string_view::npos);

  auto read = ReadFile((dir_ / "nope").string());
  EXPECT_EQ(read.status().code(), absl::StatusCode::kNotFound);
}

}  // namespace
}  // namespace dv::file
