#!/usr/bin/env bash
# The version is written once, in CMakeLists.txt's project(): a copy of the sources with
# another version there is configured, and that version must reach every file that names
# one (Debian changelog, manual page, metainfo, the Debian package's control data, brevix.exe's
# version record, the Windows installer, the MSI package), and the built-in configuration's test must compare
# the program's own version with it. No program is compiled.
#
#     version_source.sh WORK_DIR
set -euo pipefail
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work/source"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && xargs -0 tar -cf - --no-recursion 2>/dev/null) | tar -xf - -C "$work/source"
version=98.7.6
sed -i "s/^project(brevix VERSION [^ ]*/project(brevix VERSION $version/" "$work/source/CMakeLists.txt"
grep -q "^project(brevix VERSION $version " "$work/source/CMakeLists.txt" || { echo "version-source: could not change the version" >&2; exit 1; }

build=$work/build
cmake -S "$work/source" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target brevix-compressed-docs >/dev/null

grep -q "^brevix ($version) " "$build/versioned/changelog" || fail "the changelog's newest entry is not $version"
zcat "$build/changelog.gz" | head -n1 | grep -q "($version)" || fail "the shipped changelog is not $version's"
zcat "$build/brevix.1.gz" | grep -q "^\.TH BREVIX 1 .*\"Brevix $version\"" || fail "the manual page does not name $version"
grep -q "<release version=\"$version\"" "$build/versioned/com.halvern.brevix.metainfo.xml" || fail "the metainfo's newest release is not $version"
grep -q "set(CPACK_PACKAGE_VERSION \"$version\")" "$build/CPackConfig.cmake" || fail "the Debian package's version is not $version"
grep -q "BREVIX_PROJECT_VERSION=.*$version" "$build/compile_commands.json" ||
  fail "the built-in configuration's test is not told the project version $version"

# brevix.exe's resource script with the version header that this configuration wrote.
mkdir -p "$work/rc"
echo "// no icon" >"$work/rc/brevix_icon.rc"
x86_64-w64-mingw32-windres -I "$work/source/resources" -I "$build/src/resources" -I "$work/rc" \
  -O res -o "$work/brevix.res" "$work/source/resources/brevix.rc"
[[ "$(strings -el "$work/brevix.res" | grep -A1 -x ProductVersion | tail -n1)" == "$version" ]] ||
  fail "brevix.exe's version record is not $version"
python3 - "$work/brevix.res" "$version" <<'PYTHON' || fail "brevix.exe's fixed version is not $version.0"
import struct, sys
data = open(sys.argv[1], "rb").read()
fixed = data.index(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack("<II", data[fixed + 8:fixed + 16])
major, minor, patch = map(int, sys.argv[2].split("."))
sys.exit(0 if (ms, ls) == (major << 16 | minor, patch << 16) else 1)
PYTHON

# The installer, from the copy's script, with no version on makensis's command line.
stage=$work/stage
mkdir -p "$stage/backend"
touch "$stage/brevix.exe" "$stage/WebView2Loader.dll" "$stage/backend/velmar-backend.exe"
(cd "$work/source" && makensis -V1 -NOCD -DSTAGE_DIR="$stage" packaging/windows/brevix.nsi)
installer=$work/source/brevix-$version-setup.exe
if [[ -f "$installer" ]]; then
  [[ "$(wrestool -x --raw --type=16 "$installer" | strings -el | grep -A1 -x ProductVersion | tail -n1)" == "$version" ]] ||
    fail "the installer's version record is not $version"
else
  fail "makensis made no brevix-$version-setup.exe"
fi
# The MSI package, with no version on the command line.
(cd "$work" && source/scripts/package-msi.sh "$stage" >/dev/null)
if [[ -f "$work/brevix-$version.msi" ]]; then
  [[ "$(msiinfo export "$work/brevix-$version.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')" == "$version" ]] ||
    fail "the MSI package's ProductVersion is not $version"
else
  fail "package-msi.sh made no brevix-$version.msi"
fi

if ((failures)); then
  echo "version-source: $failures problems" >&2
  exit 1
fi
rm -rf "$work"
echo "version-source: the project version $version reached every versioned file"
