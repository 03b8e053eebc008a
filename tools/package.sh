#!/usr/bin/env bash
# Builds the Debian package orvane_0.3.3_amd64.deb and the RPM package
# orvane-0.3.3-1.x86_64.rpm into build-package/ (OV_PACKAGE_DIR), then checks
# the .deb with lintian. Extra arguments go to cmake, for instance
#   bash tools/package.sh -DOV_SHELL_ORIGIN=https://example.org -DOV_UPDATE_PUBKEY=...
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
dir="${OV_PACKAGE_DIR:-build-package}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cmake --build "$dir" --target package
deb="$dir/orvane_0.3.3_amd64.deb"
rpm="$dir/orvane-0.3.3-1.x86_64.rpm"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
echo "Debian package: $deb"
dpkg-deb -f "$deb" Depends Recommends Suggests
echo "RPM package: $rpm"
echo "Recommends: $(rpm -qp --recommends "$rpm" | paste -sd ' ')"
echo "Suggests: $(rpm -qp --suggests "$rpm" | paste -sd ' ')"
