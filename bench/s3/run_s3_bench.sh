#!/usr/bin/env bash
# S3 transfers against `aws s3 cp` (Debian's awscli), both talking to the same
# s3rver on loopback, with the same number of requests in flight:
#   upload and download of one large file (default 2 GiB);
#   upload and download of many small files (default 2,000, 1–64 KiB) with
#   `aws s3 cp --recursive` beside our per-file uploads and folder download.
#
#   bench/s3/run_s3_bench.sh            env: SIZE_MIB (2048), FILES (2000),
#                                       RUNS (3), IN_FLIGHT (4), KEEP_DATA
#
# Our transfers keep at most four parts or objects in flight; IN_FLIGHT sets
# awscli's max_concurrent_requests and how many of our per-file uploads run at
# once, so the default 4 is the matching setting.
#
# Each figure is the best wall time of RUNS runs of the whole process
# (start-up, connection and transfer) for both programs. The generated files
# and the s3rver store go to $FENNOWICK_BENCH_DIR (default
# build/s3-bench/data) and are deleted at the end unless KEEP_DATA=1.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
size_mib="${SIZE_MIB:-2048}"
files="${FILES:-2000}"
runs="${RUNS:-3}"
in_flight="${IN_FLIGHT:-4}"
build="$top/build/s3-bench"
data="${FENNOWICK_BENCH_DIR:-$build/data}"
aws_bin=/usr/bin/aws

[ -x "$aws_bin" ] || { echo "Debian's awscli is missing ($aws_bin)." >&2; exit 1; }
command -v node >/dev/null || { echo "node is missing (s3rver runs on it)." >&2; exit 1; }
s3rver_js="$top/tests/js/node_modules/s3rver/bin/s3rver.js"
[ -f "$s3rver_js" ] || { echo "s3rver is missing: run npm install in tests/js." >&2; exit 1; }

mkdir -p "$data"
# Free disk: the source file, the stored objects (s3rver holds the parts of a
# multipart upload beside the assembled object), two downloaded copies, plus
# 1 GiB of room.
need_mib=$((size_mib * 5 + files / 8 + 1024))
avail_mib=$(($(df --output=avail -k "$data" | tail -1) / 1024))
if [ "$avail_mib" -lt "$need_mib" ]; then
  echo "Not enough free disk in $data: $avail_mib MiB free, $need_mib MiB needed." >&2
  exit 1
fi

# Build the driver.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOWICK_BUILD_SHELL=OFF \
  -DFENNOWICK_BUILD_WEBUI=OFF -DFENNOWICK_BUILD_BENCH=ON -DFENNOWICK_SUBSYSTEMS="s3;http" >/dev/null
cmake --build "$build" --target bench_s3 >/dev/null
driver="$build/bench/s3/bench_s3"

store="$data/store"
src="$data/src"
out="$data/out"
s3rver_pid=""
cleanup() {
  if [ -n "$s3rver_pid" ]; then
    kill "$s3rver_pid" 2>/dev/null || true
    wait "$s3rver_pid" 2>/dev/null || true
  fi
  if [ "${KEEP_DATA:-0}" != 1 ]; then
    rm -rf "$store" "$src" "$out" "$data/home" "$data/aws" "$data/s3rver.log"
  fi
}
trap cleanup EXIT

# Our program keeps its data folder (upload state files) inside the run.
export HOME="$data/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
rm -rf "$HOME" "$store" "$out"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$store" "$out"

# s3rver on a free loopback port. Its continuation tokens need Node's legacy
# OpenSSL provider.
NODE_OPTIONS=--openssl-legacy-provider node "$s3rver_js" -d "$store" -a 127.0.0.1 -p 0 -s \
  >"$data/s3rver.log" 2>&1 &
s3rver_pid=$!
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$data/s3rver.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "s3rver did not start:" >&2; cat "$data/s3rver.log" >&2; exit 1; }
endpoint="http://127.0.0.1:$port"

