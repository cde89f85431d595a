#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Brevix need, and only
# those that are missing. As root it installs them; otherwise it prints the command to run.
set -euo pipefail

packages=(
  # Compiler, build system, and the libraries the shell is built on
  build-essential
  cmake
  pkg-config
  libgtk-3-dev
  libwebkit2gtk-4.1-dev
  libbrotli-dev
  libx11-dev
  libgtest-dev
  # The icon check, the benchmark's measuring script and the resources test
  python3
  # The second compiler that scripts/build-matrix.sh builds with, and the libFuzzer runtime
  # that README's fuzz build links
  clang-16
  libclang-rt-16-dev
  # Renders the icon files from their drawing (scripts/make-icons.py) and checks them
  librsvg2-bin
  # Checks of the desktop entry and the AppStream metainfo, and of the Debian package
  desktop-file-utils
  appstream
  lintian
  # The Windows installer (installed and uninstalled under Wine, listed below)
  nsis
  # The capture elements that the shell's package depends on beyond the web engine's
  # (screen sharing through PipeWire), so that the package test can install it
  gstreamer1.0-pipewire
  # Software rendering for the web views on a display without a GPU
  libgl1-mesa-dri
  # Fonts with the glyphs of the loading page and the messages
  fonts-dejavu-core
  fonts-noto-cjk
  # A display and a window manager for machines without a desktop, and the tools that
  # scripts/run.sh uses to find, photograph and close the window
  xvfb
  openbox
  # A Wayland compositor with a headless backend, for the Wayland lane of the tests
  weston
  # A private session bus and accessibility bus, and the AT-SPI client library, with which
  # the accessibility tests read what a screen reader would hear
  dbus-daemon
  at-spi2-core
  libatspi2.0-dev
  xdotool
  x11-utils
  wmctrl
  imagemagick
  # An input method framework with its Zhuyin engine and its GTK 3 module, with which the
  # input method test types Chinese into the shell over a private session bus
  fcitx5
  fcitx5-chewing
  fcitx5-frontend-gtk3
  # The Windows program and its installer: the cross compiler, Wine to run them, the tools
  # that read their resources (wrestool, pefile), Debian's source-package tools for the
  # brotli sources, GoogleTest's sources
  icoutils
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  python3-pefile
  dpkg-dev
  googletest
  # Authenticode signing of the Windows programs, the installer and the MSI package; the MSI
  # package's build and its table checks
  osslsigncode
  openssl
  wixl
  msitools
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: every package is installed"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  {
    echo "install-deps: missing packages: ${missing[*]}"
    echo "install-deps: install them as root with:"
    echo "  sudo apt-get update && sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
  } >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt run on the machine holds the lock for a while; wait for it rather than fail.
apt-get -o DPkg::Lock::Timeout=600 update
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
