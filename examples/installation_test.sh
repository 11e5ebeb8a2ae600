#!/usr/bin/env bash
# An installation as a customer gets it: `cmake --install` into a fresh
# prefix, moved to another folder, then
#   - every installed program and library has only $ORIGIN-relative run paths;
#   - the package files name no folder of the build;
#   - every public header is installed and compiles on its own as C11 and C++11;
#   - the example builds with pkg-config and with find_package(QuonSdk), and
#     both builds acquire frames on the simulated board.
#
#   installation_test.sh <build folder> <source folder> <C compiler> <C++ compiler> [sanitizer flags]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cc=$3
cxx=$4
sanitize=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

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
  mkdir -p -m 700 "$work/runtime"  # the folder of named objects is the user's alone
  (cd "$work" && QUON_RUNTIME_DIR=$work/runtime "$program" -n 20 -r 4 -o "$work/last.tif" >"$work/grab.log" 2>&1) ||
    { cat "$work/grab.log" >&2; return 1; }
  [ -s "$work/last.tif" ] && rm -f "$work/last.tif"
}

echo "--- pkg-config"
export PKG_CONFIG_PATH=$sdk/lib/pkgconfig
read -ra flags <<< "$(pkg-config --cflags --libs tavrik5 imgstore)"
libdir=$(pkg-config --variable=libdir tavrik5)
# shellcheck disable=SC2086
if "$cc" -std=c11 -D_POSIX_C_SOURCE=200809L $sanitize -o "$work/grab-pc" "$source/examples/grab.c" "${flags[@]}" \
     "-Wl,-rpath,$libdir"; then
  grab "$work/grab-pc" || fail "grab built with pkg-config did not run"
else
  fail "grab does not build with pkg-config"
fi
unset PKG_CONFIG_PATH

echo "--- find_package(QuonSdk)"
if cmake -S "$source/examples" -B "$work/build-examples" -G Ninja -DCMAKE_C_COMPILER="$cc" \
     -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/build-examples" >>"$work/cmake.log" 2>&1; then
  grab "$work/build-examples/grab" || fail "grab built with find_package did not run"
else
  cat "$work/cmake.log" >&2
  fail "grab does not build with find_package(QuonSdk)"
fi

[ "$failures" -eq 0 ] && echo "installation ok"
exit $((failures > 0))
