# Shared helpers of the install tests. Each test exits 0 on success, 1 on
# failure and 77 (registered as the skip code) when a tool it needs is absent.
set -euo pipefail

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "SKIP: $*"
    exit 77
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# A scratch folder removed when the test ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lexmill-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Every option the program accepts, one per line, read from its usage text.
options_of() {
    "$1" --help 2>/dev/null | grep -E '^   -' | grep -oE -- '--?[A-Za-z0-9_]*' | sort -u
}

# The version text of --version (the value after "version: ").
version_of() {
    "$1" --version 2>/dev/null | sed -n 's/.*  version: //p'
}
