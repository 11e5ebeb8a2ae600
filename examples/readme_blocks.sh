# Sourced by the tests that build the README's C blocks: the blocks as files
# and the program each makes, as the README says ("Each C block of this file
# is a program, or the body of one").

# readme_documents <README.md>: the README and the documents of docs/ beside
# it (its long references), one path a line, the README first.
readme_documents() {
  printf '%s\n' "$1"
  local document
  for document in "$(dirname "$1")"/docs/*.md; do
    [ -f "$document" ] && printf '%s\n' "$document"
  done
  return 0
}

# readme_c_blocks <folder> <document>...: one file <folder>/block-<n>.c per C
# block of the documents, numbered across them; prints a line "<n>|<section>"
# for each, the section being the heading ("## ") above the block.
readme_c_blocks() {
  local dir=$1
  shift
  awk -v dir="$dir" '
    FNR == 1 { section = ""; inside = 0 }
    /^## / { section = substr($0, 4) }
    /^```c$/ { n++; file = dir "/block-" n ".c"; printf "" > file; print n "|" section; inside = 1; next }
    /^```/ && inside { inside = 0; close(file); next }
    inside { print > file }' "$@"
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
