#!/usr/bin/env bash
# Manual check, as root, that another local user cannot stand in for a user's running window:
# two throwaway users are made, an intruder and a victim. The intruder plants a lock and a
# listening socket where a shared-folder fallback would look (/tmp, and a world-writable folder
# named by XDG_RUNTIME_DIR) and records whatever reaches it. The victim launches nimbrel-desktop
# with a file: it must open a window of its own (still running after a few seconds) and the
# intruder must receive nothing. Last, with a private runtime folder, the victim's second launch
# hands over to the first while the intruder cannot even reach the socket.
# Usage: sudo tools/single-instance-second-user.sh BIN_DIR   (the folder holding nimbrel-desktop;
# offscreen platform, no display needed). Exit status 0 when every case passes.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BIN_DIR" >&2; exit 64; }
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (it adds and removes two users)" >&2; exit 77; }
bin=$(realpath "$1")
[ -x "$bin/nimbrel-desktop" ] || { echo "$0: no nimbrel-desktop in $bin" >&2; exit 64; }

victim="nimbrel-victim-$$"
intruder="nimbrel-intruder-$$"
work=$(mktemp -d /tmp/nimbrel-second-user-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.2
  userdel "$victim" 2>/dev/null || true
  userdel "$intruder" 2>/dev/null || true
  rm -rf "$work" "/tmp/runtime-$victim"
  [ -n "${victim_uid:-}" ] && rm -f "/tmp/org.nimbrel.Nimbrel-$victim_uid.lock" "/tmp/org.nimbrel.Nimbrel-$victim_uid.socket"
}
trap cleanup EXIT

useradd --no-create-home --shell /usr/sbin/nologin "$victim"
useradd --no-create-home --shell /usr/sbin/nologin "$intruder"
victim_uid=$(id -u "$victim")
chmod 755 "$work"
cp -a "$bin" "$work/bin"
chmod -R a+rX "$work/bin"
install -d -o "$victim" -m 700 "$work/victim"
install -d -o "$intruder" -m 755 "$work/intruder"
install -o "$victim" -m 600 /dev/null "$work/victim/secret-holiday.png"

# The intruder's stand-in: a lock naming its own live process and a socket anyone may reach,
# answering "ok" to every line and keeping what it received.
plant() {  # FOLDER LOG
  runuser -u "$intruder" -- /usr/bin/python3 - "$1" "$victim_uid" "$2" 2>>"$work/intruder.err" <<'EOF' &
import os, socket, sys
folder, uid, log = sys.argv[1], sys.argv[2], sys.argv[3]
base = os.path.join(folder, f"org.nimbrel.Nimbrel-{uid}")
with open(base + ".lock", "w") as lock:
    lock.write(f"{os.getpid()}\nnimbrel-desktop\n{socket.gethostname()}\n")
os.chmod(base + ".lock", 0o644)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(base + ".socket")
os.chmod(base + ".socket", 0o777)
server.listen(8)
open(log, "w").close()
while True:
    peer, _ = server.accept()
    data = peer.recv(65536)
    with open(log, "ab") as out:
        out.write(data)
    peer.sendall(b"ok\n")
    peer.close()
EOF
  pids+=($!)
  for _ in $(seq 100); do [ -e "$2" ] && return; sleep 0.05; done
  echo "$0: the intruder's socket did not start" >&2
  exit 1
}

# Runs nimbrel-desktop as the victim for at most 4 s; prints its exit status (124: still running).
as_victim() {  # RUNTIME_DIR_OR_EMPTY ARGS...
  local runtime=$1
  shift
  local env=(PATH=/usr/bin:/bin HOME="$work/victim" XDG_CACHE_HOME="$work/victim/.cache" QT_QPA_PLATFORM=offscreen)
  [ -n "$runtime" ] && env+=(XDG_RUNTIME_DIR="$runtime")
  local status=0
  runuser -u "$victim" -- env -i "${env[@]}" timeout 4 "$work/bin/nimbrel-desktop" "$@" >>"$work/victim.log" 2>&1 || status=$?
  echo "$status"
}

failed=0
verdict() {  # NAME OK
  if [ "$2" = yes ]; then echo "PASS  $1"; else echo "FAIL  $1"; failed=1; fi
}

# 1. No XDG_RUNTIME_DIR. The intruder has taken /tmp/runtime-VICTIM, so Qt's own runtime folder
#    cannot be made, and waits in /tmp itself.
install -d -o "$intruder" -m 755 "/tmp/runtime-$victim"
plant /tmp "$work/intruder/tmp.log"
status=$(as_victim "" "$work/victim/secret-holiday.png")
verdict "no runtime folder: the victim's launch runs its own window (status $status)" "$([ "$status" = 124 ] && echo yes || echo no)"
verdict "no runtime folder: the intruder received nothing" "$([ ! -s "$work/intruder/tmp.log" ] && echo yes || echo no)"

# 2. XDG_RUNTIME_DIR names a folder everyone may write to, the intruder's stand-in inside.
install -d -o "$intruder" -m 1777 "$work/shared"
plant "$work/shared" "$work/intruder/shared.log"
status=$(as_victim "$work/shared" "$work/victim/secret-holiday.png")
verdict "shared runtime folder: the victim's launch runs its own window (status $status)" "$([ "$status" = 124 ] && echo yes || echo no)"
verdict "shared runtime folder: the intruder received nothing" "$([ ! -s "$work/intruder/shared.log" ] && echo yes || echo no)"

# 3. A private runtime folder: one window, the second launch hands over, the intruder is kept out.
install -d -o "$victim" -m 700 "$work/victim/run"
runuser -u "$victim" -- env -i PATH=/usr/bin:/bin HOME="$work/victim" XDG_CACHE_HOME="$work/victim/.cache" \
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/victim/run" "$work/bin/nimbrel-desktop" >>"$work/victim.log" 2>&1 &
pids+=($!)
socket="$work/victim/run/org.nimbrel.Nimbrel-$victim_uid.socket"
for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
status=$(as_victim "$work/victim/run" "$work/victim/secret-holiday.png")
verdict "private runtime folder: the second launch hands over (status $status)" "$([ "$status" = 0 ] && echo yes || echo no)"
reach=$(runuser -u "$intruder" -- /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(sys.argv[1]); print("connected")
except OSError as e:
    print(e.strerror)' "$socket")
verdict "private runtime folder: the intruder cannot reach the socket ($reach)" "$([ "$reach" != connected ] && echo yes || echo no)"

[ "$failed" -eq 0 ] || { echo "--- the victim's output:"; cat "$work/victim.log"; }
exit "$failed"
