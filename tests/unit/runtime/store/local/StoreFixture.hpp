#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/core/Device.hpp"

// Every test gets a storage folder of its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillaby-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    rt::DeviceProfile profile;
    profile.dataDir = dir.string();
    rt::setDevice(profile);
  }
  void TearDown() override {
    rt::setDevice(rt::DeviceProfile{});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path file() const { return dir / "Quillaby.sqlite"; }
  // The files that damaged stores were moved to.
  std::vector<std::filesystem::path> asideFiles() const {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().find(".damaged-") != std::string::npos) out.push_back(e.path());
    }
    return out;
  }
  // Runs statements on a store file from outside, as another program would; the rows the last
  // one changed.
  static int runSql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << ": " << sql;
    sqlite3_free(error);
    int changed = sqlite3_changes(db);
    sqlite3_close(db);
    return changed;
  }
  // Bytes as an SQL blob literal.
  static std::string blobLiteral(const std::vector<std::uint8_t>& bytes) {
    std::string out = "x'";
    for (std::uint8_t c : bytes) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out + "'";
  }
  // The element rows of the list under key, in list order.
  static std::vector<std::int64_t> itemRows(const std::filesystem::path& file, const std::string& key = "sessions") {
    return nlohmann::json::from_cbor(column(file, "SELECT items FROM store_values WHERE key = '" + key + "'"))
        .get<std::vector<std::int64_t>>();
  }
  // The first column of the first row, as bytes.
  static std::vector<std::uint8_t> column(const std::filesystem::path& file, const std::string& query) {
    std::vector<std::uint8_t> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
      out.assign(b, b + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  std::filesystem::path dir;
};
