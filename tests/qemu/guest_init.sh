#!/bin/sh
# SPDX-License-Identifier: MIT
# /init of the test guest: loads the USB serial drivers, then runs the
# commands the host sends on the console, one line each ("ID COMMAND"), and
# answers each with its exit status and its output in hex:
#   @@RESULT ID STATUS / @@OUT HEX / @@ERR HEX / @@END ID
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
exec </dev/ttyS0 >/dev/ttyS0 2>&1
# Kernel messages (the adapter's unplugging) stay off the console.
echo 1 >/proc/sys/kernel/printk
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod /modules/$module.ko || echo "@@FATAL insmod $module"
done
tries=0
while [ ! -e /dev/ttyUSB0 ] && [ $tries -lt 200 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -e /dev/ttyUSB0 ] || echo "@@FATAL no /dev/ttyUSB0"
[ -e /dev/ttyS1 ] || echo "@@FATAL no /dev/ttyS1"
[ -e /dev/ttyS2 ] || echo "@@FATAL no /dev/ttyS2"
stty raw -echo
cd /tmp
echo "@@READY"
while read -r id command; do
    sh -c "$command" >/tmp/.out 2>/tmp/.err </dev/null
    status=$?
    echo "@@RESULT $id $status"
    echo "@@OUT $(xxd -p /tmp/.out | tr -d '\n')"
    echo "@@ERR $(xxd -p /tmp/.err | tr -d '\n')"
    echo "@@END $id"
done
poweroff -f
