#!/usr/bin/env bash
# Builds the Windows program and its tests in build-windows/ and runs them under Wine: the
# platform layer and window tests, the executable's resources and imports, the program itself
# on a machine without a WebView2 runtime, and the program end to end against the stand-in
# web-view runtime (with the Linux build's test program, from build/ or BREVIX_LINUX_BUILD).
# Each run uses fresh Wine prefixes inside the build folder and ends their wineservers
# afterwards.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/build-windows.sh -DBUILD_TESTING=ON -DBREVIX_WERROR=ON

build=$PWD/build-windows
work=$(mktemp -d)
export WINEPREFIX=$build/wine-test
export WINEDEBUG=-all
xvfb_pid=
failed=()

cleanup() {
  local prefix
  for prefix in "$build"/wine-test "$build"/wine-e2e-*; do
    [[ -d "$prefix" ]] && { WINEPREFIX=$prefix timeout 30 wineserver -k 2>/dev/null || true; }
  done
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "test-windows: $*"; }
check() {
  local name=$1
  shift
  if "$@"; then
    step "PASSED $name"
  else
    step "FAILED $name"
    failed+=("$name")
  fi
}

step "resources and imports of brevix.exe"
check resources /usr/bin/python3 tests/windows/check_resources.py "$build/stage/brevix.exe" icons/icon.ico

step "preparing a fresh Wine prefix"
# A server still running for the previous prefix would be orphaned by its removal.
timeout 30 wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# No runtime downloads for .NET or HTML: nothing here needs them.
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >/dev/null 2>&1
# A persistent server, its output away from the pipes of the programs below (wineboot may
# have left one running already, which is as good).
wineserver -p >/dev/null 2>&1 </dev/null || true
# Without a window manager, unmanaged windows go away at once when destroyed.
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# Wine's own taskkill rejects /T: a stand-in that logs its command line and ends the tree.
cp "$build/tests/windows/taskkill_standin.exe" "$WINEPREFIX/drive_c/windows/system32/taskkill.exe"
export WINEDLLOVERRIDES="taskkill.exe=n"

# The program without a WebView2 runtime and without a display: the message box cannot be
# shown, so the program goes straight on to its exit.
runtime_missing() {
  local status=0 started ended
  started=$(date +%s%N)
  env -u DISPLAY timeout 60 wine "$build/stage/brevix.exe" >"$work/stdout" 2>"$work/stderr" || status=$?
  ended=$(date +%s%N)
  step "brevix.exe without a runtime: status $status after $(((ended - started) / 1000000)) ms"
  cat "$work/stderr"
  [[ $status -eq 101 ]] &&
    [[ $(wc -l <"$work/stderr") -eq 1 ]] &&
    grep -q '^\[brevix\] brevix-shell 啟動失敗: .*WebView2 Runtime.*HRESULT 0x80070002' "$work/stderr"
}
check runtime-missing runtime_missing
# The desktop process that Wine started for that display-less run has no display, and windows
# made later through it fail ("Invalid parameter"): the next server starts one with a display.
wineserver -k >/dev/null 2>&1 || true

# A display of its own for everything that opens a window.
source scripts/virtual-display.sh
start_virtual_display "$work" || exit 1
xvfb_pid=$virtual_display_pid
wineserver -p >/dev/null 2>&1 </dev/null || true

check unit-tests timeout 600 wine "$build/tests/windows/windows_tests.exe" --gtest_brief=1
check asset-serving timeout 120 wine "$build/tests/windows/asset_serving_tests.exe" --gtest_brief=1

