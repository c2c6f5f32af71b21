#!/usr/bin/env bash
# Runs the real nimbrel-desktop on a private Xvfb display with its own session and accessibility
# bus, and drives it with tools/desktop-e2e.py: load the sample, export under the default preset,
# switch to "Full Zero-Trace Strip" and export again, check both results on disk with exiftool,
# hand a file to the running window from a second launch; then clear the queue, hand over a
# folder of 200 generated images with one damaged JPEG, export (nothing saved, the file named and
# selected), remove the files that cannot be cleaned, export the 199 others; quit with Ctrl+Q.
#
#   tools/desktop-e2e.sh [BIN_DIR]                   # default build/release/bin
#   tools/desktop-e2e.sh --screenshots DIR [BIN_DIR] # the light and dark screenshots
#
# Exit status: 0 pass, 1 fail, 77 when a tool it needs is missing (ctest counts that as skipped).
#
# The screenshots show a folder of ten files after an export that stopped at its damaged one.
# They use Qt's GTK platform theme with GTK_THEME=Adwaita or Adwaita:dark, a real palette
# source; the window takes its light or dark colours from whatever palette it is given.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
shots=()
if [ "${1:-}" = "--screenshots" ]; then
  shots=(--screenshots "$(realpath -m "$2")")
  shift 2
fi
bin=$(realpath "${1:-build/release/bin}")
[ -x "$bin/nimbrel-desktop" ] || { echo "desktop-e2e: no $bin/nimbrel-desktop (build first)" >&2; exit 1; }
for tool in Xvfb dbus-run-session xdotool exiftool import convert; do
  command -v "$tool" >/dev/null || { echo "desktop-e2e: $tool is missing (tools/install-deps.sh)" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "desktop-e2e: python3-pyatspi is missing" >&2; exit 77; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private display, user folders and runtime folder: nothing of the caller's session is touched.
mkdir -p "$work/home" "$work/run" "$work/cache"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" \
       XDG_CONFIG_HOME="$work/home/.config" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
# No reset when the last client leaves: short-lived clients (the accessibility bus launcher,
# xdotool) would otherwise make the server refuse connections for a moment.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 500); do [ -s "$work/display" ] && break; sleep 0.02; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "desktop-e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The bus daemons' start-up chatter is dropped; the driver's own lines and the status pass on.
set +e
dbus-run-session -- /usr/bin/python3 "$here/desktop-e2e.py" --bin "$bin" --work "$work" "${shots[@]}" 2>&1 |
  grep --line-buffered -v -e 'dbus-daemon' -e 'SpiRegistry'
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then kill -0 "$xvfb_pid" 2>/dev/null || { echo "desktop-e2e: Xvfb ended:" >&2; cat "$work/xvfb.log" >&2; }; fi
exit "$status"
