#!/usr/bin/env bash
# Builds the Windows installer with NSIS (with the README's command) and installs, downgrades
# and uninstalls it silently under Wine, in a Wine prefix of its own inside the build folder,
# and drives its windows on a virtual display with and without a (faked) WebView2 runtime.
# The README's command, without a certificate, signs nothing and says so; the later version's
# installer is signed with a throwaway certificate, and it and the uninstaller it writes verify.
#
#     windows_installer.sh BUILD_DIR [STAGE_DIR]
#
# STAGE_DIR is the Windows build's stage (brevix.exe, WebView2Loader.dll, backend\). Without
# one the test builds a stand-in stage: do-nothing programs and a library under the same
# names, made with mingw-w64, which check the installer but not the Windows build.
set -euo pipefail
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
build=$(realpath -m "$1")
mkdir -p "$build"
# Absolute (use_stage): makensis reads the stage from the folder of the .nsi script, not from here.
source "$source_dir/tests/packaging/windows_common.sh"
use_stage windows-installer "$build" "${2:-}"
for file in brevix.exe WebView2Loader.dll; do
  [[ -f "$stage/$file" ]] || { echo "windows-installer: $stage has no $file" >&2; exit 1; }
done

version=$(sed -n 's/^project(brevix VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n "$version" ]] || { echo "windows-installer: no project version in CMakeLists.txt" >&2; exit 1; }

# The README's command, as written, from a folder laid out as the repository with the stage
# where the Windows build puts it: the installer takes the project version without being told.
documented=$(sed -n 's/^    \(makensis .*packaging\/windows\/brevix\.nsi\).*/\1/p' "$source_dir/README.md")
[[ -n "$documented" ]] || { echo "windows-installer: no makensis command in README.md" >&2; exit 1; }
tree=$build/documented-tree
rm -rf "$tree"
mkdir -p "$tree/build-windows"
ln -s "$source_dir/packaging" "$source_dir/icons" "$source_dir/CMakeLists.txt" "$tree/"
ln -s "$stage" "$tree/build-windows/stage"
said=$(cd "$tree" && bash -c "$documented -V2") || { echo "windows-installer: the README's makensis command fails: $said" >&2; exit 1; }
installer=$tree/brevix-$version-setup.exe
[[ -f "$installer" ]] || { echo "windows-installer: the README's command made no brevix-$version-setup.exe" >&2; exit 1; }
# The same installer for a later version, named on the command line, to update to and back,
# signed with a throwaway certificate.
source "$source_dir/tests/packaging/test_certificate.sh"
make_test_certificate "$build/certificate"
later_version=98.7.6
later_installer=$build/brevix-$later_version-setup.exe
BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_PASSWORD=$test_sign_password \
  makensis -V2 -DSTAGE_DIR="$stage" -DPRODUCT_VERSION=$later_version -DOUT_FILE="$later_installer" \
  "$source_dir/packaging/windows/brevix.nsi" >/dev/null

# The installer's own icon is icons/icon.ico: the same six images (NSIS orders them its way).
installer_icons=$(wrestool -l --type=3 "$installer" | sed -n 's/.*size=\([0-9]*\)\].*/\1/p' | sort -n | xargs)
ico_icons=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack("<H", data[4:6])[0]
print(*sorted(struct.unpack("<I", data[14 + 16 * i:18 + 16 * i])[0] for i in range(count)))
' "$source_dir/icons/icon.ico")
[[ "$installer_icons" == "$ico_icons" ]] || {
  echo "windows-installer: the installer's icon images ($installer_icons) are not icon.ico's ($ico_icons)" >&2
  exit 1
}

start_wine_prefix "$build/wine-prefix"

user_dir=$WINEPREFIX/drive_c/users/$(id -un)
installed=$user_dir/AppData/Local/Programs/Brevix
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brevix.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.halvern.brevix'
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

signing_said=$(grep '^sign-windows:' <<<"$said" || true)
[[ $(grep -c . <<<"$signing_said") == 1 && "$signing_said" == *"no certificate given"*"brevix-$version-setup.exe" ]] ||
  fail "without a certificate the installer's build does not say in one line that it is not signed: $said"
if osslsigncode extract-signature -in "$installer" -out "$build/signature" >/dev/null 2>&1; then
  fail "without a certificate the installer is signed"
fi
verifies_against "$build/certificate" "$later_installer" || fail "the signed installer does not verify"

# The ProductVersion string of a program's version record.
installer_version() {
  wrestool -x --raw --type=16 "$1" | strings -el | grep -A1 -x ProductVersion | tail -n1
}
[[ "$(installer_version "$installer")" == "$version" ]] || fail "the installer's version record is not $version"
[[ "$(installer_version "$later_installer")" == "$later_version" ]] || fail "-DPRODUCT_VERSION=$later_version does not reach the installer's version record"
registered_version() {
  timeout 60 wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $NF}'
}
run_installer() {
  local status=0
  timeout 120 wine "$@" || status=$?
  timeout 120 wineserver -w
  return "$status"
}

# Installed over a later version, the installer refuses and leaves it alone unless asked.
run_installer "$later_installer" /S || fail "the $later_version installer failed"
[[ "$(registered_version)" == "$later_version" ]] || fail "the $later_version installer registered '$(registered_version)'"
verifies_against "$build/certificate" "$installed/uninstall.exe" ||
  fail "the uninstaller that the signed installer wrote does not verify"
