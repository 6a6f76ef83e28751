#!/usr/bin/env bash
# Builds the parquet_url benchmark, generates a file once (kept in the build
# folder), serves it with nginx on a free loopback port and prints our reads
# by range requests beside DuckDB's read_parquet of the local copy and beside
# a curl download followed by read_parquet.
#   bench/parquet/run_parquet_url_bench.sh [ROWS [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/bench-parquet"
rows="${1:-10000000}"
runs="${2:-3}"
[ -x /usr/sbin/nginx ] || { echo "nginx is missing (/usr/sbin/nginx)." >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing." >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_TESTS=OFF -DFENNOWICK_BUILD_BENCH=ON \
  -DFENNOWICK_SUBSYSTEMS="columnar;parquet;parquet_viewer;viewer" >/dev/null
cmake --build "$build" --target bench_parquet bench_parquet_url >/dev/null
www="$build/url-www"
mkdir -p "$www"
file="$www/bench-$rows.parquet"
if [ ! -f "$file" ]; then
  echo "Generating $rows rows into $file …" >&2
  "$build/bench/parquet/bench_parquet" generate "$file" "$rows"
fi

# nginx on a free loopback port, its files in a folder of its own.
conf_dir="$(mktemp -d)"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$conf_dir"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$conf_dir/tmp"
{
  [ "$(id -u)" = 0 ] && echo "user root;"
  echo "worker_processes 2; pid $conf_dir/nginx.pid; error_log $conf_dir/error.log;"
  echo "events { worker_connections 256; }"
  echo "http { access_log off; default_type application/octet-stream;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $conf_dir/tmp/$t;"; done
  echo "  server { listen 127.0.0.1:$port; root $www; } }"
} >"$conf_dir/nginx.conf"
/usr/sbin/nginx -p "$conf_dir" -c "$conf_dir/nginx.conf" -g "daemon off;" &
nginx_pid=$!
for _ in $(seq 1 200); do
  curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/$(basename "$file")" && break
  sleep 0.05
done

# Our data folder (footer cache) stays inside the run.
export HOME="$conf_dir/home" XDG_DATA_HOME="$conf_dir/home/.local/share" XDG_CACHE_HOME="$conf_dir/home/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
"$build/bench/parquet/bench_parquet_url" "http://127.0.0.1:$port/$(basename "$file")" "$file" "$runs"
