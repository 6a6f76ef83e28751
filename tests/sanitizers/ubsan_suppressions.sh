#!/bin/sh
# The UBSan suppressions silence the web engine's false type reports and
# nothing of ours: each probe run writes its reports to its own folder.
#   ubsan_suppressions.sh PROBE SUPPRESSIONS WORK-FOLDER
set -u
probe=$1 supp=$2 work=$3
rm -rf "$work"
failed=0

# Runs the probe's CASE with its reports in WORK/NAME/, not among those of a
# sanitizer run: ASan's go to its log file, UBSan's (GCC's shared runtime
# writes them to the standard error whatever log_path says) to stderr. EXTRA
# goes to UBSAN_OPTIONS.
run() {
  name=$1 case=$2 extra=$3
  mkdir -p "$work/$name"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$work/$name/report" \
    UBSAN_OPTIONS="log_path=$work/$name/report:print_stacktrace=1:halt_on_error=0$extra" \
    "$probe" "$case" 2>"$work/$name/stderr" ||
    { echo "$name: the probe failed"; failed=1; }
}
reports() { cat "$work/$1"/stderr "$work/$1"/report.* 2>/dev/null; }
fail() { echo "$1"; failed=1; }

# Without the suppressions the engine's teardown is reported: the fault the
# suppression is for still exists on this system.
run engine-bare engine ""
reports engine-bare | grep -q 'JSC::VM::~VM' ||
  fail "engine-bare: no report from the engine's teardown (has the engine changed? then the suppression may go)"

# With them, nothing is reported.
run engine engine ":suppressions=$supp"
[ -z "$(reports engine)" ] || { fail "engine: reports are left under the suppressions:"; reports engine; }

# A fault of ours on the same release path is still reported, at our frame.
run own own ":suppressions=$supp"
reports own | grep -q "runtime error: downcast of address .* which does not point to an object of type 'Square'" ||
  { fail "own: the wrong downcast in our deleter was not reported:"; reports own; }
reports own | grep -q 'ubsan_probe.cpp' || fail "own: the report does not name our source"

[ "$failed" = 0 ] && echo "ubsan suppressions: the engine's report is silenced, ours is kept"
exit $failed
