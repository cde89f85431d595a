#!/usr/bin/env bash
# Installs the shell's and the demo backend's Debian packages on this machine, starts
# /usr/bin/brevix on a virtual display, waits for its main window, closes it, updates the
# shell to its package built without a backend (the backend must stay, being another
# package's), and removes the packages again. Needs root. The machine is left as it was, also
# when a step fails: the packages are removed, packages that their installation pulled in are
# purged, and every process started here is ended.
#
#     deb_roundtrip.sh DEMO_BACKEND.deb SHELL.deb PLAIN_SHELL.deb
#         (as tests/packaging/deb_build.sh prints them)
set -euo pipefail
backend_package=$(realpath "$1")
package=$(realpath "$2")
plain_package=$(realpath "$3")
package_names=(brevix brevix-demo-backend)

if [[ $(id -u) -ne 0 ]]; then
  echo "deb-roundtrip: needs root (it installs the package with dpkg)" >&2
  exit 1
fi
for name in "${package_names[@]}" brevix-backend; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep 'install ok installed' >/dev/null; then
    echo "deb-roundtrip: $name is already installed here; not touching it" >&2
    exit 1
  fi
done

work=$(mktemp -d)
installed_by_us=no
server_pid=
wm_pid=
shell_pid=
apt_options=(-o DPkg::Lock::Timeout=600 -y --no-install-recommends)

# dpkg gives up at once when another package run holds its lock, and other apt runs may share
# this machine: wait for the lock, up to 10 minutes, as apt-get does with Lock::Timeout.
dpkg_waiting() {
  local log=$work/dpkg-attempt.log
  for _ in $(seq 300); do
    if dpkg "$@" >"$log" 2>&1; then
      return 0
    fi
    grep -q 'lock' "$log" || { cat "$log" >&2; return 1; }
    sleep 2
  done
  cat "$log" >&2
  return 1
}
stop_pid() {
  [[ -n "$1" ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  if [[ -n "$shell_pid" ]] && kill -0 "$shell_pid" 2>/dev/null; then
    # SIGTERM makes the shell end the backend's tree first; whatever of it is still there
    # after the shell (listed before, since it then has no parent of ours) is killed.
    local left=() pending=("$shell_pid") parent child
    while ((${#pending[@]} > 0)); do
      parent=${pending[0]}
      pending=("${pending[@]:1}")
      for child in $(pgrep -P "$parent" || true); do
        left+=("$child")
        pending+=("$child")
      done
    done
    stop_pid "$shell_pid"
    for child in "${left[@]}"; do kill -9 "$child" 2>/dev/null || true; done
  fi
  stop_pid "$wm_pid"
  stop_pid "$server_pid"
  if [[ $installed_by_us == yes ]]; then
    dpkg_waiting --purge "${package_names[@]}" || true
    # What apt-get install -f brought in for the package goes too.
    dpkg-query -W -f='${Package}\n' | sort >"$work/packages-after"
    mapfile -t added < <(comm -13 "$work/packages-before" "$work/packages-after")
    if ((${#added[@]})); then
      DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" purge "${added[@]}" >/dev/null 2>&1 || true
    fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

dpkg-query -W -f='${Package}\n' | sort >"$work/packages-before"
find /usr -xdev \( -type f -o -type l \) | sort >"$work/usr-before"

installed_by_us=yes
if ! dpkg_waiting -i "$backend_package" "$package" 2>"$work/dpkg.log"; then
  echo "deb-roundtrip: dpkg -i needs dependencies; apt-get install -f" >&2
  DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -f >"$work/apt.log" 2>&1 || {
    cat "$work/dpkg.log" "$work/apt.log" >&2
    exit 1
  }
fi
[[ -L /usr/bin/brevix && -x /usr/lib/brevix/backend/velmar-backend ]] || {
  echo "deb-roundtrip: the package did not install the shell and its backend" >&2
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/virtual-display.sh"
start_virtual_display "$work" || exit 1
server_pid=$virtual_display_pid
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.1
done

/usr/bin/brevix 2>"$work/brevix.log" &
shell_pid=$!

main_window=
for _ in $(seq 300); do
  kill -0 "$shell_pid" 2>/dev/null || break
  for id in $(xdotool search --onlyvisible --pid "$shell_pid" 2>/dev/null || true); do
    WIDTH= HEIGHT=
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
    if [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == Brevix && $WIDTH == 1360 && $HEIGHT == 880 ]]; then
      main_window=$id
    fi
  done
  [[ -n "$main_window" ]] && break
  sleep 0.2
done
if [[ -z "$main_window" ]]; then
  echo "deb-roundtrip: no main window from /usr/bin/brevix; its standard error:" >&2
  cat "$work/brevix.log" >&2
  exit 1
fi
# Among the shell's descendants (the web engine's processes and the shell's keeper, which
# starts the backend, besides) is the installed backend.
descendants=()
pending=("$shell_pid")
while ((${#pending[@]} > 0)); do
  parent=${pending[0]}
  pending=("${pending[@]:1}")
  for child in $(pgrep -P "$parent"); do
    descendants+=("$(readlink "/proc/$child/exe" || true)")
    pending+=("$child")
  done
done
if [[ " ${descendants[*]} " != *" /usr/lib/brevix/backend/velmar-backend "* ]]; then
  echo "deb-roundtrip: the installed backend is not among the shell's descendants: ${descendants[*]}" >&2
  exit 1
fi
wmctrl -i -c "$main_window"
for _ in $(seq 300); do
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
set +e
wait "$shell_pid"
status=$?
set -e
shell_pid=
[[ $status -eq 0 ]] || { echo "deb-roundtrip: brevix exited with $status" >&2; cat "$work/brevix.log" >&2; exit 1; }

# The shell updated to a build without a backend leaves the backend's package alone.
dpkg_waiting -i "$plain_package" || exit 1
owner=$(dpkg-query -S /usr/lib/brevix/backend/velmar-backend 2>/dev/null | cut -d: -f1 || true)
[[ -x /usr/lib/brevix/backend/velmar-backend && "$owner" == brevix-demo-backend ]] || {
  echo "deb-roundtrip: updating the shell without a backend took the backend away (owner '$owner')" >&2
  exit 1
}

dpkg_waiting -r "${package_names[@]}" || exit 1
installed_by_us=no
find /usr -xdev \( -type f -o -type l \) | sort >"$work/usr-after"
if ! diff -u "$work/usr-before" "$work/usr-after" >"$work/usr.diff"; then
  echo "deb-roundtrip: /usr differs after dpkg -r:" >&2
  cat "$work/usr.diff" >&2
  exit 1
fi
echo "deb-roundtrip: installed, main window shown and closed (status 0), removed without a trace"
