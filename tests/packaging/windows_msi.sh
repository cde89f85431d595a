#!/usr/bin/env bash
# Builds the MSI package with scripts/package-msi.sh as README says, checks its tables with
# msitools, and installs, upgrades, refuses a downgrade and removes it silently with msiexec
# under Wine, in a Wine prefix of its own inside the build folder; per machine too.
#
#     windows_msi.sh BUILD_DIR [STAGE_DIR]
#
# Without STAGE_DIR the test packs a stand-in stage (tests/packaging/stand_in_stage.sh).
set -euo pipefail
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
build=$(realpath -m "$1")
mkdir -p "$build"
source "$source_dir/tests/packaging/windows_common.sh"
use_stage windows-msi "$build" "${2:-}"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
version=$(sed -n 's/^project(brevix VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
identifier=$(sed -n 's/.*application_identifier = "\([^"]*\)".*/\1/p' "$source_dir/config/builtin_config.cpp")

# The older package's stage holds a file that the newer one lacks: an upgrade must remove it.
old_stage=$build/old-stage
rm -rf "$old_stage" "$build/packages"
cp -a "$stage" "$old_stage"
echo "left by the older version" >"$old_stage/backend/older-only.txt"
mkdir -p "$build/packages"
# The project version, made as README says, unsigned; a later version signed.
said=$(cd "$build/packages" && "$source_dir/scripts/package-msi.sh" "$old_stage")
msi=$build/packages/brevix-$version.msi
[[ -f "$msi" ]] || { echo "windows-msi: package-msi.sh made no brevix-$version.msi: $said" >&2; exit 1; }
[[ "$said" == *"no certificate given"* ]] || fail "without a certificate package-msi.sh does not say that the package is not signed"
source "$source_dir/tests/packaging/test_certificate.sh"
make_test_certificate "$build/certificate"
later_version=98.7.6
(cd "$build/packages" && BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_PASSWORD=$test_sign_password \
  "$source_dir/scripts/package-msi.sh" --version $later_version "$stage" >/dev/null)
later_msi=$build/packages/brevix-$later_version.msi
verifies_against "$build/certificate" "$later_msi" || fail "the signed MSI does not verify"
if "$source_dir/scripts/package-msi.sh" --version 256.0.0 "$stage" >/dev/null 2>&1; then
  fail "package-msi.sh took a version that Windows Installer cannot compare"
fi

# Tables: the package's properties, upgrade rules, shortcut and files, as msitools read them.
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name {print $2}'; }
[[ "$(property "$msi" ProductVersion)" == "$version" ]] || fail "ProductVersion is not $version"
[[ "$(property "$later_msi" ProductVersion)" == "$later_version" ]] || fail "--version does not reach ProductVersion"
upgrade_code=$(property "$msi" UpgradeCode)
[[ "$upgrade_code" == "{CA1CA286-B5E7-4D1C-9AF2-3FFAF9101DA3}" && "$(property "$later_msi" UpgradeCode)" == "$upgrade_code" ]] ||
  fail "the upgrade code is not the fixed one: $upgrade_code"
product_code=$(property "$msi" ProductCode)
later_product_code=$(property "$later_msi" ProductCode)
[[ "$product_code" != "$later_product_code" ]] || fail "two versions share the product code $product_code"
for name in Manufacturer:halvern ARPHELPLINK:mailto:brevix@halvern.com ARPPRODUCTICON:brevix.ico ARPNOMODIFY:1; do
  [[ "$(property "$msi" "${name%%:*}")" == "${name#*:}" ]] || fail "property ${name%%:*} is not ${name#*:}"
done
[[ -z "$(property "$msi" ALLUSERS)" ]] || fail "ALLUSERS is set: the package is not per user by default"
# Word count 10: compressed, and no elevation needed (installable by a user).
[[ "$(msiinfo suminfo "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')" == 10 ]] || fail "the summary's word count is not 10"
upgrades=$(msiinfo export "$msi" Upgrade | tr -d '\r' | tail -n +4 | cut -f2-7 | sort)
[[ "$upgrades" == $'\t'"$version"$'\t\t1\t\tWIX_UPGRADE_DETECTED'$'\n'"$version"$'\t\t\t2\t\tWIX_DOWNGRADE_DETECTED' ]] ||
  fail "the Upgrade table does not replace older versions and detect newer ones: $upgrades"
grep -q '^NOT WIX_DOWNGRADE_DETECTED' <(msiinfo export "$msi" LaunchCondition) || fail "no launch condition refuses a downgrade"
grep -qF "$(printf 'BrevixShortcut\t{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5\t%s' "$identifier")" \
  <(msiinfo export "$msi" MsiShortcutProperty | tr -d '\r') || fail "the shortcut has no AppUserModelID $identifier"
[[ "$(msiinfo export "$msi" Registry | tr -d '\r' | tail -n +4 | cut -f2 | sort -u)" == -1 ]] ||
  fail "the package's registry values are not in the installation's own hive"
# Every table dumps, and the files extracted from the package are the stage's and the licence.
rm -rf "$build/dump" "$build/extracted"
mkdir -p "$build/dump"
# msidump writes the package's icons into the folder it runs in.
(cd "$build/dump" && msidump -t -d "$build/dump" "$msi" >/dev/null) || fail "msidump cannot read the package"
[[ -s "$build/dump/File.idt" && -s "$build/dump/Shortcut.idt" ]] || fail "msidump gave no File or Shortcut table"
expected=$build/expected
rm -rf "$expected"
cp -a "$old_stage" "$expected"
cp "$source_dir/packaging/windows/license.txt" "$expected/LICENSE.txt"
mkdir -p "$build/extracted"
msiextract -C "$build/extracted" "$msi" >/dev/null
extracted_root=$(find "$build/extracted" -name brevix.exe -printf '%h\n' -quit)
diff -r "$expected" "${extracted_root:-$build/extracted}" >/dev/null || fail "the package's files are not the stage's and LICENSE.txt"

start_wine_prefix "$build/wine-prefix"

msiexec() {
  local status=0
  timeout 120 wine msiexec "$@" >/dev/null 2>&1 || status=$?
  timeout 120 wineserver -w
  return "$status"
}
user_dir=$WINEPREFIX/drive_c/users/$(id -un)
installed=$user_dir/AppData/Local/Programs/Brevix
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brevix.lnk"
# Windows Installer writes the uninstall entry under the product code: in the user's hive per
# user on Windows, in the machine's under Wine.
uninstall_entry() {
  local hive
  for hive in HKCU HKLM; do
    timeout 60 wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" 2>/dev/null | tr -d '\r' && return 0
  done
  return 1
}
entry_value() { awk -v name="$1" '$1 == name {sub(/^ *[^ ]+ +REG_[A-Z_]+ +/, ""); print}'; }

# A user's installation by the setup program (its uninstall entry, faked) keeps the package out
# of the same folder.
setup_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.halvern.brevix'
timeout 60 wine reg add "$setup_key" /v InstallLocation /d 'C:\users\brevix\AppData\Local\Programs\Brevix' /f >/dev/null 2>&1
if msiexec /i "$msi" /qn; then
  fail "the package was installed over the setup program's installation"
fi
[[ ! -e "$installed" ]] || fail "the refused package installed files"
timeout 60 wine reg delete "$setup_key" /f >/dev/null 2>&1

# An older version is refused and changes nothing. (Under Wine a version installed by an
# upgrade is no longer found by its upgrade code, so the later version is installed anew here.)
msiexec /i "$later_msi" /qn || fail "msiexec /i brevix-$later_version.msi failed"
if msiexec /i "$msi" /qn; then
  fail "installing $version over $later_version was not refused"
fi
uninstall_entry "$later_product_code" >/dev/null || fail "the refused downgrade removed the later version"
uninstall_entry "$product_code" >/dev/null && fail "the refused downgrade registered the older version"
[[ -f "$installed/brevix.exe" ]] || fail "the refused downgrade removed the program"
msiexec /x "$later_msi" /qn || fail "msiexec /x brevix-$later_version.msi failed"

msiexec /i "$msi" /qn || fail "msiexec /i brevix-$version.msi failed"
diff -r "$expected" "$installed" >/dev/null || fail "the installation is not the stage and LICENSE.txt"
[[ -s "$shortcut" ]] && grep -aq 'brevix\.exe' "$shortcut" || fail "no Start-menu shortcut to brevix.exe"
entry=$(uninstall_entry "$product_code") || fail "no uninstall entry for $product_code"
for field in DisplayName:Brevix DisplayVersion:$version Publisher:halvern HelpLink:mailto:brevix@halvern.com \
  'InstallLocation:C:\users\'"$(id -un)"'\AppData\Local\Programs\Brevix\' NoModify:0x1; do
  [[ "$(entry_value "${field%%:*}" <<<"$entry")" == "${field#*:}" ]] ||
    fail "the uninstall entry's ${field%%:*} is '$(entry_value "${field%%:*}" <<<"$entry")', not '${field#*:}'"
done
size=$(entry_value Size <<<"$entry")
installed_kib=$(du -sk --apparent-size "$installed" | cut -f1)
[[ "$size" =~ ^[0-9]+$ ]] && ((size > 0 && size <= installed_kib + 64 && size >= installed_kib / 2)) ||
  fail "the uninstall entry's size '$size' is not the installation's (${installed_kib} KiB)"

# A later version replaces it in place: one entry, the later one, and none of the older files.
msiexec /i "$later_msi" /qn || fail "msiexec /i brevix-$later_version.msi (the upgrade) failed"
uninstall_entry "$product_code" >/dev/null && fail "the upgrade left the older version's uninstall entry"
later_entry=$(uninstall_entry "$later_product_code") || fail "no uninstall entry for the upgrade"
[[ "$(entry_value DisplayVersion <<<"$later_entry")" == "$later_version" ]] || fail "the upgrade's entry is not version $later_version"
[[ ! -e "$installed/backend/older-only.txt" ]] || fail "the upgrade left a file of the older version"
diff -r "$stage" "$installed" -x LICENSE.txt >/dev/null || fail "after the upgrade the installation is not the later stage"

# Removing leaves nothing: files, folder, shortcut, entry, the shortcut's registry value.
msiexec /x "$later_msi" /qn || fail "msiexec /x failed"
[[ ! -e "$installed" ]] || fail "the installation folder is still there: $(ls -A "$installed")"
[[ ! -e "$shortcut" ]] || fail "the Start-menu shortcut is still there"
uninstall_entry "$later_product_code" >/dev/null && fail "the uninstall entry is still there"
timeout 60 wine reg query 'HKCU\Software\halvern\Brevix' >/dev/null 2>&1 && fail "the shortcut's registry value is still there"

# Per machine, as administrators deploy it: the machine's programs folder and Start menu.
machine_installed="$WINEPREFIX/drive_c/Program Files/Brevix"
machine_shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brevix.lnk"
msiexec /i "$later_msi" ALLUSERS=1 /qn || fail "msiexec /i ALLUSERS=1 failed"
diff -r "$stage" "$machine_installed" -x LICENSE.txt >/dev/null || fail "ALLUSERS=1 did not install into the machine's programs folder"
# Wine's Windows Installer keeps the Start-menu folder of the user whatever ALLUSERS says.
[[ -s "$machine_shortcut" || -s "$shortcut" ]] || fail "ALLUSERS=1 made no Start-menu shortcut"
[[ ! -e "$installed" ]] || fail "ALLUSERS=1 installed into the user's folder"
msiexec /x "$later_msi" ALLUSERS=1 /qn || fail "msiexec /x of the per-machine installation failed"
[[ ! -e "$machine_installed" && ! -e "$machine_shortcut" && ! -e "$shortcut" ]] ||
  fail "the per-machine installation is still there"

if ((failures)); then
  echo "windows-msi: $failures problems" >&2
  exit 1
fi
echo "windows-msi: $(basename "$msi") ($(du -k "$msi" | cut -f1) KiB) checked, installed, upgraded and removed under Wine"
