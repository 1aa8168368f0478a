#!/usr/bin/env bash
# Configures and builds one flavour of lexmill into build/<flavour>: every
# target, or only the targets named after the flavour.
#   scripts/build.sh [FLAVOUR] [TARGET...]
#   release   the program, tests and benchmarks (assertions stay on)
#   sanitize  the program, tests and libFuzzer targets, built with clang under
#             AddressSanitizer + UBSan (one build serves both: clang compiles
#             this about three times faster than g++ does with sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
[ $# -gt 0 ] && shift
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
jobs=${JOBS:-$(nproc)}
case "$flavour" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
                  -DLEXMILL_SANITIZE=ON -DLEXMILL_FUZZ=ON -DLEXMILL_BENCH=OFF) ;;
  *) echo "build: unknown flavour '$flavour' (release, sanitize)" >&2; exit 2 ;;
esac
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
# ccache, where it is installed, keeps compiled objects between builds and
# between checkouts of the same tree (paths are taken relative to the tree).
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
# A folder configured with other settings (an older choice of compiler, say)
# is configured anew: CMake cannot change the compiler of a folder.
dir=build/$flavour
if [ -f "$dir/CMakeCache.txt" ]; then
  for arg in "${args[@]}"; do
    key=${arg#-D} want=${key#*=} key=${key%%=*}
    [ "$key" = CMAKE_CXX_COMPILER_LAUNCHER ] && continue
    have=$(sed -n "s/^$key:[A-Z]*=//p" "$dir/CMakeCache.txt")
    [ "$key" = CMAKE_CXX_COMPILER ] && have=$(basename "$have")
    if [ "$have" != "$want" ]; then
      echo "build: $dir was configured with $key=$have; configuring it anew with $want"
      rm -rf "$dir"
      break
    fi
  done
fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" "${gen[@]}" "${args[@]}" >/dev/null
fi
cmake --build "$dir" -j "$jobs" "${targets[@]}"
