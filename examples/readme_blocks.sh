# Sourced by the tests that build the README's C blocks: the blocks as files
# and the program each makes, as the README says ("Each C block of this file
# is a program, or the body of one").

# readme_c_blocks <README.md> <folder>: one file <folder>/block-<n>.c per C
# block; prints a line "<n>|<section>" for each.
readme_c_blocks() {
  awk -v dir="$2" '
    /^## / { section = substr($0, 4) }
    /^```c$/ { n++; file = dir "/block-" n ".c"; printf "" > file; print n "|" section; inside = 1; next }
    /^```/ && inside { inside = 0; close(file); next }
    inside { print > file }' "$1"
}

# program_source <block file>: the block itself when it holds `main`, else its
# #include lines above `int main(void)` and the rest as its body.
program_source() {
  if grep -q '^int main(' "$1"; then
    cat "$1"
  else
    grep '^#' "$1"
    echo 'int main(void)'
    echo '{'
    grep -v '^#' "$1" | sed 's/^/    /'
    echo '    return 0;'
    echo '}'
  fi
}
