#pragma once
// The data tools that read files through the MCP server's private DuckDB
// (describe_file, query_files, convert_file) and the ones that read the
// file system directly (list_files, hash_file).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// The agent's SQL without comments and trailing semicolons when it is one
// read-only query, else the sentence that refuses it. The text is checked
// again by the database's own statement splitter before it runs.
Result<std::string> check_read_only_sql(std::string_view sql);

// The COPY options a destination's ending picks, or the refusal.
Result<std::string> copy_format_options(std::string_view destination);

struct FileToolsDb;

// Opens the data tools' private database over the server's shared folders
// (the first tool call that needs it does so); `memory_limit` (DuckDB's size
// text, e.g. "64MB") caps what it holds in memory before it spills to its
// temporary folder, the default being DuckDB's own.
Result<std::shared_ptr<FileToolsDb>> open_file_tools_db(const McpServer& server,
                                                        const std::optional<std::string>& memory_limit = {});

Status add_file_tools(ToolRouter& catalog);

}  // namespace fw::mcp
