#!/usr/bin/env bash
# Builds Brevix in build/ and runs every test, the end-to-end ones included. The end-to-end
# tests start displays of their own, so they need no desktop (DISPLAY may be unset). Then the
# same for the Windows program in build-windows/, its tests run under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
cmake -S . -B build -DBREVIX_WERROR=ON
cmake --build build -j2
status=0
ctest --test-dir build --output-on-failure -j2 || status=$?

# One short run of the benchmark, so that it keeps working; its figures decide nothing here.
started=$SECONDS
scripts/bench.sh --no-build --quick || status=$?
echo "test: the benchmark's quick mode took $((SECONDS - started)) s"

# The Windows program, cross-built, with its tests under Wine.
started=$SECONDS
scripts/test-windows.sh || status=$?
echo "test: the Windows build and its tests took $((SECONDS - started)) s"
exit "$status"
