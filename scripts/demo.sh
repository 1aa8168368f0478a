#!/usr/bin/env bash
# Sets up, builds, and runs lexmill on the bundled examples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bin=build/release/lexmill
set -x
"$bin" examples/palindrome.yml Pal diag
"$bin" examples/palindrome.yml Pal gen -n 3
"$bin" examples/palindrome.yml Pal diag --tstr examples/templates.tstr
