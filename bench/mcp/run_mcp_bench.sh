#!/usr/bin/env bash
# The MCP server as an agent meets it while another local program holds or
# storms connections to it, beside the same agent (the official MCP
# TypeScript SDK client) without the load; see bench/mcp/bench_mcp.cpp.
#
#   bench/mcp/run_mcp_bench.sh          env: ROUNDS (5), FIGURES (all, or flood)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
command -v node >/dev/null || { echo "node is missing (the SDK client runs on it)." >&2; exit 1; }
[ -d "$top/tests/js/node_modules/@modelcontextprotocol/sdk" ] ||
  { echo "The MCP client SDK is missing: run npm ci in tests/js." >&2; exit 1; }
build="$top/build/mcp-bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="mcp;notes;s3;disk_usage;nettools;parquet_viewer;parquet;columnar" >/dev/null
cmake --build "$build" --target bench_mcp >/dev/null
"$build/bench/mcp/bench_mcp" "$top" "${ROUNDS:-5}" "${FIGURES:-all}"
