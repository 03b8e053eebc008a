#!/usr/bin/env bash
# Builds the Debian package orvane_<version>_amd64.deb and the RPM package
# orvane-<version>-1.x86_64.rpm into build-package/ (OV_PACKAGE_DIR), then
# checks the .deb with lintian. The version is project()'s in CMakeLists.txt,
# as the configured build reports it. Extra arguments go to cmake, for
# instance
#   bash tools/package.sh -DOV_SHELL_ORIGIN=https://example.org -DOV_UPDATE_PUBKEY=...
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
dir="${OV_PACKAGE_DIR:-build-package}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
cmake --build "$dir" --target package
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")"
deb="$dir/orvane_${version}_amd64.deb"
rpm="$dir/orvane-${version}-1.x86_64.rpm"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
echo "Debian package: $deb"
dpkg-deb -f "$deb" Depends Recommends Suggests
echo "RPM package: $rpm"
echo "Recommends: $(rpm -qp --recommends "$rpm" | paste -sd ' ')"
echo "Suggests: $(rpm -qp --suggests "$rpm" | paste -sd ' ')"
