#!/usr/bin/env bash
# Installs the Debian packages lexmill needs to build and test, skipping
# those already present. Works as root or through sudo.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config
  libyaml-cpp-dev libtclap-dev libpcre2-dev libutf8proc-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-dev
  groff-base man-db dpkg-dev ccache
)
# Extra packages can be asked for by callers (e.g. the install test's tools).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
