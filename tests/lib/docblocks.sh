# shellcheck shell=bash
# The shell commands of the documentation (sourced): the ```sh blocks of a
# Markdown file by section, and the table (tests/docs/blocks.tsv) that names
# the test running each section's blocks.
#
# A section starts with its heading line (an ATX heading: one to six # and a
# space) and runs to the next heading of the same or a higher level, so a
# "### ..." inside a "## ..." section belongs to it. Lines inside fenced code
# (``` or ~~~) are never headings: a "# comment" in a block is a comment.
# Only blocks whose fence is exactly ```sh are commands; an indented fence
# (in a list item) counts too, its indentation taken off the block's lines.
#
# In the table, each row names one section by its file and heading line,
# and owns that section's blocks but those of its subsections that have rows
# of their own: every block belongs to the innermost section with a row, and
# so is run by exactly one test, or is "not run: REASON".
#   FILE<TAB>HEADING<TAB>RUNNER
# FILE is relative to the source folder; lines that are empty or start with
# # are comments.

# The runners a row may name (tests that run a row's blocks); anything else
# must be "not run: REASON".
#   fresh         tests/fresh/: on a fresh Debian root, as a new user types them
#   try-node      tests/docs/try_node_test.sh, between a scripts/try-node.sh up
#                 and down of its own
#   try-node-own  the same test with nothing up: the section itself runs
#                 scripts/try-node.sh up and down
#   ci            ./test.sh, which .ci/run runs, runs the section's scripts
#                 itself (cross.sh and windows.sh with --test, which build
#                 the same first)
# and, for a translation, "same as: FILE HEADING": the row's commands are that
# row's, command for command (comments aside), so the other row's runner runs
# them too (tests/docs/blocks_test.sh compares them).
DOC_RUNNERS=(fresh try-node try-node-own ci)

# The Markdown parser behind the functions below. MODE is
#   blocks   print the ```sh blocks owned by the section HEADING (one after
#            the other), leaving out subsections named in OTHERS
#   owners   for every ```sh block: its line number, a tab, and the
#            innermost of the headings in OTHERS that holds it (or "-")
#   headings for every heading line in OTHERS: the line, a tab, how often
#            the file has it
#   fences   the line numbers and info strings of shell-like fences that are
#            not exactly ```sh (```bash, ```console, ``` sh ...)
# OTHERS is a list of heading lines, one a line.
_doc_awk() {
  awk -v mode="$1" -v heading="$2" -v others="$3" '
    BEGIN {
      n = split(others, list, "\n")
      for (i = 1; i <= n; i++) if (list[i] != "") listed[list[i]] = 1
      depth = 0
    }
    # Inside a fence: its end, or a line of the block.
    fence != "" {
      line = $0
      if (line ~ ("^ *" fence "+ *$")) {
        if (sh) end_block()
        fence = ""; sh = 0
        next
      }
      if (sh && take) {
        for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
        print line
      }
      next
    }
    /^ *(```|~~~)/ {
      match($0, /^ */); indent = RLENGTH
      rest = substr($0, indent + 1)
      fence = substr(rest, 1, 3)
      info = substr(rest, 4); sub(/^[`~]*/, "", info)
      if (fence == "```") fence = "```"; else fence = "~~~"
      sh = (info == "sh")
      if (!sh && mode == "fences" && info ~ /^[ \t]*(sh|bash|shell|console|zsh|shell-session)([ \t{].*)?$/)
        print NR "\t" rest
      if (sh) start_block()
      next
    }
    /^#+([ \t]|$)/ && match($0, /^#+/) && RLENGTH <= 6 {
      level = RLENGTH
      while (depth > 0 && lev[depth] >= level) depth--
      depth++; lev[depth] = level; head[depth] = $0
      if (mode == "headings" && ($0 in listed)) count[$0]++
      next
    }
    # start_block: whether the block is printed (blocks) or its owner (owners).
    function start_block(   i, in_section) {
      take = 0
      if (mode == "owners") {
        owner = "-"
        for (i = depth; i >= 1; i--) if (head[i] in listed) { owner = head[i]; break }
        print NR "\t" owner
      } else if (mode == "blocks") {
        in_section = 0
        for (i = 1; i <= depth; i++) {
          if (head[i] == heading) in_section = i
          else if (in_section && (head[i] in listed)) { in_section = 0; break }
        }
        take = in_section > 0
      }
    }
    function end_block() { take = 0 }
    END {
      if (mode == "headings") for (h in listed) print h "\t" (count[h] + 0)
    }
  ' "$4"
}

