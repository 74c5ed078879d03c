# Sourced by the workflow benchmarks: when `tool` is empty, builds tintora
# and tintora-host in Release into build/workflow-bench and sets `tool` to
# that tintora-host. Needs here.
if [ -z "$tool" ]; then
  build="$here/build/workflow-bench"
  cache=()
  if command -v ccache >/dev/null; then
    export CCACHE_DIR="${TINTORA_CCACHE:-$HOME/.cache/tintora/ccache}" CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
    cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release "${cache[@]}" >/dev/null
  cmake --build "$build" -j2 --target tintora tintora-host >/dev/null
  tool="$build/host/tintora-host"
fi
