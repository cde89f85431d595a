#!/usr/bin/env bash
# Builds the packages and tries them on this machine: the Debian package (a Release build
# with the demo backend) installed, started and removed again; the Windows installer built
# and installed and uninstalled silently under Wine. Needs root for dpkg.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
start=$SECONDS
package=$(scripts/package-deb.sh --demo-backend | tail -n1)
tests/packaging/deb_roundtrip.sh "$package"
echo "test-packages: Debian package built and tried in $((SECONDS - start)) s"

start=$SECONDS
# The Windows build's stage when it is complete; otherwise (no Windows build yet, or one
# without a Windows backend to install beside it) the test makes a stand-in stage.
stage=()
if [[ -f build-windows/stage/brevix.exe && -f build-windows/stage/backend/velmar-backend.exe ]]; then
  stage=(build-windows/stage)
fi
tests/packaging/windows_installer.sh build-windows-installer "${stage[@]}"
echo "test-packages: Windows installer built and tried in $((SECONDS - start)) s"