# doc_blocks FILE HEADING [SUBHEADING...]: the ```sh blocks of FILE's section
# that starts with the line HEADING, its subsections' included, but those
# that start with a SUBHEADING line (and theirs), in order, one after the
# other.
doc_blocks() {
  local file=$1 heading=$2
  shift 2
  _doc_awk blocks "$heading" "$(printf '%s\n' "$@")" "$file"
}

# doc_table_rows TABLE: the table's rows as FILE<TAB>HEADING<TAB>RUNNER, the
# comments and empty lines left out.
doc_table_rows() { grep -v -e '^#' -e '^[[:space:]]*$' "$1"; }

# doc_table_headings TABLE FILE: the heading lines the table lists for FILE.
doc_table_headings() {
  doc_table_rows "$1" | awk -F'\t' -v file="$2" '$1 == file { print $2 }'
}

# doc_row_blocks TABLE ROOT FILE HEADING: the blocks the row owns: those of
# the section but those of its subsections with rows of their own.
doc_row_blocks() {
  local table=$1 root=$2 file=$3 heading=$4
  _doc_awk blocks "$heading" "$(doc_table_headings "$table" "$file" | grep -vxF -- "$heading")" \
    "$root/$file"
}

# doc_known_runner RUNNER: 0 for a runner of DOC_RUNNERS or "not run: REASON".
doc_known_runner() {
  local r
  [[ "$1" =~ ^not\ run:\ *[^[:space:]] ]] && return 0
  [[ "$1" =~ ^same\ as:\ [^[:space:]]+\ \#+\ [^[:space:]] ]] && return 0
  for r in "${DOC_RUNNERS[@]}"; do [ "$1" = "$r" ] && return 0; done
  return 1
}

# doc_check TABLE ROOT FILE...: one line for each fault, status 1 when there
# is one:
#   - a ```sh block of a FILE in no section the table lists,
#   - a shell-like fence that is not exactly ```sh (it would go unseen),
#   - a row whose file is missing, whose heading is not in it exactly once,
#     whose section owns no ```sh block, whose runner is unknown, or that
#     repeats another row.
# FILE and the table's files are relative to ROOT; a row's file need not be
# among the FILEs.
doc_check() {
  local table=$1 root=$2 faults=() file line owner heading runner count n
  shift 2
  for file; do
    while IFS=$'\t' read -r line owner; do
      [ "$owner" != - ] || faults+=("$file:$line: a \`\`\`sh block in no section of $table")
    done < <(_doc_awk owners "" "$(doc_table_headings "$table" "$file")" "$root/$file")
    while IFS=$'\t' read -r line owner; do
      faults+=("$file:$line: a shell block must be \`\`\`sh to be seen, not $owner")
    done < <(_doc_awk fences "" "" "$root/$file")
  done
  n=0
  while IFS=$'\t' read -r file heading runner; do
    n=$((n + 1))
    if [ -z "$heading" ] || [ -z "$runner" ]; then
      faults+=("$table: row $n: not FILE<TAB>HEADING<TAB>RUNNER")
      continue
    fi
    doc_known_runner "$runner" ||
      faults+=("$table: \"$heading\": unknown runner \"$runner\" (${DOC_RUNNERS[*]}, \"same as: FILE HEADING\" or \"not run: REASON\")")
    if [ ! -f "$root/$file" ]; then
      faults+=("$table: \"$heading\": no file $file")
      continue
    fi
    count=$(_doc_awk headings "" "$heading" "$root/$file" | cut -f2)
    if [ "$count" != 1 ]; then
      faults+=("$table: \"$heading\": $file has that heading ${count:-0} times, not once")
      continue
    fi
    [ -n "$(doc_row_blocks "$table" "$root" "$file" "$heading")" ] ||
      faults+=("$table: \"$heading\": no \`\`\`sh block of its own in $file")
  done < <(doc_table_rows "$table")
  while read -r line; do
    faults+=("$table: a row repeated: $line")
  done < <(doc_table_rows "$table" | cut -f1,2 | sort | uniq -d)
  [ ${#faults[@]} = 0 ] && return 0
  printf '%s\n' "${faults[@]}"
  return 1
}

# doc_commands: the commands of blocks read on standard input, without their
# comments (a whole-line comment, or one after a blank), trailing blanks and
# empty lines, for comparing a translation's blocks with the original's.
doc_commands() {
  sed -e 's/^[[:space:]]*#.*$//' -e 's/[[:space:]]\{1,\}#.*$//' -e 's/[[:space:]]*$//' | grep -v '^$'
}
