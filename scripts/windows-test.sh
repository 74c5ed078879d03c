#!/usr/bin/env bash
# Cross-builds the effect for 64-bit Windows (Tintora.dll and the unit test
# programs) and runs the unit tests under Wine, headless, in a private Wine
# prefix inside the build folder.
#
#   scripts/windows-test.sh [ctest arguments...]
#
# Fails when the build fails, when Tintora.dll exports anything but
# EffectMain, or when a test fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
started=$SECONDS
mingw=x86_64-w64-mingw32
build="$here/build/windows"
jobs="$(nproc)"
((jobs > 2)) && jobs=2

say() { echo "[windows] $*"; }

export TINTORA_WINDOWS_DEPS="${TINTORA_WINDOWS_DEPS:-$HOME/.cache/tintora/windows-deps}"
./scripts/setup-windows.sh

# A compiler cache kept across clones, like the target libraries: a fresh
# clone recompiles only the sources that changed since the last run.
export CCACHE_DIR="${TINTORA_WINDOWS_CCACHE:-$HOME/.cache/tintora/windows-ccache}"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-2G}"
cache=()
command -v ccache >/dev/null && cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

say "cross build ($mingw)"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw64.cmake" "${cache[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
if ! cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1; then
  grep -E -B2 -A12 'error|Error' "$build/build.log" | head -150
  say "the cross build failed (full log: $build/build.log)"
  exit 1
fi
say "built in $((SECONDS - started)) s"

# The DLL's export table: EffectMain and nothing else.
dll="$(find "$build" -name Tintora.dll -print -quit)"
[ -n "$dll" ] || { say "Tintora.dll was not built"; exit 1; }
exports="$($mingw-objdump -p "$dll" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && NF == 0 { table = 0 }
  table { print $NF }')"
if [ "$exports" != EffectMain ]; then
  say "Tintora.dll must export EffectMain only; it exports:"
  printf '  %s\n' ${exports:-"(nothing)"}
  exit 1
fi
say "Tintora.dll exports EffectMain only"

# A private, headless Wine. wineserver and wineboot start first with their
# output away from CTest: their background processes otherwise inherit the
# pipes CTest reads and keep it waiting.
export WINEPREFIX="$build/wine-prefix" WINEARCH=win64
# No debugger for the crash tests' dying children (winedbg.exe disabled).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true  # one left running for this prefix is reused
wine wineboot -i </dev/null >/dev/null 2>&1
# The system the hosts run on, and Wine's null display driver: windows (the
# save dialog) without a display. The desktop process wineboot leaves behind
# has no display driver, so Wine starts anew to pick the null one up.
wine winecfg -v win10 </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
# A shell window, started here with its output away from CTest, keeps the
# desktop process up for the whole run; a desktop started by a test would
# inherit CTest's pipes and keep them open after the test.
wine explorer.exe </dev/null >/dev/null 2>&1 &
desktop_up() {
  local p
  for p in $(pgrep -f 'explorer\.exe /desktop'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
for _ in $(seq 150); do desktop_up && break; sleep 0.2; done
desktop_up || { say "Wine's desktop did not start"; exit 1; }
say "Wine prefix ready in $((SECONDS - started)) s"

left_out="$(tr '\n' ' ' <"$build/windows-tests-left-out.txt" 2>/dev/null || true)"
[ -z "${left_out// /}" ] || say "not run on Windows (POSIX test tooling, see cmake/TintoraWindowsTests.cmake): $left_out"
status=0
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 300 "$@") || status=$?
say "done in $((SECONDS - started)) s"
exit $status
