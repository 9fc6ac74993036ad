#!/usr/bin/env bash
# Usage: install_test.sh BUILD_DIR EXAMPLES_DIR CXX VERSION
# Installs BUILD_DIR into a temporary prefix whose name holds a space, builds the examples against
# it with CMake's find_package and with pkg-config, runs both sets and checks what they print, and
# runs the installed qel from there and from a moved copy of the prefix.
set -euo pipefail
build=$1 examples=$2 cxx=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/my prefix"
# Nothing an example does may touch the machine's own folders.
export QEL_OBJECT_DIR=$work/objects QEL_REGISTRY_ROOT=$work/registry QEL_COMMON_APPDATA=$work/appdata

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libqelutils.so.1' | head -n 1)
[ -n "$lib" ] || fail "libqelutils.so.1 not installed"
libdir=$(dirname "$lib")
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libqelutils.so.1 ] || fail "SONAME is '$soname'"
[ -f "$prefix/include/qelutils/text.h" ] || fail "headers not under include/qelutils"
[ -f "$libdir/cmake/QelUtils/QelUtilsConfigVersion.cmake" ] || fail "no CMake version file"
[ -f "$libdir/pkgconfig/qelutils.pc" ] || fail "no qelutils.pc"

# The installed programs find the installed library by their RUNPATH, wherever the prefix is.
qel_installed="$prefix/bin/qel"
if [ -x "$qel_installed" ]; then
  runpath=$(objdump -p "$qel_installed" | awk '$1 == "RUNPATH" {print $2}')
  case $runpath in '$ORIGIN/../'*) ;; *) fail "qel has RUNPATH '$runpath'" ;; esac
  out=$(env -u LD_LIBRARY_PATH "$qel_installed" --version) || fail "installed qel does not start"
  [ "$(head -n 1 <<<"$out")" = "qel $version" ] || fail "installed qel --version: $out"
  # The installed library is the one it names, beside the program.
  out=$(env -u LD_LIBRARY_PATH "$qel_installed" --version --json) || fail "qel --version --json"
  grep -qF "\"file\": \"$prefix/bin/../" <<<"$out" || fail "qel --version --json: $out"
  cp -a "$prefix" "$work/moved"
  out=$(env -u LD_LIBRARY_PATH "$work/moved/bin/qel" mode 2 --json) || fail "moved qel does not start"
  grep -q '"modeDecimal": 2' <<<"$out" || fail "moved qel mode 2: $out"
  # Read whole before it is searched: grep -q leaving early must not fail a pipeline.
  libs=$(env -u LD_LIBRARY_PATH ldd "$work/moved/bin/qel") || fail "ldd of moved qel: $libs"
  grep -qF "libqelutils.so.1 => $work/moved/bin/../" <<<"$libs" ||
    fail "moved qel does not use the library beside it: $libs"
fi

# The broker's service names the broker and its configuration under this prefix (quoted: the
# prefix holds a space), and systemd reads it so where systemd-analyze is installed.
service=$prefix/lib/systemd/system/qel-broker.service
if [ -f "$service" ]; then
  exec_start=$(sed -n 's/^ExecStart=//p' "$service")
  [ "$exec_start" = "\"$prefix/sbin/qel-broker\" --config \"$prefix/etc/qel-broker.conf\"" ] ||
    fail "ExecStart=$exec_start"
  [ -f "$prefix/etc/qel-broker.conf" ] || fail "no $prefix/etc/qel-broker.conf"
  if command -v systemd-analyze >/dev/null; then
    if ! out=$(systemd-analyze verify --man=no "$prefix/lib/systemd/system/qel-broker.socket" \
      "$service" 2>&1) || [ -n "$out" ]; then
      fail "systemd-analyze verify: $out"
    fi
  fi
  [ -f "$prefix/share/man/man1/qel.1.gz" ] && [ -f "$prefix/share/man/man8/qel-broker.8.gz" ] ||
    fail "no manual pages under $prefix/share/man"
  [ -f "$prefix/share/bash-completion/completions/qel" ] || fail "no bash completion"
  # A second install keeps a configuration the administrator changed.
  echo "# changed" >>"$prefix/etc/qel-broker.conf"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  grep -qx '# changed' "$prefix/etc/qel-broker.conf" || fail "a second install replaced the configuration"
