#!/bin/sh
# file_writers_check.sh <source root>
#
# Files the libraries, the simulated stand-ins and the examples save for the
# user go through the shared save (FileReplace.h), which checks every write,
# the flush and the close and replaces an old file only when the new one is
# complete. Fails when a result of fwrite, fputs, fputc, fflush, fclose or
# write is dropped again, or when a file is opened for writing by hand
# outside the places below, each with its reason. A result dropped on purpose
# says so with (void) or [[maybe_unused]].
root=$1
cd "$root" || exit 1
status=0
sources=$(find Runtime sim examples -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) \
  ! -path '*/tests/*' ! -path '*/testing/*' ! -path '*/fuzz/*' ! -name '*Test.cpp' ! -name '*_test.cpp')

# (Messages to standard output and error are left out: a call whose stream
# is stderr or stdout, or whose first argument is a text.)
dropped=$(grep -nE '^[[:space:]]*(std::)?(fwrite|fputs|fputc|putc|fflush|fclose|fprintf)[[:space:]]*\(|^[[:space:]]*::write[[:space:]]*\(' \
  $sources | grep -vE '\b(stderr|stdout)\)?;' | grep -vE '(fprintf|fflush)[[:space:]]*\((stderr|stdout)|fputs[[:space:]]*\("')
if [ -n "$dropped" ]; then
  echo "A write, flush or close whose result nobody looks at:"
  echo "$dropped"
  status=1
fi

# Opened for writing by hand, and why that is right there:
#   Pcap.cpp             a capture stream of packets, every write checked; a failure ends the capture
#   ConfigFileParser.cpp opened "r+" for loading, never written through (saves go through FileReplacement)
#   FieldParameterFile.cpp  the writability probe of a field-parameter file, its close checked
#   CrashDump.cpp        a new dump file (O_EXCL), every write, the flush and the close checked
#   PackDescription.cpp  a build tool; a cut file fails the build
#   sim/logging          the stand-in of the outside logging dispatcher
#   sim/service          the service stand-in's transcript for tests, and /dev/null
allowed='gige/Pcap\.cpp|Zarnex_A1/config/ConfigFileParser\.cpp|config/FieldParameterFile\.cpp|crashdump/CrashDump\.cpp|sim/cameras/tools/PackDescription\.cpp|sim/logging/|sim/service/'
opened=$(grep -nE 'fopen[[:space:]]*\([^;]*"(w|a|r\+)|ofstream|[^i]fstream[[:space:]]+[a-z]|O_WRONLY|O_RDWR' $sources | grep -vE "^($allowed)" | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//')
opened=$(echo "$opened" | grep -vE "^[^:]*($allowed)")
if [ -n "$opened" ]; then
  echo "A file opened for writing by hand (save it through FileReplace.h, or add the place above with its reason):"
  echo "$opened"
  status=1
fi
exit "$status"
