#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the test guest's initramfs: busybox, the USB serial modules of the
# installed Debian kernel, the statically linked programs, the line probe
# and guest_init.sh.
#   make_initramfs.sh OUTPUT PROGRAMS_FOLDER
# Prints the kernel image to boot it with.
set -euo pipefail
output=$1
programs=$2
here=$(cd "$(dirname "$0")" && pwd)

kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -1)
[ -n "$kernel" ] || { echo "make_initramfs.sh: no /boot/vmlinuz-*-amd64 (linux-image-amd64)" >&2; exit 1; }
version=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$version/kernel
busybox=$(command -v busybox) || { echo "make_initramfs.sh: busybox-static is missing" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules}
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
    [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done
for module in usb/common/usb-common usb/core/usbcore usb/host/xhci-hcd usb/host/xhci-pci \
              usb/serial/usbserial usb/serial/ftdi_sio; do
    found=$(ls "$modules/drivers/$module".ko* 2>/dev/null | head -1)
    [ -n "$found" ] || { echo "make_initramfs.sh: no module $module in $modules" >&2; exit 1; }
    case $found in
        *.xz) xz -dc "$found" >"$root/modules/$(basename "$module").ko" ;;
        *.zst) zstd -qdc "$found" >"$root/modules/$(basename "$module").ko" ;;
        *) cp "$found" "$root/modules/$(basename "$module").ko" ;;
    esac
done
for program in pushcard pullcard scancard line_probe; do
    headers=$(readelf -l "$programs/$program" 2>/dev/null || true)
    grep -q "program interpreter" <<<"$headers" &&
        { echo "make_initramfs.sh: $programs/$program is not statically linked" >&2; exit 1; }
    cp "$programs/$program" "$root/bin/"
done
cp "$here/guest_init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$output"
echo "$kernel"
