#!/usr/bin/env bash
# Makes the MSI package brevix-VERSION.msi in the current folder from the Windows build's stage
# (brevix.exe, WebView2Loader.dll, backend\, licenses\), with wixl from packaging/windows/brevix.wxs,
# and signs it as scripts/sign-windows.sh does when a certificate is given. The version is the
# project version in CMakeLists.txt unless --version MAJOR.MINOR.PATCH names another.
#
#     scripts/package-msi.sh [--version X.Y.Z] STAGE_DIR
set -euo pipefail
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")

version=$(sed -n 's/^project(brevix VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
if [[ "${1:-}" == --version ]]; then
  version=${2:?--version needs a version}
  shift 2
fi
stage=${1:?usage: package-msi.sh [--version X.Y.Z] STAGE_DIR}
# Windows Installer compares the first three fields, the first two below 256.
[[ "$version" =~ ^([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\.([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\.[0-9]{1,5}$ ]] ||
  { echo "package-msi: '$version' is no MSI version (MAJOR.MINOR.PATCH, the first two below 256)" >&2; exit 1; }
for file in brevix.exe WebView2Loader.dll backend; do
  [[ -e "$stage/$file" ]] || { echo "package-msi: $stage has no $file" >&2; exit 1; }
done
# The shortcut's AppUserModelID is the program's own application identifier.
identifier=$(sed -n 's/.*application_identifier = "\([^"]*\)".*/\1/p' "$source_dir/config/builtin_config.cpp")
[[ -n "$identifier" ]] || { echo "package-msi: no application identifier in config/builtin_config.cpp" >&2; exit 1; }

output=$PWD/brevix-$version.msi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl reads sources relative to where it runs: the payload is laid out as installed.
mkdir "$work/payload"
cp -a "$stage/." "$work/payload/"
cp "$source_dir/packaging/windows/license.txt" "$work/payload/LICENSE.txt"
cp "$source_dir/icons/icon.ico" "$work/brevix.ico"
(cd "$work/payload" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) |
  wixl-heat --prefix "" --directory-ref INSTALLDIR --component-group Payload --var var.Payload --win64 \
    >"$work/payload.wxs"
# One product code per version, so that building a version again makes the same product.
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID("CA1CA286-B5E7-4D1C-9AF2-3FFAF9101DA3"), sys.argv[1])).upper())' "$version")
size_kib=$(du -sk --apparent-size "$work/payload" | cut -f1)
(cd "$work" && wixl --arch x64 -D Win64=yes -D Version="$version" -D ProductCode="$product_code" \
  -D SizeKiB="$size_kib" -D Payload=payload \
  -o brevix.msi "$source_dir/packaging/windows/brevix.wxs" payload.wxs)

# What wixl cannot say: the shortcut's AppUserModelID (System.AppUserModel.ID), and the
# package's registry values (its components' key paths) in the installation's own hive (HKMU:
# the user's per user, the machine's per machine).
{
  printf '%s\t%s\t%s\t%s\r\n' MsiShortcutProperty Shortcut_ PropertyKey PropVariantValue s72 s72 s255 s255
  printf '%s\t%s\r\n' MsiShortcutProperty MsiShortcutProperty
  printf '%s\t%s\t%s\t%s\r\n' AppUserModelID BrevixShortcut '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5' "$identifier"
} >"$work/MsiShortcutProperty.idt"
(cd "$work" && msibuild brevix.msi -i MsiShortcutProperty.idt \
  -q "UPDATE \`Registry\` SET \`Root\` = -1")

"$source_dir/scripts/sign-windows.sh" --name "brevix-$version.msi" "$work/brevix.msi"
mv -f "$work/brevix.msi" "$output"
echo "package-msi: $output"
