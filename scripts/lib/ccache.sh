# shellcheck shell=bash disable=SC2034  # sourced: its callers use CCACHE_LAUNCHER
# Sourced by the build scripts: sets CCACHE_LAUNCHER to the CMake arguments
# that cache compiler output with ccache when it is installed. CCACHE_BASEDIR
# (the checkout's parent) makes a fresh clone in another folder reuse the cache.
CCACHE_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
  export CCACHE_NOHASHDIR=1
  CCACHE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