fi

# Runs the examples of one build folder and checks their output.
check() {
  local dir=$1 out
  out=$("$dir/error_text" 5)
  grep -qx "QelUtils $version" <<<"$out" || fail "$dir/error_text: no version line in: $out"
  grep -q '^5: .' <<<"$out" || fail "$dir/error_text: no text for code 5 in: $out"
  out=$("$dir/utf8_convert" $'A;caf\xc3\xa9;\xe2\x82\xac')
  grep -qF '"A": 1 bytes, units 0041, utf-8 41' <<<"$out" || fail "$dir/utf8_convert: $out"
  grep -qF 'units 0063 0061 0066 00e9, utf-8 636166c3a9' <<<"$out" || fail "$dir/utf8_convert: $out"
  grep -qF 'units 20ac, utf-8 e282ac' <<<"$out" || fail "$dir/utf8_convert: $out"
  # The format examples of docs/formats.md, on the bundled samples.
  local samples=$examples/../samples
  cp "$samples/ea3_ov3_id3.ea3" "$work/volume.ea3"
  expect "$dir/ea3_header" "relative volume -3" "$work/volume.ea3" -3
  expect "$dir/ea3_header" "codec 0, version" "$work/volume.ea3"
  expect "$dir/mpeg_frame" "MPEG version 1 layer 3, 128000 bit/s, 44100 Hz" "$samples/mpeg1_layer3.wav"
  expect "$dir/ovp_header" 'tag "O3D ", mode 5, 132000 bit/s'
  expect "$dir/wave_wma" "wave-ov3: mode 5, 132000 bit/s" "$samples/wave_ov3.wav"
  expect "$dir/wave_wma" "WMA: data object at 30" "$samples/wma_data_object.wma"
  expect "$dir/mp4_content_id" 405d7a97b4d1ee0b2845627f9cb9d6f3102d4a67 "$samples/mp4_stored_id.m4a"
  expect "$dir/ber_sequence" 'integer 1002, octet string "qel"'
  expect "$dir/qelf_header" "version 1002, content type 1, mode 3"
}

# Runs an example with its arguments and checks that its output holds `text`.
expect() {
  local program=$1 text=$2 out
  shift 2
  out=$("$program" "$@") || fail "$program $*: exit status $?: $out"
  grep -qF -- "$text" <<<"$out" || fail "$program $*: no '$text' in: $out"
}

echo "== find_package"
cmake -S "$examples" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" -j 2 >/dev/null
check "$work/cmake"
# The version file accepts this major version only.
mkdir -p "$work/version"
cat >"$work/version/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(version_check LANGUAGES CXX)
find_package(QelUtils $version EXACT REQUIRED)
find_package(QelUtils 1.0 REQUIRED)
find_package(QelUtils 2 QUIET)
if(QelUtils_FOUND)
  message(FATAL_ERROR "version 2 accepted")
endif()
CMAKE
cmake -S "$work/version" -B "$work/version/build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "version file"

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion qelutils)" = "$version" ] || fail "pkg-config version"
mkdir -p "$work/pc"
for source in "$examples"/*.cpp; do
  name=$(basename "$source" .cpp)
  # pkg-config writes a space in a path as "\ ", for a shell to read: as in a Makefile, the
  # command line goes through the shell's parser (eval), not through word splitting alone.
  eval "\"\$cxx\" $(pkg-config --cflags qelutils) -Wall -Wextra -Werror \"\$source\" \
    -o \"\$work/pc/\$name\" $(pkg-config --libs qelutils) \
    -Wl,-rpath,$(pkg-config --variable=libdir qelutils)"
done
check "$work/pc"
echo "ok"
