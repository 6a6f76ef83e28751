#pragma once
// The object storage tools: the S3 explorer's open connection, its buckets
// and one folder level of a bucket, read only.
#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

Status add_storage_tools(ToolRouter& catalog);

}  // namespace fw::mcp
