#!/usr/bin/env bash
# Builds the Debian package brevix_VERSION_amd64.deb in build-release/ (a Release build with
# the distribution's hardening flags, warnings as errors; VERSION is the project version in
# CMakeLists.txt), and the backend's package beside it when one is named, with the programs'
# debugging symbols apart in PACKAGE-dbgsym_VERSION_amd64.ddeb, and has lintian check them.
#
#     scripts/package-deb.sh --backend PATH     the backend executable, or folder holding it,
#                                               packed as brevix-backend
#     scripts/package-deb.sh --demo-backend     the demo backend instead, packed as
#                                               brevix-demo-backend, for trying the shell out
#     scripts/package-deb.sh                    the shell's package alone
#
# The package is the same bytes from build to build of the same sources: its time stamps are
# SOURCE_DATE_EPOCH, by default the time of the last commit. Prints the packages' paths, one a
# line, the shell's last.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

backend_options=(-DBREVIX_BACKEND_PATH= -DBREVIX_INSTALL_DEMO_BACKEND=OFF)
case "${1:-}" in
  --backend)
    [[ -n "${2:-}" && -e "$2" ]] || { echo "package-deb: --backend needs an existing PATH" >&2; exit 2; }
    backend_options=(-DBREVIX_BACKEND_PATH="$(realpath "$2")" -DBREVIX_INSTALL_DEMO_BACKEND=OFF) ;;
  --demo-backend) backend_options=(-DBREVIX_BACKEND_PATH= -DBREVIX_INSTALL_DEMO_BACKEND=ON) ;;
  "") ;;
  *) echo "usage: $0 [--backend PATH | --demo-backend]" >&2; exit 2 ;;
esac

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date -d '2026-12-14 12:00 UTC' +%s)
fi
export SOURCE_DATE_EPOCH

# Debian's flags: stack protector, fortified functions, relro and immediate binding, and
# build paths mapped away. CMake has no preprocessor-flags variable, so CPPFLAGS go with CXXFLAGS.
cxx_flags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
linker_flags="$(dpkg-buildflags --get LDFLAGS)"

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVIX_WERROR=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
  "${backend_options[@]}" >/dev/null
cmake --build "$build" -j2 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB >/dev/null)
package=$PWD/$build/brevix_${version}_amd64.deb
[[ -f "$package" ]] || { echo "package-deb: cpack made no $package" >&2; exit 1; }
backend_packages=()
for file in "$build"/brevix-backend_${version}_amd64.deb "$build"/brevix-demo-backend_${version}_amd64.deb; do
  [[ -f "$file" ]] && backend_packages+=("$PWD/$file")
done

# Errors fail the build; warnings, pedantic notes and information are shown for whoever
# looks. lintian's own status is 2 when it found errors, 1 when it could not check.
lintian_status=0
lintian --display-info --pedantic --tag-display-limit 0 "$package" "${backend_packages[@]}" \
  >"$build/lintian.txt" || lintian_status=$?
cat "$build/lintian.txt" >&2
if grep -q '^E: ' "$build/lintian.txt"; then
  echo "package-deb: lintian reports errors" >&2
  exit 1
fi
if ((lintian_status != 0)); then
  echo "package-deb: lintian failed (status $lintian_status)" >&2
  exit 1
fi
printf '%s\n' "${backend_packages[@]}" "$package"
