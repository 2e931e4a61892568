# The firmware window, the cost of a register read, then what the kernel
# refuses: a page that a driver claims part of, and every device under lockdown.
run no-marker -db nomarker.bin
fact no-marker dump-file "$([ -e nomarker.bin ] && echo present || echo absent)"

plant_marker
run dump -db dump.bin
physmem read 0xFFF00000 1048576 > helper.bin
same dump helper dump.bin helper.bin
same dump firmware dump.bin /expected-window.bin

# What one register read costs with the back-end's kept mapping and with a
# mapping per read, while no driver claims the SPI controller's page.
mmio-bench 20000 > mmio.out 2> mmio.err
fact mmio exit $?
fact mmio kept-us "$(awk '$1 == "kept" { print $2 }' mmio.out)"
fact mmio mapped-us "$(awk '$1 == "mapped" { print $2 }' mmio.out)"
report_file mmio stderr mmio.err

# Without root the devices refuse the user: the board is never reached.
mkdir -p /etc
echo 'nobody:x:65534:65534:nobody:/tmp:/bin/sh' > /etc/passwd
echo 'nogroup:x:65534:' > /etc/group
as_user=nobody run no-root -db noroot.bin
as_user=
fact no-root dump-file "$([ -e noroot.bin ] && echo present || echo absent)"

load_watchdog
fact claimed unbind "$(ls /sys/bus/platform/drivers/iTCO_wdt | grep iTCO_wdt)"
run claimed-user-string -nr -u /inputs/userstring.txt
run claimed-whole-flash -nr -ab /inputs/bios.bin
run claimed-dump -db claimed.bin
same claimed-dump firmware claimed.bin /expected-window.bin

echo integrity > /sys/kernel/security/lockdown
run lockdown -db locked.bin
fact lockdown dump-file "$([ -e locked.bin ] && echo present || echo absent)"
