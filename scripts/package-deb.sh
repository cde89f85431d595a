#!/usr/bin/env bash
# Builds the Debian package brevix_1.0.0_amd64.deb in build-release/ (a Release build,
# warnings as errors) and has lintian check it.
#
#     scripts/package-deb.sh --backend PATH     the backend executable, or folder holding it,
#                                               to ship beside the shell
#     scripts/package-deb.sh --demo-backend     ship the demo backend instead, for trying
#                                               the package out (the package test does)
#     scripts/package-deb.sh                    no backend in the package
#
# Prints the package's path as the last line.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

backend_options=(-DBREVIX_BACKEND_PATH= -DBREVIX_INSTALL_DEMO_BACKEND=OFF)
case "${1:-}" in
  --backend) backend_options=(-DBREVIX_BACKEND_PATH="$(realpath "$2")" -DBREVIX_INSTALL_DEMO_BACKEND=OFF) ;;
  --demo-backend) backend_options=(-DBREVIX_BACKEND_PATH= -DBREVIX_INSTALL_DEMO_BACKEND=ON) ;;
  "") ;;
  *) echo "usage: $0 [--backend PATH | --demo-backend]" >&2; exit 2 ;;
esac

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVIX_WERROR=ON -DBUILD_TESTING=OFF \
  "${backend_options[@]}" >/dev/null
cmake --build "$build" -j2 >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
package=$PWD/$build/brevix_1.0.0_amd64.deb
[[ -f "$package" ]] || { echo "package-deb: cpack made no $package" >&2; exit 1; }

# Errors fail the build; warnings and notes are shown for whoever looks.
lintian --tag-display-limit 0 "$package" | tee "$build/lintian.txt" >&2
if grep -q '^E: ' "$build/lintian.txt"; then
  echo "package-deb: lintian reports errors" >&2
  exit 1
fi
echo "$package"
