#!/usr/bin/env bash
# Installs a build into a throwaway prefix and checks the layout, the link that starts the
# shell, and the desktop files with the freedesktop tools.
#
#     check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null

[[ -x "$prefix/lib/brevix/brevix" && ! -L "$prefix/lib/brevix/brevix" ]] || fail "no lib/brevix/brevix program"
link=$(readlink "$prefix/bin/brevix" || true)
[[ "$link" == ../lib/brevix/brevix ]] || fail "bin/brevix links to '$link', not ../lib/brevix/brevix"
[[ "$(readlink -f "$prefix/bin/brevix")" == "$prefix/lib/brevix/brevix" ]] || fail "bin/brevix does not lead to the shell"

# This build names no backend, so none is installed.
[[ ! -e "$prefix/lib/brevix/backend" ]] || fail "a backend was installed without being asked for"

desktop=$prefix/share/applications/com.halvern.brevix.desktop
metainfo=$prefix/share/metainfo/com.halvern.brevix.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate: $metainfo"
for key in Name Comment Exec Icon Categories StartupWMClass StartupNotify; do
  grep -q "^$key=" "$desktop" || fail "desktop entry has no $key"
done
grep -qx 'StartupWMClass=com.halvern.brevix' "$desktop" || fail "StartupWMClass is not the identifier"
grep -qx 'Icon=com.halvern.brevix' "$desktop" || fail "Icon is not the identifier"

for side in 16 32 48 64 128 256; do
  [[ -s "$prefix/share/icons/hicolor/${side}x${side}/apps/com.halvern.brevix.png" ]] || fail "no ${side}px icon"
done
[[ -s "$prefix/share/icons/hicolor/scalable/apps/com.halvern.brevix.svg" ]] || fail "no scalable icon"
[[ -s "$prefix/share/doc/brevix/copyright" ]] || fail "no copyright file"
gzip -t "$prefix/share/doc/brevix/changelog.gz" || fail "changelog.gz is not gzip"

if ((failures)); then
  echo "install: $failures problems" >&2
  exit 1
fi
echo "install: ok"
