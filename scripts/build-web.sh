#!/usr/bin/env bash
# Builds the page in the browser into build/web/: the engine compiled to
# WebAssembly with Emscripten (in build/web-obj/), then the page bundled with
# esbuild. Installs what is missing first (scripts/setup-web.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-web.sh
jobs=${JOBS:-$(nproc)}
# Debian's Emscripten runs its JavaScript tools with Node.js and finds their
# modules (acorn) in Debian's folder.
export NODE_PATH=/usr/share/nodejs
if [ ! -f build/web-obj/CMakeCache.txt ]; then
  emcmake cmake -S web -B build/web-obj -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build/web-obj -j "$jobs"
node web/build.mjs build/web-obj build/web
