# Sourced by the scripts that need a display of their own (not run by itself).
#
#   start_virtual_display FOLDER
#
# Starts Xvfb on a free display number, waits until it accepts connections, exports DISPLAY
# and sets virtual_display_pid to the server's pid (a job of the calling shell, so the caller
# can wait for it after ending it). FOLDER receives the server's log. On failure it prints
# the log to standard error and returns 1.
start_virtual_display() {
  local folder=$1
  # Xvfb chooses a free display number and writes it once it accepts connections.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$folder/display" \
    2>"$folder/xvfb.log" &
  virtual_display_pid=$!
  local _
  for _ in $(seq 100); do
    [[ -s "$folder/display" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$folder/display" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$folder/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$folder/display")"
  export DISPLAY
}
