#!/usr/bin/env bash
# An installation as a customer gets it: `cmake --install` into a fresh
# prefix, moved to another folder, then
#   - every installed program and library has only $ORIGIN-relative run paths;
#   - the package files name no folder of the build;
#   - every public header is installed and compiles on its own as C11 and C++11;
#   - the example builds with find_package(QuonSdk) and acquires frames on
#     the simulated board (the README's pkg-config commands: readme_test.sh).
#
#   installation_test.sh <build folder> <source folder> <C compiler> <C++ compiler> [sanitizer flags]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cc=$3
cxx=$4
sanitize=${5:-}
source "$(dirname "$0")/script_test.sh"

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
sdk=$work/moved

echo "--- run paths"
elves=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  while read -r path; do
    IFS=: read -ra entries <<< "$path"
    for e in "${entries[@]}"; do
      case $e in
        '$ORIGIN'|'$ORIGIN/'*) ;;
        *) fail "${f#"$sdk"/}: run path entry '$e'" ;;
      esac
    done
  done < <(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
done < <(find "$sdk" -type f -print0)
[ "$elves" -ge 10 ] || fail "only $elves programs and libraries installed"
[ -z "$(find "$sdk" -name 'libTestApplet.so')" ] || fail "the tests' applet was installed"

echo "--- what it needs on another machine"
# Every library an installed file needs that the installation does not hold
# is named where docs/real-boards.md says what another machine needs.
needs=$(sed -n '/^## What an installation needs on another machine/,/^## /p' "$source/docs/real-boards.md")
[ -n "$needs" ] || fail "docs/real-boards.md says nowhere what an installation needs on another machine"
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  while read -r needed; do
    case $needed in
      ld-linux*|lib*san.so*) continue ;;  # the loader; a sanitizer build's own
    esac
    [ -n "$(find "$sdk" -name "$needed" -print -quit)" ] && continue
    grep -qF "\`$needed\`" <<<"$needs" ||
      fail "${f#"$sdk"/} needs $needed, which docs/real-boards.md does not name among what another machine needs"
  done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$sdk" -type f -print0)

echo "--- package files"
for f in "$sdk"/lib/pkgconfig/*.pc "$sdk"/lib/cmake/QuonSdk/*.cmake; do
  if grep -qF -e "$build" -e "$source" "$f"; then
    fail "${f#"$sdk"/} names a folder of the build"
  fi
done
for lib in tavrik5 imgstore quon_log; do
  [ -f "$sdk/lib/pkgconfig/$lib.pc" ] || fail "$lib.pc missing"
done

echo "--- public headers"
for h in "$source"/include/*.h; do
  name=$(basename "$h")
  if [ ! -f "$sdk/include/$name" ]; then
    fail "$name not installed"
    continue
  fi
  echo "#include <$name>" > "$work/header.c"
  "$cc" -std=c11 -Wall -Wextra -Werror -pedantic-errors -fsyntax-only -I"$sdk/include" "$work/header.c" ||
    fail "$name does not compile as C11"
  "$cxx" -x c++ -std=c++11 -Wall -Wextra -Werror -pedantic-errors -fsyntax-only -I"$sdk/include" "$work/header.c" ||
    fail "$name does not compile as C++11"
done

# grab on the simulated board of the moved installation, in a runtime folder
# of its own.
grab() {
  local program=$1
  mkdir -p "$work/runtime"  # a plain mkdir: nobody else may write into it
  (cd "$work" && QUON_RUNTIME_DIR=$work/runtime "$program" -n 20 -r 4 -o "$work/last.tif" >"$work/grab.log" 2>&1) ||
    { cat "$work/grab.log" >&2; return 1; }
  [ -s "$work/last.tif" ] && rm -f "$work/last.tif"
}

echo "--- find_package(QuonSdk)"
if cmake -S "$source/examples" -B "$work/build-examples" -G Ninja -DCMAKE_C_COMPILER="$cc" \
     -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/build-examples" >>"$work/cmake.log" 2>&1; then
  grab "$work/build-examples/grab" || fail "grab built with find_package did not run"
else
  cat "$work/cmake.log" >&2
  fail "grab does not build with find_package(QuonSdk)"
fi

verdict "installation"
