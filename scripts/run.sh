#!/usr/bin/env bash
# Builds Brevix in build/ and starts it.
#
# On a desktop (DISPLAY set) the shell simply runs until its window is closed. On a machine
# without one, the shell runs on a virtual display of its own: the script waits for the main
# window (title "Brevix", 1360x880), saves a picture of it to build/screenshot.png, closes it
# as a user would, and prints where the picture is and the shell's exit status.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
cmake -S . -B build -DBREVIX_WERROR=ON
cmake --build build -j2
shell=build/stage/brevix

if [[ -n "${DISPLAY:-}" ]]; then
  exec "$shell"
fi

main_window_timeout=150 # the backend may take up to 90 s to become ready
screenshot=$PWD/build/screenshot.png
work=$(mktemp -d)
server_pid=
wm_pid=
shell_pid=

stop_pid() {
  [[ -n "$1" ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  if [[ -n "$shell_pid" ]] && kill -0 "$shell_pid" 2>/dev/null; then
    # An interrupted run: end the backend the shell started, then the shell.
    for child in $(pgrep -P "$shell_pid" || true); do kill "$child" 2>/dev/null || true; done
    stop_pid "$shell_pid"
  fi
  stop_pid "$wm_pid"
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/virtual-display.sh
start_virtual_display "$work" || exit 1
server_pid=$virtual_display_pid
echo "run: virtual display $DISPLAY"

HOME="$work" XDG_CONFIG_HOME="$work/config" openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.1
done

"$shell" &
shell_pid=$!

# The main window is the shell's window of the main window's size; until the backend is
# ready only the 420x280 splash window exists.
find_window() {
  local want_width=$1 want_height=$2 id WIDTH HEIGHT
  for id in $(xdotool search --onlyvisible --pid "$shell_pid" 2>/dev/null || true); do
    [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "Brevix" ]] || continue
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
    if [[ -z "$want_width" || ("$WIDTH" == "$want_width" && "$HEIGHT" == "$want_height") ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

window=
for _ in $(seq $((main_window_timeout * 5))); do
  kill -0 "$shell_pid" 2>/dev/null || break
  window=$(find_window 1360 880) && break
  sleep 0.2
done

found_main=yes
if [[ -z "$window" ]]; then
  found_main=no
  if kill -0 "$shell_pid" 2>/dev/null; then
    echo "run: no main window after ${main_window_timeout} s; taking the splash window instead" >&2
    window=$(find_window "" "") || true
  fi
fi

if [[ -n "$window" ]]; then
  sleep 3 # time for the page to load and paint
  import -window "$window" "$screenshot"
  echo "run: screenshot: $screenshot"
  wmctrl -i -c "$window"
fi

for _ in $(seq 300); do
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
set +e
if kill -0 "$shell_pid" 2>/dev/null; then
  echo "run: the shell did not end after its window was closed" >&2
  stop_pid "$shell_pid"
  status=1
else
  wait "$shell_pid"
  status=$?
fi
set -e
shell_pid=
echo "run: brevix exit status: $status"

if [[ "$found_main" != yes ]]; then
  exit 1
fi
exit "$status"
