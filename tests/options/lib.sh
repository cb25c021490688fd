# Shared by the command-line tables: a cell read from a row, and an output checked against its
# cell. Sourced; the caller keeps the row's `problems` (an array) and `failed`.

# A table cell without the blanks around it.
cell() { echo "$1" | sed 's/ *$//; s/^ *//'; }

# An output file against a cell: "-" for nothing at all, else an extended regular expression
# matched against the output joined into one line, carriage returns dropped.
expect_output() { # what, file, cell
  if [ "$3" = - ]; then
    if [ -s "$2" ]; then problems+=("$1 not empty"); fi
  elif ! tr -d '\r' < "$2" | tr '\n' ' ' | sed 's/ $//' | grep -qE -- "$3"; then
    problems+=("$1 does not match $3")
  fi
}

# Names the row's problems, with what the program printed, and marks the run failed.
report_row() { # table, row, stdout file, stderr file
  [ ${#problems[@]} -eq 0 ] && return 0
  failed=1
  echo "$1: $2: ${problems[*]}" >&2
  sed 's/^/  stdout: /' "$3" >&2
  sed 's/^/  stderr: /' "$4" >&2
}
