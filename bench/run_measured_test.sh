#!/bin/sh
# Checks the measuring runner's contract that scripts/bench.sh relies on: the command's status
# comes back (a failing converter must not yield a figure), its standard output lands in the
# --out file and nowhere else, and the peak memory is the child's, not the runner's.
# Usage: run_measured_test.sh <path of run_measured>
set -u
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Status passes through: normal exit, a non-zero exit, a signal, a program that does not exist.
while read -r expected command; do
  "$runner" --label=case -- sh -c "$command" >"$work/line" 2>/dev/null
  got=$?
  [ "$got" = "$expected" ] || fail "'$command': runner exited $got, expected $expected"
  grep -q "^case seconds=[0-9.]* user=[0-9.]* sys=[0-9.]* peak_kib=[0-9]* status=$expected\$" "$work/line" ||
    fail "'$command': report line '$(cat "$work/line")' lacks status=$expected"
done <<'EOF'
0 exit 0
3 exit 3
137 kill -9 $$
127 exec /nonexistent/program
EOF

# The command's standard output goes to the file; the report alone goes to the runner's.
"$runner" --out="$work/out" --label=echo -- echo payload >"$work/line"
[ "$(cat "$work/out")" = payload ] || fail "--out file holds '$(cat "$work/out")', expected payload"
grep -q payload "$work/line" && fail "the command's output leaked into the report"

# A child that holds about 64 MB must be reported above that, and a trivial one well below:
# a runner reporting its own memory, or the wrong unit, fails one of the two.
"$runner" --label=big -- awk 'BEGIN { s = "x"; while (length(s) < 64000000) s = s s; print length(s) }' >"$work/big"
"$runner" --label=small -- true >"$work/small"
big=$(sed 's/.*peak_kib=\([0-9]*\).*/\1/' "$work/big")
small=$(sed 's/.*peak_kib=\([0-9]*\).*/\1/' "$work/small")
[ "$big" -ge 62500 ] || fail "64 MB child reported as $big KiB"
[ "$small" -lt 16384 ] || fail "trivial child reported as $small KiB"

# Bad use of the runner itself is refused before anything runs.
"$runner" >/dev/null 2>&1; [ $? = 2 ] || fail "no command: expected status 2"
"$runner" --bogus -- true >/dev/null 2>&1; [ $? = 2 ] || fail "unknown option: expected status 2"
"$runner" --out="$work/missing/x" -- true >/dev/null 2>&1; [ $? = 127 ] || fail "unwritable --out: expected 127"

[ "$failures" = 0 ] && echo "run_measured: all checks passed"
[ "$failures" = 0 ]
