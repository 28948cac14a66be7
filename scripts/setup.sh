#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run its demo.
# Installs only what is missing; needs root (or sudo) when something is missing.
# With --site, also what a real site runs the services with (never needed by the tests): the
# camera and mixer tools, GStreamer's ALSA elements and the VA-API driver of the machine's GPU.
set -euo pipefail

site=0
for arg in "$@"; do
  case "$arg" in
    --site) site=1 ;;
    *) echo "usage: bash scripts/setup.sh [--site]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake pkg-config git
  libgtest-dev
  libglib2.0-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  ffmpeg nlohmann-json3-dev
  clang-14 libclang-rt-14-dev
  libsrt-gnutls-dev socat
  util-linux iproute2 procps time
  python3
)

if [ "$site" -eq 1 ]; then
  # v4l2-ctl, amixer, alsasrc/alsasink, the va plugin (vah264enc, vah264lpenc), vainfo to check it.
  packages+=(v4l-utils alsa-utils gstreamer1.0-alsa gstreamer1.0-plugins-bad vainfo)
  # The VA-API driver follows the GPU's PCI vendor: Intel, or AMD (Mesa).
  vendors="$(cat /sys/class/drm/card*/device/vendor 2>/dev/null || true)"
  case "$vendors" in *0x8086*) packages+=(intel-media-va-driver) ;; esac
  case "$vendors" in *0x1002*) packages+=(mesa-va-drivers) ;; esac
  case "$vendors" in
    *0x8086*|*0x1002*) ;;
    *) echo "setup: no Intel or AMD GPU found: install its VA-API driver by hand" >&2 ;;
  esac
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
