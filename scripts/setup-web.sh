#!/usr/bin/env bash
# Installs what the page in the browser needs to build and test, skipping
# what is already there: Emscripten, Binaryen and Chromium from Debian (with
# Debian's Node.js and npm where the machine has no Node.js), and the page's
# npm packages at the versions web/package-lock.json pins. Nothing else is
# downloaded: Chromium is Debian's, no test tool fetches a browser of its own.
# Works as root or through sudo; leaves the apt configuration as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(emscripten binaryen chromium)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
scripts/setup.sh "${packages[@]}"

for tool in emcc emcmake node npm /usr/bin/chromium; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "setup-web: $tool is missing after the install" >&2
    exit 1
  fi
done

# The npm packages, unless those of the lock file are installed already.
stamp=web/node_modules/.lexmill-lock
want=$(sha256sum web/package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "setup-web: installing the page's npm packages"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi
