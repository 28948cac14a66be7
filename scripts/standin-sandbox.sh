# Sourced by the demo and the benchmarks.
# Inside a private mount and network namespace, standin_sandbox ROOT BUILD WORK lays out the stand-in camera (USB port 0:2) with its
# microphone (card 1) and a duplex USB headset (card 3) on fresh tmpfs directories, brings the
# loopback up, and exports the environment that makes GStreamer and PATH use the stand-ins.
# Sets $cam to the camera path.
# in_private_namespaces "$0" "$@" runs the calling script again in a private mount and network
# namespace (needs root), unless it already runs in one; it returns only there.
in_private_namespaces() {
  [ "${ORVANE_SANDBOXED:-}" = "1" ] && return 0
  exec env ORVANE_SANDBOXED=1 unshare --mount --net --propagation private bash "$@"
}

standin_sandbox() {
  local root="$1" build="$2" work="$3"
  ip link set lo up
  local d
  for d in /dev/v4l /dev/snd /dev/shm/zelv-transmit /etc/zelv-transmit /dev/shm/zelv-orvane /dev/input \
           /var/lib/zelv-orvane; do
    mkdir -p "$d"
    mount -t tmpfs tmpfs "$d"
  done
  cam=/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0
  mkdir -p /dev/v4l/by-path /dev/snd/by-path /dev/snd/by-id
  : >"$cam"
  : >/dev/snd/controlC1
  ln -s ../controlC1 /dev/snd/by-path/pci-0000:00:14.0-usb-0:2:1.2
  ln -s ../controlC1 /dev/snd/by-id/usb-Demo_Camera_Mic-02
  # The headset: capture and playback nodes make it duplex; its key node sits in /dev/input.
  : >/dev/snd/controlC3
  : >/dev/snd/pcmC3D0c
  : >/dev/snd/pcmC3D0p
  ln -s ../controlC3 /dev/snd/by-id/usb-Demo_Headset_H1-00
  mkdir -p /dev/input/by-id
  : >/dev/input/by-id/usb-Demo_Headset_H1-event-if03
  # Private plugin directory: the system plugins without the real camera, sound and VA ones,
  # plus the stand-ins.
  bash "$root/tests/standins/plugin-dir.sh" "$build" "$work/plugins"
  export GST_PLUGIN_SYSTEM_PATH_1_0="$work/plugins" GST_PLUGIN_PATH="" GST_REGISTRY_1_0="$work/registry.bin"
  export PATH="$root/tests/standins/bin:$PATH"
}
