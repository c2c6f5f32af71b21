#!/usr/bin/env bash
# The running window's memory under a flood on its single-instance socket: 130 connections that
# each try to write 16 MiB without a line end, then whether a later launch still hands its file
# over. For several nimbrel-desktop binaries in one run (the build before a change and after it).
# Usage: bench/handover-flood.sh NIMBREL_DESKTOP...   (offscreen platform; no display needed)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 NIMBREL_DESKTOP..." >&2; exit 64; }
work=$(mktemp -d /tmp/nimbrel-flood-bench-XXXXXX)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

printf '| binary | peak RSS (MiB) | RSS after (MiB) | bytes sent (MiB) | later launch |\n|---|---|---|---|---|\n'
for bin in "$@"; do
  bin=$(realpath "$bin")
  rm -rf "$work/run" "$work/home"
  mkdir -p "$work/run" "$work/home"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/home/.cache" QT_QPA_PLATFORM=offscreen
  "$bin" 2>"$work/app.log" &
  app_pid=$!
  socket="$work/run/org.nimbrel.Nimbrel-$(id -u).socket"
  for _ in $(seq 500); do [ -S "$socket" ] && break; sleep 0.02; done
  sleep 1  # the window settles before its memory is read
  read -r peak after sent < <(/usr/bin/python3 - "$socket" "$app_pid" <<'EOF'
import os, selectors, socket, sys, time
path, pid = sys.argv[1], sys.argv[2]
def rss(field):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field)) / 1024
connections, per_connection, chunk = 130, 16 << 20, b"[" * (1 << 20)
selector = selectors.DefaultSelector()
written = {}
for _ in range(connections):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(path)
    except (BlockingIOError, ConnectionError, FileNotFoundError):
        s.close()
        continue
    written[s] = 0
    selector.register(s, selectors.EVENT_WRITE)
deadline = time.monotonic() + 60
while written and selector.get_map() and time.monotonic() < deadline:
    for key, _ in selector.select(timeout=1):
        s = key.fileobj
        try:
            written[s] += s.send(chunk[: per_connection - written[s]])
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            selector.unregister(s)
            continue
        if written[s] >= per_connection:
            selector.unregister(s)
peak = rss("VmHWM")
for s in written:
    s.close()
time.sleep(2)
print(f"{peak:.0f} {rss('VmRSS'):.0f} {sum(written.values()) / (1 << 20):.0f}")
EOF
)
  touch "$work/later.png"
  if timeout 20 "$bin" "$work/later.png" 2>>"$work/app.log"; then later="handed over"; else later="failed ($?)"; fi
  printf '| %s | %s | %s | %s | %s |\n' "$bin" "$peak" "$after" "$sent" "$later"
  kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true
  app_pid=""
done