# awscli: s3rver's keys, path addressing, the same concurrency and part size.
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1
mkdir -p "$data/aws"
export AWS_CONFIG_FILE="$data/aws/config" AWS_SHARED_CREDENTIALS_FILE="$data/aws/credentials"
: >"$AWS_CONFIG_FILE"
: >"$AWS_SHARED_CREDENTIALS_FILE"
"$aws_bin" configure set default.s3.max_concurrent_requests "$in_flight"
"$aws_bin" configure set default.s3.multipart_threshold 8MB
"$aws_bin" configure set default.s3.multipart_chunksize 8MB
"$aws_bin" configure set default.s3.addressing_style path
aws_s3() { "$aws_bin" --endpoint-url "$endpoint" s3 "$@"; }
bucket=bench
aws_s3 mb "s3://$bucket" >/dev/null

# Test data: one random file, and FILES small random files in folders of 100.
if [ ! -f "$src/big.bin" ] || [ "$(stat -c %s "$src/big.bin")" -ne $((size_mib << 20)) ]; then
  mkdir -p "$src"
  head -c $((size_mib << 20)) /dev/urandom >"$src/big.bin"
fi
rm -rf "$src/small"
python3 - "$src/small" "$files" <<'EOF'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(15)
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 65536)))
EOF

ms_now() { date +%s%N; }
# best_ms PREPARE COMMAND...: best wall time in ms of RUNS runs; PREPARE runs
# untimed before each.
best_ms() {
  local prepare="$1"
  shift
  local best=""
  for _ in $(seq 1 "$runs"); do
    eval "$prepare"
    local t0 t1 ms
    t0=$(ms_now)
    "$@" >/dev/null
    t1=$(ms_now)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
ours() { "$driver" "$endpoint" "$bucket" "$@"; }

big_bytes=$((size_mib << 20))
small_bytes=$(du -sb "$src/small" | cut -f1)
rows=()
row() {  # name bytes ours_ms aws_ms
  local mbs_o mbs_a
  mbs_o=$(python3 -c "print('%.0f' % ($2 / 1048576 / max($3, 1) * 1000))")
  mbs_a=$(python3 -c "print('%.0f' % ($2 / 1048576 / max($4, 1) * 1000))")
  rows+=("$(printf '%-34s %9s ms %6s MiB/s   %9s ms %6s MiB/s   %5s' "$1" "$3" "$mbs_o" "$4" "$mbs_a" \
    "$(python3 -c "print('%.2f' % ($4 / max($3, 1)))")")")
}

echo "s3rver $endpoint; ${size_mib} MiB file; $files small files ($((small_bytes >> 10)) KiB);" \
  "$in_flight in flight; best of $runs" >&2

# One large file. Both write the same key; the downloads read it back.
o=$(best_ms ":" ours upload-file "$src/big.bin" big.bin)
a=$(best_ms ":" aws_s3 cp --only-show-errors "$src/big.bin" "s3://$bucket/big.bin")
row "upload ${size_mib} MiB file" "$big_bytes" "$o" "$a"
o=$(best_ms "rm -f '$out/big.bin'" ours download-file big.bin "$out/big.bin")
cmp -s "$src/big.bin" "$out/big.bin" || { echo "our download differs from the file" >&2; exit 1; }
a=$(best_ms "rm -f '$out/big.bin'" aws_s3 cp --only-show-errors "s3://$bucket/big.bin" "$out/big.bin")
rm -f "$out/big.bin"
row "download ${size_mib} MiB file" "$big_bytes" "$o" "$a"

# Many small files: keys small/dNNN/fNNNNN.bin for both.
o=$(best_ms ":" ours upload-files "$src/small" "" "$in_flight")
a=$(best_ms ":" aws_s3 cp --only-show-errors --recursive "$src/small" "s3://$bucket/small/")
row "upload $files small files" "$small_bytes" "$o" "$a"
o=$(best_ms "rm -rf '$out/small'" ours download-folder small/ "$out/small")
diff -rq "$src/small" "$out/small" >/dev/null || { echo "our folder download differs from the files" >&2; exit 1; }
a=$(best_ms "rm -rf '$out/small'" aws_s3 cp --only-show-errors --recursive "s3://$bucket/small/" "$out/small")
rm -rf "$out/small"
row "download $files small files" "$small_bytes" "$o" "$a"

printf '%-34s %23s   %23s   %5s\n' "transfer" "fennowick" "aws s3 cp" "ratio"
for r in "${rows[@]}"; do echo "$r"; done
echo "(ratio = aws time / our time; above 1 means we are faster)"
