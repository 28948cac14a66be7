#!/usr/bin/env bash
# Lays out a private GStreamer plugin directory: links to every system plugin
# except the real camera, sound-card and VA-API ones, plus the stand-in plugin.
# Usage: plugin-dir.sh <build-dir> <out-dir>
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "usage: $0 <build-dir> <out-dir>" >&2
  exit 2
fi
build=$1
out=$2

standin="$build/standins/plugins/libgstorvanestandins.so"
if [ ! -f "$standin" ]; then
  echo "$0: $standin not built" >&2
  exit 1
fi
standin=$(cd "$(dirname "$standin")" && pwd)/$(basename "$standin")

sysdir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
if [ -z "$sysdir" ] || [ ! -d "$sysdir" ]; then
  echo "$0: no system GStreamer plugin directory" >&2
  exit 1
fi

mkdir -p "$out"
for so in "$sysdir"/*.so; do
  name=$(basename "$so")
  case "$name" in
    libgstvideo4linux2.so | libgstalsa.so | libgstva.so) continue ;;
  esac
  ln -sfn "$so" "$out/$name"
done
ln -sfn "$standin" "$out/libgstorvanestandins.so"
