#!/usr/bin/env bash
# Fetches what the Windows build needs beyond Debian's cross compiler, into DEST (normally
# build-windows/deps), and only what is missing there:
#   webview2/   the WebView2 SDK (headers and WebView2Loader.dll), a pinned version from the
#               .NET package registry through the dotnet client
#   brotli/     Debian's brotli source package, unpacked with Debian's patches applied; the
#               build compiles its decoder for Windows
# Nothing of this is checked in. Usage: scripts/fetch-windows-deps.sh DEST
set -euo pipefail

webview2_version=1.0.2903.40
dest=${1:?usage: fetch-windows-deps.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

if [[ ! -f "$dest/webview2/include/WebView2.h" ]]; then
  echo "fetch-windows-deps: WebView2 SDK $webview2_version"
  rm -rf "$dest/webview2" "$dest/webview2-package"
  dotnet package download "Microsoft.Web.WebView2@$webview2_version" -o "$dest/webview2-package" >/dev/null
  native="$dest/webview2-package/microsoft.web.webview2/$webview2_version/build/native"
  mkdir -p "$dest/webview2/include" "$dest/webview2/x64"
  cp "$native/include/WebView2.h" "$dest/webview2/include/"
  cp "$native/x64/WebView2Loader.dll" "$dest/webview2/x64/"
  # The SDK's licence, which ships with the loader (the build warns when it is missing).
  find "$dest/webview2-package" -maxdepth 3 -iname 'LICENSE.txt' -exec cp {} "$dest/webview2/LICENSE.txt" \;
  rm -rf "$dest/webview2-package"
fi

if [[ ! -f "$dest/brotli/c/include/brotli/decode.h" ]]; then
  echo "fetch-windows-deps: brotli source package"
  # A private apt state whose only source is the deb-src twin of the system's first Debian
  # archive entry: the system's own sources and lists stay untouched.
  apt_dir="$dest/apt"
  rm -rf "$apt_dir" "$dest/brotli" "$dest/brotli-source"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  system_sources=/etc/apt/sources.list.d/debian.sources
  if [[ -f "$system_sources" ]]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" } NR == 1' "$system_sources" |
      sed 's/^Types: deb$/Types: deb-src/' >"$apt_dir/sources.list.d/debian.sources"
  else
    grep -m1 '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/sources.list.d/debian.list"
  fi
  apt_options=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
  )
  if [[ $(id -u) -eq 0 ]]; then
    apt_options+=(-o "APT::Sandbox::User=root")
  fi
  apt-get "${apt_options[@]}" -qq update
  mkdir -p "$dest/brotli-source"
  (cd "$dest/brotli-source" && apt-get "${apt_options[@]}" -qq source --download-only brotli >/dev/null)
  dsc=$(ls "$dest/brotli-source"/brotli_*.dsc | head -n1)
  # The signature was checked by apt against the archive's signed index already.
  dpkg-source --no-check -x "$dsc" "$dest/brotli" >/dev/null
  rm -rf "$apt_dir" "$dest/brotli-source" "$dest"/brotli_*
fi
