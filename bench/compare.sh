#!/usr/bin/env bash
# Measures kessnar-cli (native release build) against free, ps and a python +
# psutil script doing the same job: one-shot query, background service, and
# the per-process cost of the process scan. Builds the release preset first
# unless KESSNAR_CLI names a binary. ROUNDS, SERVICE_SECONDS and
# EXTRA_PROCESSES shorten or lengthen it (see compare.py).
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's interpreter, which has python3-psutil (a pyenv python may not).
python=${PYTHON:-/usr/bin/python3}
if ! "$python" -c 'import psutil' 2>/dev/null; then
  scripts/setup
fi
cli=${KESSNAR_CLI:-}
if [ -z "$cli" ]; then
  [ -f build/release/CMakeCache.txt ] || cmake --preset release -DKESSNAR_TESTS=OFF >/dev/null
  cmake --build --preset release --target kessnar-cli
  cli=build/release/kessnar-cli
fi
exec "$python" bench/compare.py "$cli"
