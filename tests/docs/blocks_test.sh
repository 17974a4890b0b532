#!/usr/bin/env bash
# Every shell command of the documentation is run by a test, or the table
# says why not: each ```sh block of README.md, README.ja.md and docs/*.md lies
# in a section tests/docs/blocks.tsv lists, every listed section is there and
# holds blocks of its own, every runner is known (tests/lib/docblocks.sh).
# Then the checker and the block extractor themselves, on pages of their own.
#   blocks_test.sh SOURCE_DIR
# Exit 0 passed, 1 failed. Needs no root and no network.
set -u
set -o pipefail
cd "$1" || exit 1
NAME=docs.blocks
source tests/lib/common.sh
source tests/lib/docblocks.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the documentation ----
docs=(README.md)
[ ! -f README.ja.md ] || docs+=(README.ja.md)
for f in docs/*.md; do [ -f "$f" ] && docs+=("$f"); done
out=$(doc_check tests/docs/blocks.tsv . "${docs[@]}") ||
  fail "the documentation's commands and tests/docs/blocks.tsv disagree:
$out"
# A fresh row is run by tests/fresh/: it names the heading, or reads the table.
while IFS=$'\t' read -r file heading runner; do
  [ "$runner" = fresh ] || continue
  grep -qF -- "$heading" tests/fresh/*.sh || grep -q 'blocks\.tsv' tests/fresh/*.sh ||
    fail "tests/docs/blocks.tsv gives \"$heading\" of $file to fresh, which does not run it"
done < <(doc_table_rows tests/docs/blocks.tsv)
# A ci row's programs are the ones ./test.sh runs.
while IFS=$'\t' read -r file heading runner; do
  [ "$runner" = ci ] || continue
  while read -r first second _; do
    [ "$first" != '$sudo' ] || first=$second
    case $first in sudo=*) continue ;; esac
    [ "$first" = ./test.sh ] || grep -qF -- "$first" test.sh ||
      fail "tests/docs/blocks.tsv gives \"$heading\" of $file to ci, but ./test.sh does not run $first"
  done < <(doc_row_blocks tests/docs/blocks.tsv . "$file" "$heading" | doc_commands)
done < <(doc_table_rows tests/docs/blocks.tsv)
# A translation's row runs the commands of the row it names, no others.
while IFS=$'\t' read -r file heading runner; do
  [[ "$runner" =~ ^same\ as:\ ([^[:space:]]+)\ (.*)$ ]] || continue
  of=${BASH_REMATCH[1]} ofheading=${BASH_REMATCH[2]}
  doc_table_rows tests/docs/blocks.tsv | awk -F'\t' -v f="$of" -v h="$ofheading" '$1 == f && $2 == h' | grep -q . ||
    fail "tests/docs/blocks.tsv: \"$heading\" of $file is the same as \"$ofheading\" of $of, which has no row"
  mine=$(doc_row_blocks tests/docs/blocks.tsv . "$file" "$heading" | doc_commands)
  theirs=$(doc_row_blocks tests/docs/blocks.tsv . "$of" "$ofheading" | doc_commands)
  [ "$mine" = "$theirs" ] || fail "the commands of \"$heading\" ($file) are not those of \"$ofheading\" ($of):
$(diff <(printf '%s\n' "$theirs") <(printf '%s\n' "$mine"))"
done < <(doc_table_rows tests/docs/blocks.tsv)
ok "every command block of ${docs[*]} is in a section of tests/docs/blocks.tsv, and every row holds blocks"

# Every link from one page to another (or to a file of the source) leads
# somewhere: the file is there and, for a #part, a heading of the page gives
# that anchor as GitHub makes them (lower case, punctuation dropped, blanks
# to hyphens).
anchors() {
  awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
    LC_ALL=C.UTF-8 tr '[:upper:]' '[:lower:]' | LC_ALL=C.UTF-8 sed -e 's/[^[:alnum:] _-]//g' -e 's/ /-/g'
}
links=0
for page in "${docs[@]}"; do
  dir=$(dirname "$page")
  while read -r target; do
    links=$((links + 1))
    path=${target%%#*} anchor=
    [[ "$target" != *'#'* ]] || anchor=${target#*#}
    [ -n "$path" ] && to=$dir/$path || to=$page
    [ -e "$to" ] || fail "$page links to $target: there is no $to"
    [ -z "$anchor" ] || anchors "$to" | grep -qxF -- "$anchor" ||
      fail "$page links to $target: $to has no heading with the anchor #$anchor"
  done < <(grep -o '\]([^)]*)' "$page" | sed 's/^](//; s/)$//' | grep -v -e '^[a-z]*:' -e '^$')
done
ok "the $links links between the pages lead to a file and heading that are there"

out=$(doc_check tests/docs/fixture.tsv . tests/docs/fixture.md) ||
  fail "tests/docs/fixture.md and tests/docs/fixture.tsv disagree:
$out"
ok "tests/docs/fixture.md and its table agree"

# ---- the extractor ----
# A row's blocks: its subsections' (but those with rows of their own), in
# order, indentation of a list item's block taken off, a "#" line in a block
# no heading, up to the next heading of the same level.
expect_blocks() {
  local heading=$1 want=$2 got
  got=$(doc_row_blocks tests/docs/fixture.tsv . tests/docs/fixture.md "$heading")
  [ "$got" = "$want" ] || fail "the blocks of \"$heading\": expected
$want
seen:
$got"
}
expect_blocks "## Scan the node" "tolvane-cli scan nodes --to 10.250.1.2
# A comment in a block is not a heading.
tolvane-cli scan ccm --to 10.250.1.2 --page 1 | grep -q InAirTemp
grep -q '^SEND .*<DATA ' /run/tolvane-try-node/uecs-node.log"
expect_blocks "## Up and down by itself" "\$sudo scripts/try-node.sh up
tolvane-cli scan nodes --to 10.250.1.2
\$sudo scripts/try-node.sh down"
got=$(doc_blocks tests/docs/fixture.md "## Up and down by itself" | grep -c try-node.sh)
[ "$got" = 5 ] || fail "doc_blocks without subheadings: expected the subsection's blocks too (5 lines), seen $got"
ok "blocks are taken by section as documented"

# ---- the checker, on pages of its own ----
# Each case: a page (\n for line breaks, ''' for a fence), the table's rows
# (FILE is page.md; ; between rows, | between fields), and the fault expected
# (an extended regular expression), or "none".
fence='```'
cases=(
  "## A\n'''sh\necho\n'''\n## B\n'''sh\necho\n'''|page.md|## A|try-node|in no section"
  "## A\n'''sh\necho\n'''|page.md|## A|try-node;page.md|## Gone|fresh|## Gone.*0 times"
  "## A\n'''sh\necho\n'''\n## A\n'''sh\necho\n'''|page.md|## A|try-node|2 times"
  "## A\n'''text\necho\n'''\n## B\n'''sh\necho\n'''|page.md|## A|try-node;page.md|## B|fresh|## A.*no '''sh block"
  "## A\n### B\n'''sh\necho\n'''|page.md|## A|try-node;page.md|### B|fresh|## A.*no '''sh block"
  "## A\n'''sh\necho\n'''|page.md|## A|tryn0de|unknown runner"
  "## A\n'''sh\necho\n'''|page.md|## A|not run:|unknown runner"
  "## A\n'''sh\necho\n'''|page.md|## A|fresh;page.md|## A|try-node|repeated"
  "## A\n'''sh\necho\n'''\n'''bash\necho\n'''|page.md|## A|fresh|must be '''sh"
  "## A\n'''console\n\$ echo\n'''\n'''sh\necho\n'''|page.md|## A|fresh|must be '''sh"
  "## A\n'''sh\n# not a heading\n'''\n'''sh\necho\n'''|page.md|## A|fresh|none"
  "## A\n'''sh\necho\n'''\n### B\n'''sh\necho\n'''\n#### C\n  '''sh\n  echo\n  '''|page.md|## A|not run: an example|none"
  "# T\n'''sh\necho\n'''\n## A\n'''sh\necho\n'''|page.md|# T|fresh;page.md|## A|try-node|none"
)
n=0
for case in "${cases[@]}"; do
  n=$((n + 1))
  IFS='|' read -r page rest <<<"$case"
  want=${case##*|}
  rows=${rest%|*}
  printf '%b\n' "${page//\'\'\'/$fence}" >"$work/page.md"
  printf '%s\n' "${rows//;/$'\n'}" | tr '|' '\t' >"$work/table.tsv"
  want=${want//\'\'\'/$fence}
  out=$(doc_check "$work/table.tsv" "$work" page.md)
  rc=$?
  if [ "$want" = none ]; then
    [ "$rc" = 0 ] || fail "case $n: expected no fault; seen: $out"
  else
    [ "$rc" = 1 ] && grep -Eq -- "$want" <<<"$out" ||
      fail "case $n: expected a fault matching /$want/ (status 1); seen status $rc: $out"
  fi
done
ok "the checker finds each fault of ${#cases[@]} cases, and none where there is none"
