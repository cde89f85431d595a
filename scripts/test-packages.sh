#!/usr/bin/env bash
# Builds the packages and tries them on this machine: the version's one source reaching every
# versioned file; the Debian package built with an unstripped backend and with the demo
# backend, checked by lintian, for hardening and for reproducibility, and (with the demo
# backend) installed, started and removed again; the Windows stage signed with a throwaway
# certificate; the Windows installer and the MSI package built, installed and uninstalled
# silently under Wine. Needs root for dpkg.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
start=$SECONDS
# The version written once reaches every file that names it (configured, not compiled).
tests/packaging/version_source.sh build-packages-version
package_list=$(tests/packaging/deb_build.sh build-packages-deb)
mapfile -t packages <<<"$package_list"
tests/packaging/deb_roundtrip.sh "${packages[@]}"
echo "test-packages: Debian package built and tried in $((SECONDS - start)) s"

start=$SECONDS
# The Windows build's stage when it is complete; otherwise (no Windows build yet, or one
# without a Windows backend to install beside it) the test makes a stand-in stage.
stage=()
if [[ -f build-windows/stage/brevix.exe && -f build-windows/stage/backend/velmar-backend.exe ]]; then
  stage=(build-windows/stage)
fi
tests/packaging/windows_signing.sh build-windows-signing "${stage[@]}"
tests/packaging/windows_installer.sh build-windows-installer "${stage[@]}"
echo "test-packages: Windows installer built and tried in $((SECONDS - start)) s"

start=$SECONDS
tests/packaging/windows_msi.sh build-windows-msi "${stage[@]}"
echo "test-packages: MSI package built and tried in $((SECONDS - start)) s"
