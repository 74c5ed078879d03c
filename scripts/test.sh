#!/usr/bin/env bash
# Installs what is missing, checks the layout, builds everything and runs
# every test: the normal build, then the sanitizer builds.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
./scripts/setup.sh
jobs="$(nproc)"

# The layout: every C++ source and header outside sdk/ (the host SDK's
# headers keep their own) as .clang-format lays it out. The `*.h.in`
# templates are not C++ until CMake fills them in, and `*.h` does not take
# them. A tree that is not a git checkout is searched instead.
check_layout() {
  local files=() report unformatted top
  top="$(git rev-parse --show-toplevel 2>/dev/null || true)"
  if [ -n "$top" ] && [ "$top" -ef . ]; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:sdk/')
  else
    mapfile -t files < <(find . \( -path ./sdk -o -path './build*' -o -path ./out -o -path ./.git \) -prune \
                           -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
  fi
  if ((${#files[@]} == 0)); then echo "no C++ files found" >&2; return 1; fi
  if report="$(clang-format --dry-run -Werror "${files[@]}" 2>&1)"; then return 0; fi
  unformatted="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" |
                 sort -u | paste -sd' ')"
  if [ -z "$unformatted" ]; then
    echo "$report" >&2
  else
    echo "The layout differs from .clang-format ($(clang-format --version))." >&2
    echo "run clang-format -i on: $unformatted" >&2
  fi
  return 1
}
echo "=== layout ==="
check_layout

source ./scripts/compiler-cache.sh

run_suite() {  # name, extra cmake args...
  local name="$1"; shift
  echo "=== $name build ==="
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cache[@]}" "$@" >/dev/null
  cmake --build "build/$name" -j"$jobs" >/dev/null
  (cd "build/$name" && ctest --output-on-failure -j"$jobs" ${CTEST_ARGS:-})
}

# The benchmarks are built (not run) with the release suite, so that they keep compiling.
run_suite release -DTINTORA_BUILD_BENCH=ON
# The main job's own build (Release, -O3): GCC finds some warnings only at
# -O3, and -Werror would stop the user there.
./scripts/main-job.sh --build-only
if [ "${TINTORA_SKIP_SANITIZERS:-0}" != 1 ]; then
  run_suite asan -DTINTORA_SANITIZE=ON -DTINTORA_BUILD_BENCH=OFF
  # The thread sanitizer: only the tests labelled "tsan" (threaded rendering
  # and the shared companion client), to keep the build short.
  echo "=== tsan build ==="
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cache[@]}" -DTINTORA_TSAN=ON -DTINTORA_BUILD_BENCH=OFF >/dev/null
  cmake --build build/tsan -j"$jobs" --target tintora_tsan_tests >/dev/null
  (cd build/tsan && ctest --output-on-failure -j"$jobs" -L tsan)
fi
# The Windows DLL, cross-built, with its unit tests under Wine
# (TINTORA_SKIP_WINDOWS=1 skips it, for local runs).
if [ "${TINTORA_SKIP_WINDOWS:-0}" != 1 ]; then ./scripts/windows-test.sh; fi