# brevix.exe itself, against the stand-in web-view runtime (tests/windows/standin/), with
# openbox managing Wine's windows: the Linux build's end-to-end harness looks at them. Each
# lane of tests has a prefix of its own, and so a Wine server of its own (a server is one per
# prefix, and a test ends it); the two cases that wait out the 15-second pause of a failure
# run beside the rest.
linux_build=${BREVIX_LINUX_BUILD:-$PWD/build}
end_to_end() {
  if [[ -f "$linux_build/CMakeCache.txt" ]]; then
    cmake --build "$linux_build" -j2 --target wine_shell_e2e_tests >/dev/null || return 1
  fi
  local program=$linux_build/tests/e2e/wine_shell_e2e_tests
  [[ -x "$program" ]] || {
    echo "no $program: build the Linux tests first (scripts/test.sh does)"
    return 1
  }
  [[ -f "$build/standin/WebView2Loader.dll" ]] || {
    echo "no stand-in runtime in $build/standin"
    return 1
  }
  # Managed windows, as on a desktop (the unit tests' prefix has them unmanaged).
  timeout 30 wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
  local base=$build/wine-e2e
  rm -rf "$base"-*
  cp -a "$WINEPREFIX" "$base"-base
  WINEPREFIX=$base-base timeout 60 wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f \
    >/dev/null 2>&1
  WINEPREFIX=$base-base timeout 30 wineserver -k 2>/dev/null || true
  WINEPREFIX=$base-base timeout 30 wineserver -w 2>/dev/null || true
  local lanes=('*BackendMissing*' '*MainWindowsWebViewFails*' 'WineShellTest.*:WineSmallScreenTest.*:*WineCloseQuestionTest*'
    '*WineEnvironmentFailureTest*' 'WineMainWindowPageTest.*')
  local pids=() lane status=0
  for lane in "${!lanes[@]}"; do
    # Linked, not copied (a prefix is about 700 MB): Wine never writes its DLLs, and the
    # registry files, which the server replaces when it saves, are copied.
    cp -al "$base"-base "$base-$lane"
    cp --remove-destination "$base"-base/*.reg "$base-$lane"/
    WINEPREFIX=$base-$lane BREVIX_WINE_STAGE=$build/stage \
      BREVIX_WINE_STANDIN_LOADER=$build/standin/WebView2Loader.dll \
      timeout 600 "$program" --gtest_filter="${lanes[$lane]}" >"$work/e2e-$lane.log" 2>&1 &
    pids+=($!)
  done
  for lane in "${!lanes[@]}"; do
    wait "${pids[$lane]}" || status=1
    cat "$work/e2e-$lane.log"
    WINEPREFIX=$base-$lane timeout 30 wineserver -k 2>/dev/null || true
  done
  rm -rf "$base"-*
  return "$status"
}
check end-to-end end_to_end

# The same program with a display: its message box waits for the user. It is the only window
# titled "Brevix" once the diagnostic line is out (the splash window, titled alike, is gone
# by then); it has to stay until Return dismisses it, and only then does the program end,
# with status 101.
runtime_missing_box() {
  local status=0 pid box=
  : >"$work/box-stderr"
  timeout 120 wine "$build/stage/brevix.exe" >/dev/null 2>"$work/box-stderr" &
  pid=$!
  for _ in $(seq 600); do
    [[ -s "$work/box-stderr" ]] && box=$(xdotool search --onlyvisible --name '^Brevix$' 2>/dev/null | head -n1)
    [[ -n "$box" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$box" ]]; then
    wait "$pid" || status=$?
    step "no message box was seen (the program ended with status $status)"
    return 1
  fi
  sleep 2
  if ! kill -0 "$pid" 2>/dev/null || ! xwininfo -id "$box" 2>/dev/null | grep -q 'IsViewable'; then
    wait "$pid" || status=$?
    step "the message box went away by itself (the program ended with status $status)"
    return 1
  fi
  xdotool windowfocus "$box" 2>/dev/null || true
  xdotool key Return
  wait "$pid" || status=$?
  step "message box dismissed; status $status"
  [[ $status -eq 101 ]]
}
check runtime-missing-box runtime_missing_box

if ((${#failed[@]} > 0)); then
  step "failed: ${failed[*]}"
  exit 1
fi
step "every Windows test passed"
