// A SQLite file in a folder of its own for one test, named after the running
// test and removed with it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/sqlite.h"

namespace dv::dao::testing {

class BancoTemporario {
 public:
  explicit BancoTemporario(const std::string& prefixo)
      : dir_(std::filesystem::temp_directory_path() /
             ("dv_" + prefixo + "_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto aberto = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    EXPECT_TRUE(aberto.ok()) << aberto.status();
    if (aberto.ok()) db_ = *aberto;
  }
  ~BancoTemporario() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  BancoTemporario(const BancoTemporario&) = delete;
  BancoTemporario& operator=(const BancoTemporario&) = delete;

  // Null when the file could not be opened (the test has already failed).
  const std::shared_ptr<db::Sqlite>& db() const { return db_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<db::Sqlite> db_;
};

}  // namespace dv::dao::testing
