# The firmware window with RAM above 4 GiB: the last sector, at 0xFFFFF000,
# lies right below the RAM that the kernel maps above the window.
fact dump-3g ram-above-4g "$(grep -c '^1[0-9a-f]\{8\}-.* : System RAM' /proc/iomem)"
plant_marker
run dump-3g -db dump.bin
physmem read 0xFFF00000 1048576 > helper.bin
physmem read 0xFFFFF000 4096 > last-sector.bin
tail -c 4096 dump.bin > dump-last-sector.bin
same dump-3g helper dump.bin helper.bin
same dump-3g firmware dump.bin /expected-window.bin
same dump-3g last-sector dump-last-sector.bin last-sector.bin
