#!/usr/bin/env bash
# Builds the Debian package the documented ways and checks what lintian and the files say:
#   - scripts/package-deb.sh --backend PATH with an unstripped backend succeeds; the backend
#     ships stripped and its symbols go to the dbgsym package;
#   - scripts/package-deb.sh --demo-backend: no lintian errors or warnings, no hardening tags
#     (lintian with pedantic and information tags), the shell hardened (stack protector,
#     fortified build, relro, immediate binding), and packed again the same bytes.
#   - scripts/package-deb.sh alone makes the shell's package and no backend's.
#   - every shell package depends on a font with Traditional Chinese glyphs, besides its
#     libraries.
# Prints the demo backend's package, the shell's package beside it and the shell's package
# built without a backend, one a line.
#
#     deb_build.sh WORK_DIR
set -euo pipefail
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
build=$source_dir/build-release
cjk_fonts="fonts-noto-cjk | fonts-arphic-uming | fonts-arphic-ukai | fonts-wqy-microhei | fonts-wqy-zenhei"
check_font_dependency() {
  local depends
  depends=$(dpkg-deb -f "$1" Depends)
  [[ ", $depends, " == *", $cjk_fonts, "* ]] || fail "$(basename "$1") does not depend on a CJK font: $depends"
  [[ "$depends" == *libwebkit2gtk-4.1-0* ]] || fail "$(basename "$1") lost its library dependencies: $depends"
}

# A backend as a packager may bring it: built with debugging information, not stripped.
printf 'int main() { return 0; }\n' | g++ -g -O0 -x c++ -o "$work/velmar-backend" -
file "$work/velmar-backend" | grep -q 'not stripped' || { echo "deb-build: the test backend is stripped" >&2; exit 1; }
packages=$("$source_dir/scripts/package-deb.sh" --backend "$work/velmar-backend") ||
  { echo "deb-build: package-deb.sh --backend failed with an unstripped backend" >&2; exit 1; }
package=$(tail -n1 <<<"$packages")
version=$(dpkg-deb -f "$package" Version)
backend_package=$build/brevix-backend_${version}_amd64.deb
[[ "$(head -n1 <<<"$packages")" == "$backend_package" ]] || fail "package-deb.sh --backend made no brevix-backend package"
[[ "$(dpkg-deb -f "$package" Recommends)" == brevix-backend ]] || fail "the shell's package does not recommend brevix-backend"
dpkg-deb -f "$package" Depends | grep -q 'gstreamer1.0-pipewire' || fail "the shell's package does not depend on PipeWire's capture elements"
check_font_dependency "$package"
mkdir -p "$work/with-backend" "$work/symbols"
for file in "$package" "$backend_package"; do dpkg-deb -x "$file" "$work/with-backend"; done
for file in "$build"/*-dbgsym_"${version}"_amd64.ddeb; do dpkg-deb -x "$file" "$work/symbols"; done
for program in usr/lib/brevix/brevix usr/lib/brevix/backend/velmar-backend; do
  file "$work/with-backend/$program" | grep ', stripped' >/dev/null || fail "$program ships unstripped"
  build_id=$(readelf -n "$work/with-backend/$program" | sed -n 's/.*Build ID: //p')
  [[ -n "$build_id" && -s "$work/symbols/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ]] ||
    fail "$program's symbols are not in a dbgsym package"
done
dpkg-deb -c "$package" | grep -F ./usr/lib/brevix/backend && fail "the shell's package holds a backend"

# The shell alone, for the update from a package set with a backend to one without.
package=$("$source_dir/scripts/package-deb.sh" | tail -n1)
mkdir -p "$work/plain"
cp "$package" "$work/plain/"
check_font_dependency "$package"
[[ -z "$(ls "$build"/*backend*.deb 2>/dev/null)" ]] || fail "package-deb.sh without a backend made a backend package"

packages=$("$source_dir/scripts/package-deb.sh" --demo-backend)
package=$(tail -n1 <<<"$packages")
[[ "$(head -n1 <<<"$packages")" == "$build/brevix-demo-backend_${version}_amd64.deb" ]] ||
  fail "package-deb.sh --demo-backend made no brevix-demo-backend package"
check_font_dependency "$package"
lintian_report=$build/lintian.txt
grep -E '^(E|W): ' "$lintian_report" && fail "lintian reports errors or warnings"
grep -E 'hardening' "$lintian_report" && fail "lintian reports hardening tags"
mkdir -p "$work/demo"
dpkg-deb -x "$package" "$work/demo"
shell=$work/demo/usr/lib/brevix/brevix
# grep reads all (no -q): the producer would otherwise die of a closed pipe under pipefail.
readelf -d "$shell" | grep -E 'FLAGS.*\bNOW\b|BIND_NOW' >/dev/null || fail "the shell is not bound at start (-z now)"
readelf -l "$shell" | grep GNU_RELRO >/dev/null || fail "the shell has no relro segment"
nm -D "$shell" | grep __stack_chk_fail >/dev/null || fail "the shell has no stack protector"
grep -q -- '-D_FORTIFY_SOURCE=' "$build/compile_commands.json" || fail "the shell is not built with _FORTIFY_SOURCE"
grep -c '"command"' "$build/compile_commands.json" >"$work/compiles"
[[ $(grep -c -- '-D_FORTIFY_SOURCE=' "$build/compile_commands.json") == "$(cat "$work/compiles")" ]] ||
  fail "some files are built without _FORTIFY_SOURCE"

# Where to turn for support (the project has no web site): the maintainer's address, in the
# control data, the manual page and the metainfo.
support=brevix@halvern.com
[[ "$(dpkg-deb -f "$package" Maintainer)" == *"<$support>"* ]] || fail "the package's maintainer field has no $support"
zcat "$work/demo/usr/share/man/man1/brevix.1.gz" | grep -F "$support" >/dev/null || fail "the manual page names no $support"
grep -F "$support" "$work/demo/usr/share/metainfo/com.halvern.brevix.metainfo.xml" >/dev/null ||
  fail "the metainfo names no $support"

# The same sources and SOURCE_DATE_EPOCH give the same bytes (packed again, not rebuilt).
mkdir -p "$work/first"
cp $packages "$work/first/"
"$source_dir/scripts/package-deb.sh" --demo-backend >/dev/null 2>&1
for file in $packages; do
  cmp "$work/first/$(basename "$file")" "$file" || fail "$(basename "$file") differs when packed again"
done

if ((failures)); then
  echo "deb-build: $failures problems" >&2
  exit 1
fi
echo "deb-build: stripped with symbols apart, lintian clean of hardening tags, hardened, reproducible" >&2
printf '%s\n' $packages "$work/plain/$(basename "$package")"