if run_installer "$installer" /S; then
  fail "installing $version over $later_version was not refused"
fi
[[ "$(registered_version)" == "$later_version" ]] || fail "a refused downgrade changed the installation"
run_installer "$installer" /S /ALLOWDOWNGRADE || fail "the installer failed with /ALLOWDOWNGRADE"
for file in brevix.exe WebView2Loader.dll uninstall.exe; do
  cmp -s "$installed/$file" "$stage/$file" || [[ $file == uninstall.exe && -s "$installed/$file" ]] ||
    fail "$file not installed as staged"
done
diff -r "$stage/backend" "$installed/backend" >/dev/null || fail "the backend folder differs from the stage"
cmp -s "$installed/LICENSE.txt" "$source_dir/packaging/windows/license.txt" || fail "LICENSE.txt not installed"
for licence in brotli winpthreads WebView2Loader; do
  if [[ -f "$stage/licenses/$licence.txt" ]]; then
    cmp -s "$stage/licenses/$licence.txt" "$installed/licenses/$licence.txt" || fail "licenses/$licence.txt not installed as staged"
  else
    fail "the stage has no licenses/$licence.txt"
  fi
done
[[ -s "$shortcut" ]] || fail "no Start-menu shortcut"
installed_version=$(registered_version)
[[ "$installed_version" == "$version" ]] || fail "uninstall entry has version '$installed_version', not $version"
entry=$(timeout 60 wine reg query "$key" 2>/dev/null | tr -d '\r')
grep -q 'HelpLink.*mailto:brevix@halvern.com' <<<"$entry" || fail "uninstall entry has no support address"
size=$(awk '/EstimatedSize/ {print $NF}' <<<"$entry")
installed_kib=$(du -sk --apparent-size "$installed" | cut -f1)
((size > 0 && size <= installed_kib + 64 && size >= installed_kib / 2)) ||
  fail "uninstall entry's EstimatedSize '$size' is not the installation's size (${installed_kib} KiB)"

# The installer's own windows, in Traditional Chinese, driven as a user would on a virtual
# display: without a runtime it says so in that language, offers the download page and leaves
# "Run" unticked; with one (its registration faked) it says nothing and leaves "Run" ticked.
driver=$build/installer_driver.exe
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -o "$driver" \
  "$source_dir/tests/packaging/windows-installer-driver/installer_driver.cpp"
source "$source_dir/scripts/virtual-display.sh"
mkdir -p "$build/display"
start_virtual_display "$build/display" || exit 1
display_pid=$virtual_display_pid
end_wine_and_display() {
  end_wine
  kill "$display_pid" 2>/dev/null || true
  wait "$display_pid" 2>/dev/null || true
}
trap end_wine_and_display EXIT
runtime_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
in_chinese() { LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8 timeout 300 "$@"; }
# Runs the installer with its windows, and the driver's COMMANDS against them in turn; the
# drivers' output goes to standard output.
drive_installer() {
  in_chinese wine "$installer" >/dev/null 2>&1 &
  local installer_pid=$! command status=0
  for command in "$@"; do
    in_chinese wine "$driver" "$command" 2>/dev/null | tr -d '\r' || status=1
  done
  wait "$installer_pid" || status=1
  timeout 120 wineserver -w
  return "$status"
}

without_runtime=$(drive_installer message-box finish-page) || fail "the installer without a runtime could not be driven to its end: $without_runtime"
grep -F '需要 Microsoft Edge WebView2 Runtime' <<<"$without_runtime" >/dev/null ||
  fail "the missing-runtime notice is not in Traditional Chinese: $without_runtime"
grep -F 'https://developer.microsoft.com/microsoft-edge/webview2/' <<<"$without_runtime" >/dev/null ||
  fail "the missing-runtime notice does not name the download page"
[[ "$(tail -n1 <<<"$without_runtime")" == run-unchecked ]] || fail "without a runtime, Run is ticked on the finish page"

timeout 60 wine reg add "$runtime_key" /v pv /d 131.0.2903.40 /f >/dev/null 2>&1
with_runtime=$(drive_installer finish-page) || fail "the installer with a runtime could not be driven to its end (a notice in the way?): $with_runtime"
[[ "$(tail -n1 <<<"$with_runtime")" == run-checked ]] || fail "with a runtime, Run is not ticked on the finish page"
timeout 60 wine reg delete "$runtime_key" /f >/dev/null 2>&1

# The uninstaller copies itself away and returns at once; wineserver -w waits for the copy.
timeout 120 wine "$installed/uninstall.exe" /S
timeout 120 wineserver -w
[[ ! -e "$installed" ]] || fail "the installation folder is still there: $(ls -A "$installed")"
[[ ! -e "$shortcut" ]] || fail "the Start-menu shortcut is still there"
if timeout 60 wine reg query "$key" >/dev/null 2>&1; then
  fail "the uninstall entry is still in the registry"
fi

if ((failures)); then
  echo "windows-installer: $failures problems" >&2
  exit 1
fi
echo "windows-installer: $installer installed and uninstalled silently under Wine"
