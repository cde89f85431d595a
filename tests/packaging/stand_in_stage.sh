#!/usr/bin/env bash
# Makes a stand-in for the Windows build's stage in STAGE_DIR, for the Windows package tests
# while no Windows build is at hand: do-nothing programs and a library under the stage's names,
# made with mingw-w64, and stand-in licences. They check the packages, not the Windows build.
#
#     stand_in_stage.sh STAGE_DIR
set -euo pipefail
stand_in=$(realpath "$(dirname "${BASH_SOURCE[0]}")")/windows-stand-in
stage=$1
rm -rf "$stage"
mkdir -p "$stage/backend" "$stage/licenses"
compiler=x86_64-w64-mingw32-g++-posix
"$compiler" -O2 -static -o "$stage/brevix.exe" "$stand_in/stand_in_program.cpp"
"$compiler" -O2 -static -o "$stage/backend/velmar-backend.exe" "$stand_in/stand_in_program.cpp"
"$compiler" -O2 -static -shared -o "$stage/WebView2Loader.dll" "$stand_in/stand_in_library.cpp"
for licence in brotli winpthreads WebView2Loader; do echo "stand-in $licence licence" >"$stage/licenses/$licence.txt"; done
