#!/usr/bin/env bash
# Makes this machine run the 32-bit Win32 programs under Wine. Run as root; safe to repeat.
#
# Wine's 32-bit loader is a 32-bit Linux program. Some kernels are built or booted
# without 32-bit support ("32-bit emulation disabled" in dmesg), and then it fails
# with "Exec format error". There the loader runs under QEMU's user-mode emulator,
# registered with binfmt_misc. Bookworm's QEMU 7.2 handles Wine's address-space
# reservations so poorly that a program takes over a minute to start, so the
# emulator comes from the next Debian release (a static binary, fetched with apt
# into a private cache, nothing else of that release is installed). The 64-bit
# Wine (wine64) runs the server, the desktop and the services natively.
set -euo pipefail

QEMU_SUITE=${BX_QEMU_SUITE:-trixie}
QEMU_DIR=${BX_QEMU_DIR:-/var/cache/bx-qemu}
QEMU=$QEMU_DIR/qemu-i386

log() { printf '==> %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then echo "setup-host.sh: run as root" >&2; exit 1; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -q >/dev/null
fi
missing=()
for p in wine wine32:i386 wine64 xvfb imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/bx-wine-apt.log 2>&1 ||
    { tail -30 /tmp/bx-wine-apt.log; exit 1; }
fi

runs_32bit() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

if runs_32bit; then
  exit 0
fi

if [ ! -x "$QEMU" ]; then
  log "fetching qemu-i386 from Debian $QEMU_SUITE (this kernel has no 32-bit support)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $QEMU_SUITE main" \
    > "$work/sources.list"
  apt_private=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
               -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
               -o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" update -q >/dev/null
  (cd "$work" && apt-get "${apt_private[@]}" download qemu-user >/dev/null)
  dpkg-deb -x "$work"/qemu-user_*.deb "$work/x"
  mkdir -p "$QEMU_DIR"
  install -m 755 "$work/x/usr/bin/qemu-i386" "$QEMU"
fi

if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
entry=/proc/sys/fs/binfmt_misc/qemu-i386
if [ -e "$entry" ] && ! grep -qx "interpreter $QEMU" "$entry"; then
  echo -1 > "$entry"  # an older emulator (Debian's qemu-user-static) would be used otherwise
fi
[ ! -e "$entry" ] || echo 1 > "$entry"
if [ ! -e "$entry" ]; then
  log "registering $QEMU for 32-bit ELF programs"
  # ELF32 little-endian, executables and shared objects, machine 3 (i386); F opens
  # the emulator now, so it also works where the path is not visible.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$QEMU"':F' \
    > /proc/sys/fs/binfmt_misc/register
fi
runs_32bit || { echo "setup-host.sh: 32-bit programs still do not start" >&2; exit 1; }
log "32-bit programs run through $QEMU"
