#!/bin/sh
# file_writers_check.sh <source root>
#
# Every write of a file is checked and asks the process's file-size limit
# first (FileSizeLimit.h: past the limit the kernel's SIGXFSZ ends a program
# without a word), and files saved for the user go through the shared save
# (FileReplace.h). Looks at the sources of every library, the simulated
# stand-ins and the examples (not at tests, test support and fuzz targets),
# and fails on:
#   1. a dropped result of fwrite, fputs, fputc, putc, fprintf, vfprintf,
#      fflush, fclose, write, pwrite, writev, pwritev, ftruncate, fsync or
#      fdatasync: the call begins a statement (at a line's start, after ; { }
#      or the ) of an if, after else or do). A result dropped on purpose says
#      so with (void) or [[maybe_unused]]. Messages to standard output and
#      error are left out.
#   2. a descriptor written, truncated or grown (write, pwrite, writev,
#      pwritev, ftruncate, fallocate, posix_fallocate) other than through
#      FileSizeLimit.h, outside the places listed below with their reason;
#   3. a stdio stream other than standard output and error written in a
#      source that never asks streamMayGrow, outside the places listed;
#   4. a file opened for writing by hand outside the places listed.
# A system call is spelt `::write(fd, ...)`; unqualified, it is told from a
# method of the same name by a first argument that names a descriptor.
root=$1
cd "$root" || exit 1
status=0
folders=$(for folder in Common Runtime sim examples; do [ -d "$folder" ] && echo "$folder"; done)
sources=$(find $folders -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) \
  ! -path '*/tests/*' ! -path '*/testing/*' ! -path '*/fuzz/*' ! -name '*Test.cpp' ! -name '*_test.cpp' | sort)
[ -n "$sources" ] || { echo "no sources under $root"; exit 1; }

# The statements of the sources, one a line ("file:line:text"): comments,
# texts and character literals emptied, a call over several lines joined
# into one, (void) and static_cast<void> marked as a discard.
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
  if (line ~ /fopen/) gsub(/"(w|a|r\+)[bex+]*"/, "mode_for_writing", line)
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
  gsub(/'\''([^'\''\\]|\\.)+'\''/, "0", line)
  gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", line)
  at = index(line, "/*")
  if (at > 0) { line = substr(line, 1, at - 1); incomment = 1 }
  sub(/\/\/.*/, "", line)
  gsub(/\(void\)[ \t]*/, "void_discard ", line)
  gsub(/static_cast<void>[ \t]*\(/, "void_discard(", line)
  if (pending == "") first = FNR
  pending = pending (pending == "" ? "" : " ") line
  opened = gsub(/\(/, "(", line); closed = gsub(/\)/, ")", line)
  depth += opened - closed
  if (depth <= 0 || FNR - first > 40) flush()
}
END { flush() }
' $sources)

# What a statement names (awk regular expressions).
start='(^|[;{})]|(^|[^A-Za-z0-9_])(else|do))[ \t]*'
stdio='(::|std::)?(fwrite|fputs|fputc|putc|fprintf|vfprintf|fflush|fclose)[ \t]*\('
descriptor='(([A-Za-z0-9_]+(\.|->))*[A-Za-z0-9_]*([fF]d|FD|fildes)_?(\.get\(\))?|[0-9]+)[ \t]*[,)]'
# A system call of the names $1, qualified or with a descriptor first.
qualified() { printf '%s' "::($1)[ \t]*\("; }
bare() { printf '%s' "($1)[ \t]*\([ \t]*$descriptor"; }
anywhere() { printf '%s' "((^|[^A-Za-z0-9_:])$(qualified "$1")|(^|[^A-Za-z0-9_:.>])$(bare "$1"))"; }
checked='write|pwrite|writev|pwritev|ftruncate|fsync|fdatasync'
growing='write|pwrite|writev|pwritev|ftruncate|fallocate|posix_fallocate'
# A statement of standard output or error (the stream, or a text first).
message='std(err|out)|STD(ERR|OUT)_FILENO|fputs[ \t]*\([ \t]*""'
# The statements whose text (after file:line:) matches $1, messages left out.
select() {
  printf '%s\n' "$statements" | want=$1 skip=$message awk '
    { text = $0; sub(/^[^:]*:[0-9]+:/, "", text) }
    text ~ ENVIRON["want"] && text !~ ENVIRON["skip"] { print }'
}

dropped=$(select "$start($stdio|$(qualified "$checked")|$(bare "$checked"))")
if [ -n "$dropped" ]; then
  echo "A write, flush or close whose result nobody looks at:"
  printf '%s\n' "$dropped"
  status=1
fi

# Writes of descriptors that do not ask the file-size limit, and why that is
# right there (only a regular file has the limit):
#   FileSizeLimit.cpp    the primitive itself
#   imgstore FileIo.cpp  vectored writes, each cut to what the limit leaves first (bytesWithinFileSizeLimit)
#   NamedPipe.cpp        the wake-up eventfd of a pipe's waiter
#   SocketSupport.cpp    the wake-up eventfd of a socket's waiter
limitless='Common/templates/FileSizeLimit\.cpp|Common/imgstore/src/FileIo\.cpp|Common/templates/NamedPipe\.cpp|tavrik/src/sharing/SocketSupport\.cpp'
unlimited=$(select "$(anywhere "$growing")" | grep -vE "^[^:]*($limitless)")
if [ -n "$unlimited" ]; then
  echo "A write, truncate or allocation that does not ask the file-size limit (use FileSizeLimit.h, or add the place above with its reason):"
  printf '%s\n' "$unlimited"
  status=1
fi

# Streams written without streamMayGrow, and why that is right there:
#   sim/service          the service stand-in's transcript for tests
streamless='sim/service/'
streamWrite='(^|[^A-Za-z0-9_])(fwrite|fputs|fputc|putc|fprintf|vfprintf)[ \t]*\('
asking=$(select 'streamMayGrow[ \t]*\(' | cut -d: -f1 | sort -u)
for file in $(select "$streamWrite" | cut -d: -f1 | sort -u); do
  if ! printf '%s\n' "$asking" | grep -qxF "$file" && ! printf '%s\n' "$file" | grep -qE "^[^:]*($streamless)"; then
    echo "A stream written without asking the file-size limit (streamMayGrow before each write):"
    select "$streamWrite" | grep -F "$file:"
    status=1
  fi
done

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
#   NamedSharedBlock.cpp, RuntimeDir.cpp  shared-memory blocks and lock files of the runtime folder
allowed='gige/Pcap\.cpp|Zarnex_A1/config/ConfigFileParser\.cpp|config/FieldParameterFile\.cpp|crashdump/CrashDump\.cpp|sim/cameras/tools/PackDescription\.cpp|sim/logging/|sim/service/|Common/imgstore/src/|Common/templates/FileReplace\.cpp|Common/templates/NamedSharedBlock\.cpp|Common/templates/RuntimeDir\.cpp'
opened=$(select 'fopen[ \t]*\([^;]*mode_for_writing|ofstream|[^i]fstream[ \t]+[a-z]|O_WRONLY|O_RDWR' | grep -vE "^[^:]*($allowed)")
if [ -n "$opened" ]; then
  echo "A file opened for writing by hand (save it through FileReplace.h, or add the place above with its reason):"
  printf '%s\n' "$opened"
  status=1
fi
exit "$status"
