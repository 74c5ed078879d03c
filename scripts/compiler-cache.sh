# Sourced by the build scripts: a compiler cache kept across clones of this
# machine, so a fresh clone recompiles only what changed (paths are taken
# relative to the clone). Sets `cache` to the CMake arguments that use it
# (empty without ccache).
cache=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${TINTORA_CCACHE:-$HOME/.cache/tintora/ccache}"
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-4G}"
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
