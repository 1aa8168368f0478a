#!/usr/bin/env bash
# Configures and builds one flavour of lexmill into build/<flavour>: every
# target, or only the targets named after the flavour.
#   scripts/build.sh [FLAVOUR] [TARGET...]
#   release   the program, tests and benchmarks (assertions stay on)
#   sanitize  the program and tests under AddressSanitizer + UBSan
#   fuzz      libFuzzer targets, built with clang
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
[ $# -gt 0 ] && shift
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
jobs=${JOBS:-$(nproc)}
case "$flavour" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEXMILL_SANITIZE=ON -DLEXMILL_BENCH=OFF) ;;
  fuzz)     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DLEXMILL_FUZZ=ON
                  -DLEXMILL_TESTS=OFF -DLEXMILL_BENCH=OFF) ;;
  *) echo "build: unknown flavour '$flavour' (release, sanitize, fuzz)" >&2; exit 2 ;;
esac
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
# ccache, where it is installed, keeps compiled objects between builds and
# between checkouts of the same tree (paths are taken relative to the tree).
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
if [ ! -f "build/$flavour/CMakeCache.txt" ]; then
  cmake -S . -B "build/$flavour" "${gen[@]}" "${args[@]}" >/dev/null
fi
cmake --build "build/$flavour" -j "$jobs" "${targets[@]}"
