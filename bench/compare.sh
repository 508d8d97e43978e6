#!/usr/bin/env bash
# Measures kessnar-cli (native release build) against free, ps and a python +
# psutil script doing the same job: one-shot query, background service, and
# the per-process cost of the process scan; then the service reading two fake
# GPUs through the fake NVML and through the fake nvidia-smi. Builds the
# release preset first unless KESSNAR_CLI names a binary, and the fakes
# unsanitised in build/bench-fakes (a sanitised library cannot load into the
# release program). ROUNDS, SERVICE_SECONDS and EXTRA_PROCESSES shorten or
# lengthen it (see compare.py).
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
fakes=build/bench-fakes
[ -f $fakes/CMakeCache.txt ] || cmake -S . -B $fakes -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build $fakes --target fake_tool fake_nvml >/dev/null
export FAKE_NVML=$PWD/$fakes/fake-nvml/full FAKE_TOOLS=$PWD/$fakes/fake-tools
exec "$python" bench/compare.py "$cli"
