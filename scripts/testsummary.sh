#!/usr/bin/env bash
# The end of ./test.sh: how many tests passed, failed and were skipped, read
# from the JUnit reports that ctest --output-junit wrote, and before that each
# skipped test with the reason it printed (tests sharing a reason grouped).
# CTest's own "100% tests passed" counts a skipped test as passed.
#   scripts/testsummary.sh [--note TEXT] [STEP=]REPORT...
# One REPORT gives, under the skipped tests and the failed ones, one line:
#   test.sh: 11 passed, 0 failed, 48 skipped (of 59)
# With several, STEP names each (e.g. asan=build-asan/.../junit.xml): a line
# per step, then the total over the steps that left a report. A REPORT that
# is not there is a step that ran no tests (skipped, or stopped before them).
# --note TEXT is said above the counts. Status 0 whatever the tests' (test.sh
# ends with ctest's).
set -euo pipefail

note=
if [ "${1:-}" = --note ]; then
  note=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: scripts/testsummary.sh [--note TEXT] [STEP=]REPORT..." >&2; exit 2; }

# One JUnit report as lines "passed|failed|skipped<TAB>name<TAB>reason".
# CTest writes markup only as markup: a "<" in a test's name or output is
# "&lt;", so a line's tags can be matched as text. Its statuses: "run"
# (passed), "fail" (failed, timed out), "disabled", and "notrun" for both a
# skip (its <skipped> message starts with SKIP_: the return code or the
# regular expression) and a test that could not start (missing program,
# failed fixture), which CTest counts as failed.
read_report() {
  awk '
    function attr(line, key,   s) {
      if (!match(line, key "=\"[^\"]*\"")) return ""
      s = substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
      return unxml(s)
    }
    function unxml(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "'\''", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function trim(s) { sub(/^[ \t\r]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
    # Why a skipped test was skipped, from its output lines out[1..n]:
    # the last "SKIPPED: why" (tests/lib/common.sh, the wrappers, "who:
    # SKIPPED (name): why"), else GoogleTest'\''s GTEST_SKIP message (the line
    # after "file:line: Skipped"), else the last line it printed.
    function why(   i, s, last) {
      for (i = n; i >= 1; i--)
        if (match(out[i], /SKIPPED( \([^)]*\))?: /))
          return trim(substr(out[i], RSTART + RLENGTH))
      for (i = 1; i < n; i++)
        if (out[i] ~ /: Skipped$/) {
          s = trim(out[i + 1])
          return (s == "" || s ~ /^\[  SKIPPED \]/) ? "GTEST_SKIP without a reason" : s
        }
      for (i = n; i >= 1; i--) {
        s = trim(out[i])
        if (s != "" && s !~ /^[*=-]+$/) return "said last: " s
      }
      return "no reason printed"
    }
    function done(   status, reason) {
      status = "passed"; reason = ""
      if (state == "fail") status = "failed"
      else if (state == "disabled") { status = "skipped"; reason = "disabled (DISABLED property)" }
      else if (state == "notrun") {
        if (message ~ /^SKIP_/) { status = "skipped"; reason = why() }
        else { status = "failed"; reason = message }
      }
      gsub(/\t/, " ", name); gsub(/\t/, " ", reason)
      print status "\t" name "\t" reason
    }
    /<testcase / { name = attr($0, "name"); state = attr($0, "status"); message = ""; n = 0; inout = 0 }
    /<skipped message=/ { message = attr($0, "message") }
    /<failure message=/ { message = attr($0, "message") }
    {
      line = $0
      if (!inout && (p = index(line, "<system-out>"))) { inout = 1; line = substr(line, p + 12) }
      if (inout) {
        if ((p = index(line, "</system-out>"))) { inout = 0; line = substr(line, 1, p - 1); if (line == "") next }
        out[++n] = unxml(line)
      }
    }
    /<\/testcase>/ { done() }
  ' "$1"
}

records=$(mktemp)
trap 'rm -f "$records"' EXIT
covered=() missing=()
for arg; do
  step='' report=$arg
  case $arg in *=*) step=${arg%%=*} report=${arg#*=} ;; esac
  if [ -f "$report" ]; then
    covered+=("${step:-$report}")
    read_report "$report" | awk -v step="$step" -F '\t' '{ print step "\t" $0 }' >>"$records"
  else
    missing+=("${step:-$report}")
  fi
done

# steps: more than one report asked for: a line per step, and the skipped
# tests named with their step. A group of skipped tests names its tests, but
# GoogleTest's cases of one program (CTest names them PROGRAM.Suite.Case),
# when eight or more, as PROGRAM.* and their number.
awk -F '\t' -v steps=$(($# > 1)) -v covered="${covered[*]}" -v missing="${missing[*]}" -v note="$note" '
  function count(p, f, s) { return p " passed, " f " failed, " s " skipped (of " p + f + s ")" }
  function list(s,   out) { out = s; gsub(/ /, ", ", out); return out }
  function shown(name, step) { return steps ? name " (" step ")" : name }
  {
    step = $1; status = $2; name = $3; reason = $4
    total[status]++; bystep[step, status]++
    if (status == "failed") failed[++nfailed] = shown(name, step) (reason == "" ? "" : ": " reason)
    if (status != "skipped") next
    if (!(reason in members)) { reasons[++nreasons] = reason; members[reason] = 0 }
    k = ++members[reason]
    names[reason, k] = name; stepof[reason, k] = step
  }
  # The names of group r, wrapped, as lines under its reason.
  function group(r,   k, key, line, entry, c) {
    delete many; delete said
    for (k = 1; k <= members[r]; k++)
      if (index(names[r, k], ".")) many[substr(names[r, k], 1, index(names[r, k], ".") - 1) "\t" stepof[r, k]]++
    line = "   "
    for (k = 1; k <= members[r]; k++) {
      key = index(names[r, k], ".") ? substr(names[r, k], 1, index(names[r, k], ".") - 1) "\t" stepof[r, k] : ""
      if (key != "" && many[key] >= 8) {
        if (key in said) continue
        said[key] = 1
        c = many[key]
        entry = shown(substr(key, 1, index(key, "\t") - 1) ".* (" c ")", stepof[r, k])
      } else
        entry = shown(names[r, k], stepof[r, k])
      if (length(line) + 1 + length(entry) > 100 && line != "   ") { print line; line = "   " }
      line = line " " entry
    }
    print line
  }
  END {
    print ""
    if (nreasons) print "Skipped tests, and why:"
    # The reasons most tests share first; ties in the order CTest ran them.
    for (i = 2; i <= nreasons; i++)
      for (j = i; j > 1 && members[reasons[j]] > members[reasons[j - 1]]; j--) {
        r = reasons[j]; reasons[j] = reasons[j - 1]; reasons[j - 1] = r
      }
    for (i = 1; i <= nreasons; i++) {
      r = reasons[i]
      if (members[r] == 1) { print "  " shown(names[r, 1], stepof[r, 1]) ": " r; continue }
      print "  " members[r] " tests: " r
      group(r)
    }
    if (nfailed) print "Failed tests:"
    for (i = 1; i <= nfailed; i++) print "  " failed[i]
    if (note != "") print note
    if (steps)
      for (i = 1; i <= split(covered, order, " "); i++) {
        s = order[i]
        print "  " s ": " count(bystep[s, "passed"] + 0, bystep[s, "failed"] + 0, bystep[s, "skipped"] + 0)
      }
    line = "test.sh: " count(total["passed"] + 0, total["failed"] + 0, total["skipped"] + 0)
    if (steps && covered != "") line = line " in " list(covered)
    if (covered == "") line = "test.sh: no test results"
    if (missing != "") line = line "; no results from " list(missing)
    print line
  }
' "$records"
