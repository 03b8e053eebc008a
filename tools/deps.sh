#!/usr/bin/env bash
# Installs what Orvane needs to build, run and test on Debian 12: as root,
# or through sudo where there is one. A normal user without sudo is told in
# one line what to install as root, and the script fails.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  build-essential cmake pkg-config git clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libxcb1-dev libsoup-3.0-dev libglib2.0-dev
  libcurl4-openssl-dev libicu-dev nlohmann-json3-dev libsodium-dev libbrotli-dev brotli zlib1g-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth dbus-x11 dbus-daemon fonts-dejavu-core libxtst-dev locales-all weston
  pandoc libreoffice-writer-nogui xdg-utils
  minisign openssl curl python3 nodejs iproute2 ca-certificates
  bubblewrap xdg-dbus-proxy at-spi2-core pulseaudio pulseaudio-utils
  glib-networking gsettings-desktop-schemas
  dpkg-dev rpm rpm2cpio lintian file
  fuse3 libfuse3-dev
)
echo "deps.sh: checking that the Debian packages Orvane needs are installed"
# One query for the whole list: a package it does not know, or one that is
# not wholly installed, is missing.
declare -A installed=()
while read -r name want ok state; do
  [ "$want $ok $state" = "install ok installed" ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "deps.sh: missing packages; as root, run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
