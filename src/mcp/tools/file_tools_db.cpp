/*
 * Opens an in-memory DuckDB on a thread of its own and limits it twice, by DuckDB's locked
 * settings and by Landlock rules on the thread. open_file_tools_db starts the thread first and
 * then runs the whole opening as its first job, because Landlock binds the thread that asks for
 * it. Confinement comes last, once the temporary folder exists and the database is open. Whatever
 * a failed opening leaves behind is in the FileToolsDb, whose serve() closes it.
 */
#include "mcp/tools/file_tools_db.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
// For kernel headers that predate this right; it is used only when the running kernel reports
// version 3 or later.
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

#include <cstdlib>
#include <vector>

#include "mcp/tools/shared_folders.hpp"
#include "sql/sql_engine.hpp"

namespace fw::mcp {

namespace fs = std::filesystem;

namespace {

// Restricts the calling thread to the shared folders; false where the
// kernel has no Landlock.
bool confine_thread_to(const std::vector<fs::path>& folders) {
  // With this flag and no attributes the call creates nothing and returns the Landlock version, or
  // a negative value where it is missing or disabled.
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  // Each right named here is denied unless a rule grants it; a right left out would stay
  // unrestricted.
  uint64_t handled = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                     LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                     LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                     LANDLOCK_ACCESS_FS_MAKE_SYM;
  // Added by version because a kernel refuses a ruleset that names rights it does not know.
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
  struct landlock_ruleset_attr attr {};
  attr.handled_access_fs = handled;
  int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return false;
  beneath::Fd ruleset_fd(ruleset);
  for (const auto& folder : folders) {
    beneath::Fd dir(::open(folder.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY));
    // A folder that cannot be opened gets no rule and so stays out of reach, which errs on the
    // strict side.
    if (!dir.valid()) continue;
    struct landlock_path_beneath_attr rule {};
    // Execution is handled but never granted, so the thread cannot execute files even from a
    // shared folder.
    rule.allowed_access = handled & ~static_cast<uint64_t>(LANDLOCK_ACCESS_FS_EXECUTE);
    rule.parent_fd = dir.get();
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) return false;
  }
  // The kernel requires this of an unprivileged thread before restrict_self. Neither step can be
  // undone, and both affect the calling thread, so this must never run on a server thread.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
}

// Opens the database on its own thread: one worker thread, no extensions
// installed or loaded, files only in the shared folders (each written with a
// trailing separator, so that /data/a does not also allow /data/ab), then
// the configuration locked. A large query spills to a fresh folder of its
// own (mode 0700), the one place outside the shared folders the thread may
// write.
Status open_on_thread(FileToolsDb& out, const std::vector<fs::path>& shared,
                      const std::optional<std::string>& memory_limit) {
  // mkdtemp replaces the six X characters in place, so the string has to be writable.
  std::string temp = (fs::temp_directory_path() / "fennowick-file-tools-XXXXXX").native();
  if (!::mkdtemp(temp.data())) return fail("The file tools' database could not make its temporary folder.");
  // Recorded before the steps that can fail, since serve() finds the folder to clear by this
  // field.
  out.temp_folder = temp;
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess) return fail("The file tools' database could not be opened.");
  // A worker thread that DuckDB had started before the confinement would not be bound by it.
  duckdb_set_config(config, "threads", "1");
  duckdb_set_config(config, "temp_directory", temp.c_str());
  if (memory_limit) duckdb_set_config(config, "memory_limit", memory_limit->c_str());
  char* error = nullptr;
  duckdb_state opened = duckdb_open_ext(nullptr, &out.db, config, &error);
  duckdb_destroy_config(&config);
  if (opened != DuckDBSuccess) {
    std::string message = error ? error : "The file tools' database could not be opened.";
    // The text is copied into `message` first, because DuckDB allocated it and it is gone after
    // this call.
    duckdb_free(error);
    return fail(message);
  }
  if (duckdb_connect(out.db, &out.connection) != DuckDBSuccess)
    return fail("The file tools' database could not be opened.");
  std::string folders;
  for (const auto& folder : shared) {
    if (!folders.empty()) folders += ", ";
    std::string text = folder.native();
    if (text.empty() || text.back() != '/') text += '/';
    folders += sql::sql_string_literal(text);
  }
  // The order is fixed: DuckDB refuses to change allowed_directories once external access is off,
  // and refuses further settings once the configuration is locked.
  std::string batch =
      "SET autoinstall_known_extensions = false;\nSET autoload_known_extensions = false;\n"
      "SET allowed_directories = [" +
      folders + "];\nSET enable_external_access = false;\nSET lock_configuration = true;";
  FW_TRY_STATUS(sql::execute_batch(out.connection, batch));
  std::vector<fs::path> allowed = shared;
  // Without this the confined thread could not create its spill files.
  allowed.push_back(out.temp_folder);
  // A false result does not fail the opening; DuckDB's own folder settings apply either way.
  out.confined = confine_thread_to(allowed);
  return {};
}

}  // namespace

Result<std::shared_ptr<FileToolsDb>> open_file_tools_db(const McpServer& server,
                                                        const std::optional<std::string>& memory_limit) {
  if (server.shared_folders.empty()) return fail(std::string(kNoSharedFolders));
  auto out = std::make_shared<FileToolsDb>();
  // The thread gets a raw pointer: a shared_ptr held by it would keep the object alive, and the
  // destructor that stops the thread would never run.
  FileToolsDb* db = out.get();
  out->thread = std::thread([db] { db->serve(); });
  Status opened = fail("");
  // run() waits for the job, so the references it captures stay valid and `opened` is set when it
  // returns.
  out->run([&] { opened = open_on_thread(*db, server.shared_folders, memory_limit); });
  // Dropping `out` here runs its destructor, which ends and joins the thread.
  if (!opened) return fail(opened.message());
  return out;
}

}  // namespace fw::mcp
