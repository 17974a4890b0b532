#!/usr/bin/env bash
# scripts/testsummary.sh against what ctest --output-junit writes for a small
# CMake project of the test's own: a test that passes, one that fails, one
# whose program is missing (CTest counts it failed), one skipped by
# tests/lib/common.sh's skip, two by a wrapper's "who: SKIPPED: why" line,
# eight GoogleTest-like cases of one program, one that says no reason, and
# one whose reason holds XML's special characters. The whole output is
# compared, then the line of a run of several steps, one of which left no
# report.
#   testsummary_test.sh TESTSUMMARY CMAKE CTEST WORK_DIR
set -euo pipefail
summary=$(realpath -e "$1")
cmake=$2 ctest=$3
work=$(realpath -m "$4")
# shellcheck disable=SC2034 # common.sh names the test by it
NAME=testsummary_test
lib=$(realpath -e "$(dirname "$0")/../lib")
source "$lib/common.sh"

rm -rf "$work"
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(summaryfixture NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME fails COMMAND sh -c "echo broken; exit 1")
add_test(NAME missing COMMAND $work/no-such-program)
add_test(NAME common_skip COMMAND bash -c
         "NAME=common_skip SKIP_NOTE='a note under the reason'; source $lib/common.sh; skip no Xvfb here")
add_test(NAME wrapped_a COMMAND sh -c "echo 'pair.sh: SKIPPED: network namespaces need root' >&2; exit 77")
add_test(NAME wrapped_b COMMAND sh -c "echo started; echo 'pair.sh: SKIPPED: network namespaces need root' >&2; exit 77")
foreach(i RANGE 1 8)
  add_test(NAME prog.Suite.Case\${i} COMMAND sh -c
           "printf '[ RUN      ] Suite.Case\${i}\\\\nsuite.cpp:12: Skipped\\\\nno network namespace: EPERM\\\\n[  SKIPPED ] Suite.Case\${i} (0 ms)\\\\n'")
  set_tests_properties(prog.Suite.Case\${i} PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
endforeach()
add_test(NAME says_nothing COMMAND sh -c "echo 'last words'; exit 77")
add_test(NAME special COMMAND sh -c "echo 'SKIPPED: needs <xdotool> & \"xprop\"'; exit 77")
set_tests_properties(common_skip wrapped_a wrapped_b says_nothing special PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
"$cmake" -S "$work/project" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 ||
  fail "the fixture does not configure: $(cat "$work/configure.log")"
rc=0
"$ctest" --test-dir "$work/build" --output-junit "$work/report.xml" >"$work/ctest.log" 2>&1 || rc=$?
[ "$rc" = 8 ] || fail "ctest ended with $rc, not 8 (tests failed): $(cat "$work/ctest.log")"

"$summary" --note "(a note)" "$work/report.xml" >"$work/one.txt"
cat >"$work/one.expected" <<'TEXT'

Skipped tests, and why:
  8 tests: no network namespace: EPERM
    prog.* (8)
  2 tests: network namespaces need root
    wrapped_a wrapped_b
  common_skip: no Xvfb here
  says_nothing: said last: last words
  special: needs <xdotool> & "xprop"
Failed tests:
  fails
  missing: Unable to find executable
(a note)
test.sh: 1 passed, 2 failed, 13 skipped (of 16)
TEXT
diff -u "$work/one.expected" "$work/one.txt" || fail "the summary of one run differs (above)"
ok "one run: counts, reasons, groups"

# Two steps with a report, one without: a line for each step with one, the
# total over them, and the step that left none named.
"$summary" main="$work/report.xml" asan="$work/none.xml" tsan="$work/report.xml" >"$work/steps.txt"
tail -n 3 "$work/steps.txt" >"$work/steps.tail"
cat >"$work/steps.expected" <<'TEXT'
  main: 1 passed, 2 failed, 13 skipped (of 16)
  tsan: 1 passed, 2 failed, 13 skipped (of 16)
test.sh: 2 passed, 4 failed, 26 skipped (of 32) in main, tsan; no results from asan
TEXT
diff -u "$work/steps.expected" "$work/steps.tail" || fail "the summary of several steps differs (above)"
grep -qxF '    wrapped_a (main) wrapped_b (main) wrapped_a (tsan) wrapped_b (tsan)' "$work/steps.txt" ||
  fail "the skipped tests of several steps are not named with their step: $(cat "$work/steps.txt")"
ok "several steps"
rm -rf "$work"
