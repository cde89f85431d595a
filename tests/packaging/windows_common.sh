# Sourced by the Windows package tests (windows_*.sh), after they set source_dir: the stage
# they pack and a fresh Wine prefix.

# use_stage TEST BUILD_DIR [STAGE_DIR] sets stage to STAGE_DIR, made absolute, or without one to
# a stand-in stage made in BUILD_DIR (tests/packaging/stand_in_stage.sh). The signing settings
# of the caller's environment are dropped: each test says where it signs.
use_stage() {
  unset BREVIX_SIGN_PKCS12 BREVIX_SIGN_PASSWORD BREVIX_SIGN_COMMAND BREVIX_SIGN_TIMESTAMP_URL
  if [[ -n "${3:-}" ]]; then
    stage=$(realpath "$3")
    return
  fi
  stage=$2/stand-in-stage
  "$source_dir/tests/packaging/stand_in_stage.sh" "$stage"
  echo "$1: a stand-in stage (not the Windows build): $stage"
}

end_wine() { timeout 30 wineserver -k 2>/dev/null || true; }

# start_wine_prefix PREFIX makes a fresh Wine prefix there, ended when the test ends.
start_wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  # No prompts to fetch the .NET and HTML engines that a fresh prefix would otherwise offer.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  trap end_wine EXIT
  timeout 300 wineboot -i >/dev/null 2>&1
  timeout 60 wineserver -w
}
