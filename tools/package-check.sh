#!/usr/bin/env bash
# Checks the Debian package as a user meets it, on this machine (as root, or through sudo):
# lintian finds no error; it holds every module the build made and depends on the package of
# every library its programs and modules need; installed with apt, the programs run from it (the
# codec and export modules loading from their installed place); purged, it leaves none of its
# paths behind.
#   tools/package-check.sh [DEB]     (default: build/package/nimbrel_*.deb, from make package)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls build/package/nimbrel_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "package-check: no package (run make package first)" >&2; exit 1; }
deb=$(realpath "$deb")
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

echo "== lintian $deb"
lintian --fail-on error "$deb"

package=$(dpkg-deb -f "$deb" Package)
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's#/$##' | grep . > "$work/paths"

echo "== modules"
modules=$(find build/package/lib -name 'lib*.so' -printf '%f\n' 2>/dev/null | sort)
[ -n "$modules" ] || fail "the build made no modules"
for module in $modules; do
  grep -q "/nimbrel/$module\$" "$work/paths" || fail "the package lacks the module $module"
  echo "$module"
done

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | sort -u)
# The package of a library: dpkg may know it under its /lib or its /usr/lib name.
owner_of() { { dpkg -S "$1" || dpkg -S "$(realpath "$1")"; } 2>/dev/null | head -1 | cut -d: -f1; }
while IFS= read -r elf; do
  resolved=$(ldd "$elf")
  for needed in $(objdump -p "$elf" | awk '$1 == "NEEDED" {print $2}'); do
    # "libz.so.1 => /lib/.../libz.so.1 (0x...)", or for the dynamic loader "/lib64/ld-linux-x86-64.so.2 (0x...)"
    library=$(awk -v n="$needed" '$1 == n && $2 == "=>" {print $3} $1 ~ "/" n "$" {print $1}' <<<"$resolved")
    [ -n "$library" ] && [ "$library" != "not" ] || fail "${elf#"$work"/root}: $needed is not found"
    owner=$(owner_of "$library")
    [ -n "$owner" ] || fail "${elf#"$work"/root}: no package holds $library"
    grep -qx "$owner" <<<"$depends" || fail "${elf#"$work"/root} needs $needed of $owner, which Depends does not name"
  done
done < <(find "$work/root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF.*dynamically linked"' _ {} \; -print)
echo "$depends" | paste -sd' '

echo "== install"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then $SUDO apt-get purge -y "$package"; fi
while IFS= read -r path; do [ -e "$path" ] || [ -L "$path" ] || echo "$path"; done < "$work/paths" > "$work/new"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
dpkg -L "$package" > "$work/listed"
run="$work/run"
mkdir -m 755 "$run" "$run/out"
(unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; cd "$run" && /usr/bin/nimbrel sample x.png && /usr/bin/nimbrel audit x.png >/dev/null &&
  /usr/bin/nimbrel-desktop --version && /usr/bin/nimbrel-desktop --help >/dev/null) ||
  fail "the installed nimbrel or nimbrel-desktop failed"
/usr/bin/nimbrel audit tests/data/fallback/meta.heic | grep -q '"GPS Location"' ||
  fail "the installed codec module found no GPS position in tests/data/fallback/meta.heic"
XDG_CACHE_HOME="$run/cache" /usr/bin/nimbrel export --no-audit --to "$run/out" "$run/x.png" && [ -f "$run/out/x-clean.png" ] ||
  fail "the installed export saved no x-clean.png"

echo "== purge"
$SUDO apt-get purge -y "$package"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then fail "$package is still installed"; fi
# Every path dpkg listed that was not there before the installation must be gone again.
left=$(grep -Fxf "$work/new" "$work/listed" | while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done)
[ -z "$left" ] || fail "the purge left behind: $left"
echo "package-check: $(grep -cFxf "$work/new" "$work/listed") paths installed, all gone after the purge"
