#!/bin/busybox sh
# The test machine's first process: mounts what pellwick-linux reads, runs
# the scenario, which reports on the second serial port, and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security
stty -F /dev/ttyS1 raw -echo
exec 3>/dev/ttyS1
cd /tmp

# "@@ CASE KEY VALUE" is a fact; "@@< CASE KEY", base64 lines, "@@>" a file.
fact() { echo "@@ $*" >&3; }
report_file() {
  echo "@@< $1 $2" >&3
  base64 "$3" >&3
  echo "@@>" >&3
}
seconds() { cut -d' ' -f1 /proc/uptime; }

# run CASE ARGS...: pellwick-linux with ARGS, as root or as the user that
# $as_user names; its exit code, both streams and how long it took.
run() {
  name=$1
  shift
  start=$(seconds)
  if [ -n "${as_user:-}" ]; then
    su -s /bin/sh "$as_user" -c "pellwick-linux $*"
  else
    pellwick-linux "$@"
  fi >"$name.out" 2>"$name.err"
  fact "$name" exit $?
  fact "$name" seconds "$(awk "BEGIN { print $(seconds) - $start }")"
  report_file "$name" stdout "$name.out"
  report_file "$name" stderr "$name.err"
}

# same CASE KEY FILE FILE
same() {
  if cmp -s "$3" "$4"; then fact "$1" "$2" same; else fact "$1" "$2" differs; fi
}

# PAM0 (offset 0x90 of 0:0.0) = 0x30 makes 0xF0000-0xFFFFF writable RAM, so
# the board identification string can be put where the tool looks for it.
plant_marker() {
  printf '\060' | dd of=/proc/bus/pci/00/00.0 bs=1 seek=144 conv=notrunc 2>/dev/null
  physmem write 0xF0000 "VARN 7316" || fact marker failed
}

# The watchdog that claims a few bytes of the SPI controller's page.
load_watchdog() {
  for module in $(cat /modules/load-order); do
    insmod "/modules/$module.ko" || fact watchdog failed "$module"
  done
}

. /scenario
fact machine done
sync
poweroff -f
