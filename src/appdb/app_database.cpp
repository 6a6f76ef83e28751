#include "appdb/app_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace fw::appdb {

AppDatabase::~AppDatabase() { sqlite3_close_v2(db_); }

Result<std::shared_ptr<AppDatabase>> open_kv_store(const std::filesystem::path& path) {
  // Create the file ourselves so that it (and the WAL files SQLite derives
  // from it) is readable by the owner only.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Cannot open " + path.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail("Cannot open " + path.string() + ": " + msg);
  }
  auto database = std::make_shared<AppDatabase>(db);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    return fail("Cannot open " + path.string() + ": " + msg);
  }
  return database;
}

}  // namespace fw::appdb
