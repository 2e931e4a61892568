#!/bin/busybox sh
# A fleet board's first process. Brings up the network by DHCP, fetches the
# board's job list from the server the kernel command line names
# (lists/BOARD/, else lists/default/), the files it names and what the
# board kept on the server in an earlier start (results/BOARD/), runs the
# list through pellwick-jobs, which keeps each job's results on the server
# (pellwick-upload), and restarts or powers off as the list says. BOARD is
# the MAC address of the interface that got the lease, as in 00-1b-21-0a-0b-0c.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security 2>/dev/null
folder=/run/list
mkdir -p "$folder"

# The drivers in the order their dependencies ask for; those whose device
# this board lacks stay loaded and idle.
load_drivers() {
  for module in $(cat /lib/modules/load-order); do
    insmod "/lib/modules/$module.ko" 2>/dev/null
  done
}

# A lease on the first interface that gets one; its MAC address names the board.
bring_up_network() {
  for _ in 1 2 3; do
    for path in /sys/class/net/*; do
      interface=${path##*/}
      [ "$interface" = lo ] && continue
      ip link set "$interface" up
      if udhcpc -i "$interface" -s /bin/pellwick-dhcp -n -q -t 5 -T 2 >/dev/null 2>&1; then
        tr ':' '-' <"$path/address" >/run/board
        return 0
      fi
    done
  done
  say "no DHCP server answered on any network interface."
  return 1
}

# The list from lists/NAME/, with NAME the board's own list or the default one.
fetch_list() {
  for list in "$board" default; do
    fetch "lists/$list/PELLWICK.TXT" "$folder/PELLWICK.TXT" optional
    case $? in
      0) break ;;
      2) return 1 ;;
    esac
    list=""
  done
  if [ -z "$list" ]; then
    say "the server has no lists/$board/PELLWICK.TXT and no lists/default/PELLWICK.TXT: nothing to do."
    return 1
  fi
  say "the job list is lists/$list/."
}

# The checksums and the files the list reads. Whatever is missing here,
# pellwick-jobs refuses the list and says why in the log, which then goes
# to the server.
fetch_inputs() {
  fetch "lists/$list/PELLWICK.SUM" "$folder/PELLWICK.SUM"
  pellwick-jobs --files "$folder" >/run/files || return 0
  for name in $(sed -n 's/^in //p' /run/files); do
    fetch "lists/$list/$(url_name "$name")" "$folder/$name"
  done
  return 0
}

# Whether the server holds this list as the board's finished one: 0 yes,
# 1 no, 2 no sure answer.
finished_before() {
  fetch "$results/PELLWICK.DON" /run/done optional
  found=$?
  [ $found -eq 0 ] || return $found
  cmp -s /run/done "$folder/PELLWICK.TXT"
}

# The resume record, log and dumps the board kept on the server before,
# which the list goes on from. Without a sure answer (1) nothing runs: a
# finished dump must not be made again.
fetch_results() {
  mkdir -p /run/kept
  for name in PELLWICK.RES PELLWICK.LOG $(sed -n 's/^out //p' /run/files 2>/dev/null); do
    fetch "$results/$(url_name "$name")" "$folder/$name" optional
    case $? in
      0) touch "/run/kept/$name" ;;
      2) return 1 ;;
    esac
  done
  return 0
}

# Leaves in /run/end what the board does once the list has run: poweroff or reboot.
main() {
  if [ -z "$server" ]; then
    say "the kernel command line names no server (pellwick.server=ADDRESS[:PORT]): nothing to do."
    return
  fi
  load_drivers
  bring_up_network || return
  board=$(cat /run/board)
  results="results/$board"
  say "board $board, server $server."
  fetch_list || return
  finished_before
  case $? in
    0)
      say "this board has finished its list (results/$board/PELLWICK.DON): nothing to do; powering off."
      return
      ;;
    2)
      say "whether this board has finished its list could not be fetched from the server: no job runs."
      return
      ;;
  esac
  fetch_inputs
  if ! fetch_results; then
    say "what this board did before could not be fetched from the server: no job runs."
    return
  fi
  pellwick-jobs --after-job /bin/pellwick-upload "$folder"
  outcome=$?
  if pellwick-upload "$folder"; then
    say "the log and results are on the server under $results/."
  else
    say "the server does not hold all of this start's results: see the lines above."
  fi
  case $outcome in
    0) say "every job finished; powering off." ;;
    3)
      say "every job finished; restarting, as a job changed the flash."
      echo reboot >/run/end
      ;;
    1) say "the list stopped: a job failed or its results could not be kept; powering off." ;;
    *) say "the list was refused or could not be read: no job was run; powering off." ;;
  esac
}

. /lib/pellwick-http.sh
# Every line on each console the kernel writes to.
consoles=$(for c in $(cat /sys/class/tty/console/active); do printf '/dev/%s ' "$c"; done)
echo poweroff >/run/end
main 2>&1 | tee $consoles >/dev/null
sync
sleep 1
if [ "$(cat /run/end)" = reboot ]; then reboot -f; else poweroff -f; fi
