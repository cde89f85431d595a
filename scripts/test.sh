#!/usr/bin/env bash
# Builds Brevix in build/ and runs every test, the end-to-end ones included. The end-to-end
# tests start displays of their own, so they need no desktop (DISPLAY may be unset).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
cmake -S . -B build -DBREVIX_WERROR=ON
cmake --build build -j2
exec ctest --test-dir build --output-on-failure -j2
