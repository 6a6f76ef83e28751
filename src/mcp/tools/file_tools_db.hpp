#pragma once
// The data tools' private database: its own thread, its configuration
// locked to the shared folders, and the slot on the server that holds it.
#include <duckdb.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/result.hpp"
#include "mcp/mcp_server.hpp"

namespace fw::mcp {

// The private database lives on a thread of its own, which every statement
// runs on (the database is opened with one thread, so its scans run there
// too). Where the kernel offers Landlock, that thread may touch nothing but
// the shared folders: a link inside a shared folder that leads outside is
// refused by the kernel, which the database's own folder check, made on the
// path as written, cannot see.
struct FileToolsDb {
  duckdb_database db = nullptr;
  duckdb_connection connection = nullptr;
  bool confined = false;
  // The folder the database spills to, private to it and removed with it.
  std::filesystem::path temp_folder;

  FileToolsDb() = default;
  FileToolsDb(const FileToolsDb&) = delete;
  FileToolsDb& operator=(const FileToolsDb&) = delete;
  ~FileToolsDb() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }

  // Runs `job` on the database's thread and waits for it.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex);
    pending = &job;
    done = false;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  }

  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  const std::function<void()>* pending = nullptr;
  bool done = false;
  bool stopping = false;

  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      cv.wait(lock, [&] { return stopping || pending; });
      if (stopping) break;
      const std::function<void()>* job = std::exchange(pending, nullptr);
      lock.unlock();
      (*job)();
      lock.lock();
      done = true;
      cv.notify_all();
    }
    if (connection) duckdb_disconnect(&connection);
    if (db) duckdb_close(&db);
    if (!temp_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temp_folder, ignored);
    }
  }
};

// Opens the data tools' private database over the server's shared folders
// (the first tool call that needs it does so); `memory_limit` (DuckDB's size
// text, e.g. "64MB") caps what it holds in memory before it spills to its
// temporary folder, the default being DuckDB's own.
Result<std::shared_ptr<FileToolsDb>> open_file_tools_db(const McpServer& server,
                                                        const std::optional<std::string>& memory_limit = {});

// Runs `body` with the connection while holding the slot's mutex.
template <class Body>
auto with_file_tools_db(McpServer& server, Body&& body) -> decltype(body(std::declval<duckdb_connection>())) {
  std::lock_guard lock(server.file_tools_mutex);
  if (!server.file_tools_db) {
    FW_TRY(auto db, open_file_tools_db(server));
    server.file_tools_db = std::move(db);
  }
  FileToolsDb& db = *server.file_tools_db;
  std::optional<decltype(body(db.connection))> out;
  db.run([&] { out.emplace(body(db.connection)); });
  return std::move(*out);
}

}  // namespace fw::mcp
