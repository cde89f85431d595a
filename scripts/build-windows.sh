#!/usr/bin/env bash
# Cross-builds the Windows program in build-windows/ and lays out an installation in
# build-windows/stage/: brevix.exe, WebView2Loader.dll and backend/, whose programs are signed
# when a certificate is given (scripts/sign-windows.sh). Extra arguments go to the configure
# step (for example -DBUILD_TESTING=OFF).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@"
cmake --build build-windows -j2
scripts/sign-windows.sh --stage build-windows/stage
