#!/usr/bin/env bash
# Answer latency of the command channel through the development transport in
# Chromium: a 100 KB answer beside a small one (held-back TCP segments would
# cost about 40 ms each; a few ms of copying is what the gap should be).
#
#   bench/transport/run_transport_bench.sh
#
# The application is $FENNOWICK_EXE, or the one of build/default (built when
# missing).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
exe="${FENNOWICK_EXE:-$top/build/default/src/platform/Fennowick}"
if [ ! -x "$exe" ]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target fennowick_app >/dev/null
fi
cd webui && node ../bench/transport/bench_transport.mjs "$exe"
