#!/bin/sh
# file_writers_check.sh <source root>
#
# Files saved for the user go through the shared save (FileReplace.h): it
# keeps the old file whole when the new one does not fit. Looks at the sources
# of every library, the simulated stand-ins and the examples (not at tests,
# test support and fuzz targets) and fails on a file opened for writing by
# hand (open or openat with O_WRONLY or O_RDWR, a stream opened with a writing
# mode, an ofstream or fstream) outside the places listed below with their
# reason.
#
# What the libraries write at all is the compiler's check: there the raw
# writers do not compile (LimitedWritersOnly.h, with its table of cases in
# limited_writers/), and every write asks the file-size limit. A file opened
# for writing is no write yet; that it is the shared save's is this check.
# Patterns and sorting read source text: the same in every user's locale.
export LC_ALL=C
root=$1
cd "$root" || exit 1
status=0
folders=$(for folder in Common Runtime sim examples; do [ -d "$folder" ] && echo "$folder"; done)
sources=$(find $folders -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) \
  ! -path '*/tests/*' ! -path '*/testing/*' ! -path '*/fuzz/*' ! -name '*Test.cpp' ! -name '*_test.cpp' | sort)
[ -n "$sources" ] || { echo "no sources under $root"; exit 1; }

# The statements of the sources, one a line ("file:line:text"): comments,
# texts and character literals emptied, a call over several lines joined
# into one.
statements=$(awk '
function flush() {
  if (pending != "") print file ":" first ":" pending
  pending = ""; depth = 0
}
FNR == 1 { flush(); file = FILENAME; incomment = 0; inraw = "" }
{
  line = $0
  if (inraw != "") {
    at = index(line, inraw)
    if (at == 0) next
    line = substr(line, at + length(inraw)); inraw = ""
  }
  if (incomment) {
    at = index(line, "*/")
    if (at == 0) next
    line = substr(line, at + 2); incomment = 0
  }
  while (match(line, /R"[^"( ]*\(/)) {
    delim = ")" substr(line, RSTART + 2, RLENGTH - 3) "\""
    rest = substr(line, RSTART + RLENGTH)
    at = index(rest, delim)
    if (at == 0) { inraw = delim; line = substr(line, 1, RSTART - 1) "\"\""; break }
    line = substr(line, 1, RSTART - 1) "\"\"" substr(rest, at + length(delim))
  }
  if (line ~ /fopen|openStream/) gsub(/"(w|a|r\+)[bex+]*"/, "mode_for_writing", line)
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
  gsub(/'\''([^'\''\\]|\\.)+'\''/, "0", line)
  gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", line)
  at = index(line, "/*")
  if (at > 0) { line = substr(line, 1, at - 1); incomment = 1 }
  sub(/\/\/.*/, "", line)
  if (pending == "") first = FNR
  pending = pending (pending == "" ? "" : " ") line
  opened = gsub(/\(/, "(", line); closed = gsub(/\)/, ")", line)
  depth += opened - closed
  if (depth <= 0 || FNR - first > 40) flush()
}
END { flush() }
' $sources)

# The statements whose text (after file:line:) matches $1.
select() {
  printf '%s\n' "$statements" | want=$1 awk '
    { text = $0; sub(/^[^:]*:[0-9]+:/, "", text) }
    text ~ ENVIRON["want"] { print }'
}

# Opened for writing by hand, and why that is right there:
#   Pcap.cpp             a capture stream of packets, every write checked; a failure ends the capture
#   ConfigFileParser.cpp opened "r+" for loading, never written through (saves go through FileReplacement)
#   FieldParameterFile.cpp  the writability probe of a field-parameter file, its close checked
#   CrashDump.cpp        a new dump file (O_EXCL), every write, the flush and the close checked
#   PackDescription.cpp  a build tool; a cut file fails the build
#   sim/logging          the stand-in of the outside logging dispatcher
#   sim/service          the service stand-in's transcript for tests, and /dev/null
#   imgstore/src         image files, written in place: the README's tables say what a failed write leaves
#   FileReplace.cpp      the shared save itself
#   FileSetJournal.cpp   the shared save's finishing of a set from its record
#   NamedSharedBlock.cpp, RuntimeDir.cpp  shared-memory blocks and lock files of the runtime folder
#   LimitedWritersOnly.h  names the streams that do not compile in the libraries
#   FileOpen.cpp         the one opening of files, which the places above call
#   LockWait.cpp         the lock hook's log of takes for tests (QUON_TEST_LOG_LOCKS), a line appended at a time
allowed='Common/templates/LimitedWritersOnly\.h|Common/templates/FileOpen\.cpp|gige/Pcap\.cpp|Zarnex_A1/config/ConfigFileParser\.cpp|config/FieldParameterFile\.cpp|crashdump/CrashDump\.cpp|sim/cameras/tools/PackDescription\.cpp|sim/logging/|sim/service/|Common/imgstore/src/|Common/templates/FileReplace\.cpp|Common/templates/FileSetJournal\.cpp|Common/templates/NamedSharedBlock\.cpp|Common/templates/RuntimeDir\.cpp|Common/templates/LockWait\.cpp'
opened=$(select '(fopen|openStream)[ \t]*\([^;]*mode_for_writing|ofstream|[^i]fstream[ \t]+[a-z]|O_WRONLY|O_RDWR' | grep -vE "^[^:]*($allowed)")
if [ -n "$opened" ]; then
  echo "A file opened for writing by hand (save it through FileReplace.h, or add the place above with its reason):"
  printf '%s\n' "$opened"
  status=1
fi
exit "$status"
