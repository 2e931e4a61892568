#!/usr/bin/env bash
# The fleet: a server set up by the commands of the README's fleet section
# (Fleet/setup-server.sh, dnsmasq, lighttpd) inside a network namespace this
# test makes (a bridge holding the server's address, a tap per board), and
# q35 boards under QEMU that boot Bin/netboot from it by iPXE, several at
# once. Nothing leaves the namespace. The boards that need the board
# identification get a script of the test's own, which adds an overlay
# (plant.sh) that puts it in place before the board's init runs.
#   1st round: A dumps and finishes; B dumps, then its write ends with 20
#   (q35 has no SPI controller); C, without the identification, gets 14;
#   P, on a network of its own, boots beside another DHCP server (proxy
#   DHCP), and its list names a file the server lacks.
#   2nd round: A again does nothing; B again goes on with its write; D's
#   image does not match its checksum; E's server stops in its first job.
# After them, busybox's DHCP and TFTP clients stand for a PXE ROM that is
# not iPXE, and the server is asked for what it must refuse.
# Usage: fleet-test.sh ROOT
set -euo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)
# Each board's time limit; the servers' outlasts every round.
limit=${PELLWICK_FLEET_TIME_LIMIT:-150}
server_limit=$((3 * limit))
test_started=$(date +%s%N)
work=$(mktemp -d)
chmod 755 "$work"   # dnsmasq and lighttpd read their folders as their own users
ns=pellwick-fleet-$$
net=10.77.0
address=$net.1
proxy_net=10.78.0
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  if [ -n "${PELLWICK_FLEET_KEEP:-}" ]; then echo "fleet: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
expect() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
# (Started in the background, ip netns exec itself: $! is then its PID, which kill reaches.)
in_ns() { ip netns exec "$ns" "$@"; }

source "$root/Tests/realdos/q35-window.sh"

# ---- the namespace: a bridge with the server's address, a tap per board ----
declare -A mac=([a]=52:54:00:f1:ee:0a [b]=52:54:00:f1:ee:0b [c]=52:54:00:f1:ee:0c
                [d]=52:54:00:f1:ee:0d [e]=52:54:00:f1:ee:0e [f]=52:54:00:f1:ee:0f [p]=52:54:00:f1:ee:10
                [x]=52:54:00:f1:ee:20)
board() { echo "${mac[$1]//:/-}"; }
ip netns add "$ns"
in_ns ip link set lo up
in_ns ip link add br0 type bridge forward_delay 0
in_ns ip addr add "$address/24" dev br0
in_ns ip link set br0 up
in_ns ip link add br1 type bridge forward_delay 0
in_ns ip addr add "$proxy_net.1/24" dev br1
in_ns ip link set br1 up
for b in a b c d e p; do
  in_ns ip tuntap add dev "tap$b" mode tap
  in_ns ip link set "tap$b" master "$([ $b = p ] && echo br1 || echo br0)" up
done

# ---- the server, as the README sets it up ----
readme_block() {
  awk -v tag="$1" '$0 == "```sh " tag { on = 1; next } on && /^```$/ { exit } on' "$root/README.md"
}
# run_readme BLOCK FOLDER [SED-EXPRESSION...]: the block's commands (those
# that match $only) for the server in FOLDER, on this test's addresses, with
# the changes the expressions make first: those ending in & run in the
# background, under a time limit.
run_readme() {
  local block=$1 folder=$2 line
  shift 2
  while IFS= read -r line; do
    line=$(sed "$@" -e "s|/srv/pellwick|$folder|g" -e "s|192\.168\.50\.|$net.|g" -e "s| eth1 | br0 |g" <<<"$line")
    case "$line" in
      "" | "#"*) ;;
      *" &")
        read -ra words <<<"${line% &}"
        ip netns exec "$ns" timeout -k 5 "$server_limit" "${words[@]}" >>"$work/servers.out" 2>&1 &
        pids+=($!)
        ;;
      *) (cd "$root" && in_ns bash -c "$line") >>"$work/servers.out" 2>&1 ;;
    esac
  done < <(readme_block "$block" | grep -E "${only:-.}")
}
expect "the README's fleet section has the commands that set up and start the server" \
  '[ -n "$(readme_block fleet-setup)" ] && [ -n "$(readme_block fleet-start)" ]'
server=$work/server server2=$work/server2
run_readme fleet-setup "$server"
# E reports to a second server, on port 8081, which the test stops.
on_8081=(-e 's| --range | --port 8081 --range |')
run_readme fleet-setup "$server2" "${on_8081[@]}"
# P is on a network of its own, br1, whose addresses another DHCP server
# (busybox udhcpd) gives: beside it, dnsmasq answers only for the boot.
proxy=$work/proxy
beside_dhcp=(-e "s|192\.168\.50\.|$proxy_net.|g" -e "s|--range [^ ]*|--proxy $proxy_net.0|" -e 's| eth1 | br1 |')
run_readme fleet-setup "$proxy" "${beside_dhcp[@]}"

# list FOLDER BOARD LIST [FILE...]: the board's list (or default's), its
# files and their checksums, as the README says.
list() {
  local folder="$1/www/lists/$2" lines=$3
  shift 3
  mkdir -p "$folder"
  printf '%s' "$lines" | sed 's/$/\r/' >"$folder/PELLWICK.TXT"
  [ $# -eq 0 ] || cp "$@" "$folder/"
  (cd "$folder" && : >PELLWICK.SUM && for f in "$@"; do sha256sum "${f##*/}" >>PELLWICK.SUM; done)
}
cp "$work/sim/examples/bios.bin" "$work/NEW.BIN"
list "$server" "$(board a)" '-db BACKUP.BIN'
list "$server" "$(board b)" $'-db BACKUP.BIN\n-ab NEW.BIN' "$work/NEW.BIN"
list "$server" default '-db BACKUP.BIN'
# D's NEW.BIN is damaged after its checksum was made.
list "$server" "$(board d)" $'-db BACKUP.BIN\n-ab NEW.BIN' "$work/NEW.BIN"
printf '\x01' | dd of="$server/www/lists/$(board d)/NEW.BIN" bs=1 seek=100 conv=notrunc status=none
list "$server" "$(board f)" '-db BACKUP.BIN'
list "$server2" "$(board e)" $'-db BACKUP.BIN\n-ab NEW.BIN' "$work/NEW.BIN"
# The file P's second job reads is not on its server.
list "$proxy" default $'-db BACKUP.BIN\n-n NVS.BIN'

# Test only: A, B and E boot with the identification overlay; E reports to
# the second server.
mkdir -p "$work/overlay/bin" "$server/www/test"
g++ -m32 -static -O2 -o "$work/overlay/bin/physmem" "$root/Tests/kernel/PhysMem.cpp"
cp "$here/plant.sh" "$work/overlay/plant"
(cd "$work/overlay" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$server/www/test/plant.gz"
planted_script() {
  sed -e 's|^kernel vmlinuz |kernel /vmlinuz rdinit=/plant |' -e 's|^initrd initrd.gz$|initrd /initrd.gz\ninitrd /test/plant.gz|' \
    "$server/www/pellwick.ipxe"
}
planted_script >"$server/www/test/plant.ipxe"
# E's jobs start 3 s late, time enough to stop its server once the first
# has begun: a second overlay puts a wrapper in place of pellwick-linux.
mkdir -p "$work/slow/bin"
cp "$root/Bin/pellwick-linux" "$work/slow/bin/pellwick-linux.real"
printf '#!/bin/sh\nsleep 3\nexec /bin/pellwick-linux.real "$@"\n' >"$work/slow/bin/pellwick-linux"
chmod 755 "$work/slow/bin/pellwick-linux"
(cd "$work/slow" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$server/www/test/slow.gz"
planted_script | sed -e "s|pellwick\.server=[^ ]*|pellwick.server=$address:8081|" \
  -e 's|^initrd /test/plant.gz$|&\ninitrd /test/slow.gz|' >"$server/www/test/fault.ipxe"
cat >>"$server/dnsmasq.conf" <<EOF
# Test only: what dnsmasq did, for a board that does not end; the boards
# with the identification overlay.
log-facility=$work/dnsmasq.log
log-dhcp
dhcp-mac=set:plant,${mac[a]}
dhcp-mac=set:plant,${mac[b]}
dhcp-mac=set:fault,${mac[e]}
dhcp-boot=tag:ipxe,tag:plant,http://$address/test/plant.ipxe,,$address
dhcp-boot=tag:ipxe,tag:fault,http://$address/test/fault.ipxe,,$address
EOF
run_readme fleet-start "$server"
only='^lighttpd ' run_readme fleet-start "$server2" "${on_8081[@]}"
lighttpd2=${pids[-1]}
run_readme fleet-start "$proxy" "${beside_dhcp[@]}"
printf '%s\n' "start $proxy_net.100" "end $proxy_net.150" "interface br1" "option subnet 255.255.255.0" \
  "lease_file $work/udhcpd.leases" "pidfile $work/udhcpd.pid" >"$work/udhcpd.conf"
ip netns exec "$ns" timeout -k 5 "$server_limit" busybox udhcpd -f "$work/udhcpd.conf" >>"$work/servers.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  in_ns bash -c "exec 3<>/dev/tcp/$address/80 4<>/dev/tcp/$address/8081 5<>/dev/tcp/$proxy_net.1/80" 2>/dev/null && break
  sleep 0.1
done

# ---- the boards ----
declare -A qemu started ended
# start_board NAME ROUND: boots the board from the network.
start_board() {
  local name=$1 round=$2
  started[$name]=$(date +%s%N)
  ended[$name]=""
  ip netns exec "$ns" timeout -k 5 "$limit" qemu-system-x86_64 -M q35,graphics=off -accel tcg -m 256 -display none -monitor none \
    -no-reboot -boot n -netdev tap,id=net,ifname="tap$name",script=no,downscript=no \
    -device e1000e,netdev=net,mac="${mac[$name]}" -serial file:"$work/$name.console$round" \
    >"$work/$name.qemu$round" 2>&1 &
  qemu[$name]=$!
  pids+=($!)
}
# What the board's serial port showed (SeaBIOS and iPXE too: graphics=off),
# without carriage returns and terminal controls.
console() {
  [ ! -f "$work/$1.console$2" ] || tr -d '\r' <"$work/$1.console$2" | sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g'
}
# tell_why BOARD ROUND: what the board's console and dnsmasq's log last said of it.
tell_why() {
  echo "board $1 did not end; its console's last lines, then dnsmasq's about it:"
  console "$1" "$2" | grep -v 'Dumping' | tail -n 15 | sed 's/^/  /'
  grep -i "${mac[$1]}" "$work/dnsmasq.log" 2>/dev/null | tail -n 15 | sed 's/^/  /'
}
# round NUMBER BOARD...: the boards at once, until each has powered off;
# E's server is stopped once E's first job has begun.
round() {
  local number=$1 name alive
  shift
  for name in "$@"; do start_board "$name" "$number"; done
  while :; do
    alive=0
    for name in "$@"; do
      if kill -0 "${qemu[$name]}" 2>/dev/null; then alive=1; fi
      if [ -z "${ended[$name]}" ] && console "$name" "$number" | grep -Eq '^pellwick: .*(powering off|restarting)'; then
        ended[$name]=$(ms_since "${started[$name]}")
      fi
    done
    if [[ " $* " == *" e "* ]] && [ -n "$lighttpd2" ] && console e "$number" | grep -q '^=== .*Job 1 of 2: '; then
      kill "$lighttpd2"
      lighttpd2=""
    fi
    [ $alive = 1 ] || break
    sleep 0.1
  done
  for name in "$@"; do
    wait "${qemu[$name]}" 2>/dev/null || true
    echo "board $name, round $number: ${ended[$name]:-no end} ms from power-on to its last line"
    [ -n "${ended[$name]}" ] || tell_why "$name" "$number"
  done
}

results() { echo "$server/www/results/$(board "$1")"; }
log() { tr -d '\r' <"$(results "$1")/PELLWICK.LOG" 2>/dev/null || true; }
status_line() { "$root/Fleet/fleet-status" "$server" | grep "^${mac[$1]} "; }
# fleet_status BOARD LIST STATE BACKUP: fleet-status's line for the board, its time any.
fleet_status() {
  status_line "$1" | grep -Eqx "${mac[$1]}  $2 +$3 +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  $4"
}
window_sum=$(sha256sum <"$work/window.bin" | cut -d' ' -f1)

round 1 a b c p

expect "A: -db on a board with the identification: exit code 0, the list finished, and A powers off" \
  'log a | grep -Eq "^=== .*Job 1 of 1: pellwick-linux -db BACKUP.BIN -nr$" && log a | grep -qx "=== exit code 0" &&
   [ "$(tr -d "\r" <"$(results a)/PELLWICK.DON")" = "-db BACKUP.BIN" ] &&
   console a 1 | grep -qx "pellwick: every job finished; powering off."'
expect "... the backup on the server is the firmware window" 'cmp -s "$(results a)/BACKUP.BIN" "$work/window.bin"'
expect "B: the dump, then the write ends with 20 (q35 has no SPI controller): the log on the server says so" \
  'log b | grep -qx "=== exit code 20" &&
   log b | grep -qx "Job 2 of 2 failed with exit code 20: -ab NEW.BIN. The jobs after it were not run; PELLWICK.TXT stays on the server, and the next start goes on with this job." &&
   log b | grep -qx "The input files match their SHA-256 in PELLWICK.SUM."'
expect "... its backup and resume record are on the server" \
  'cmp -s "$(results b)/BACKUP.BIN" "$work/window.bin" && [ -f "$(results b)/PELLWICK.RES" ]'
expect "C (the default list): no identification, exit code 14, no backup" \
  'log c | grep -qx "=== exit code 14" && log c | grep -q "^Job 1 of 1 failed with exit code 14: -db BACKUP.BIN." &&
   [ ! -e "$(results c)/BACKUP.BIN" ] && console c 1 | grep -q "^pellwick: the job list is lists/default/.$"'
expect "P, beside another DHCP server: dnsmasq's proxy answer boots it, and it reports to that server" \
  'console p 1 | grep -qx "pellwick: board $(board p), server $proxy_net.1." && [ -f "$proxy/www/results/$(board p)/PELLWICK.LOG" ]'
expect "... a file its list names is not on the server: five tries, a line that names it, no job run, the log says why" \
  'console p 1 | grep -qx "pellwick: GET http://$proxy_net.1/lists/default/NVS.BIN failed 5 times (server returned error: HTTP/1.1 404 Not Found); giving up on it." &&
   [ "$(tr -d "\r" <"$proxy/www/results/$(board p)/PELLWICK.LOG")" = "Line 2 of PELLWICK.TXT: -n reads NVS.BIN, which is not on the server: copy it there, or correct the name. No job was run." ]'
cp -p "$(results b)/BACKUP.BIN" "$work/first-backup.bin" 2>/dev/null || true
(cd "$(results a)" 2>/dev/null && find . -type f -printf '%p %T@ %s\n' | sort && sha256sum ./*) >"$work/a-after-1"

round 2 a b d e

expect "A again: its list has finished, so nothing runs and nothing on the server changes" \
  'console a 2 | grep -qx "pellwick: this board has finished its list (results/$(board a)/PELLWICK.DON): nothing to do; powering off." &&
   ! console a 2 | grep -q "Job 1" &&
   [ "$(cd "$(results a)" 2>/dev/null && find . -type f -printf "%p %T@ %s\n" | sort && sha256sum ./*)" = "$(cat "$work/a-after-1")" ]'
expect "B again: the dump is not made again, and the backup on the server is unchanged" \
  'log b | grep -qx "Job 1 of 2 finished in an earlier start and is not run again; the list goes on with job 2." &&
   [ "$(log b | grep -c "Job 1 of 2: pellwick-linux")" = 1 ] &&
   cmp -s "$(results b)/BACKUP.BIN" "$work/first-backup.bin" &&
   [ "$(stat -c %Y "$(results b)/BACKUP.BIN")" = "$(stat -c %Y "$work/first-backup.bin")" ]'
expect "... the write runs again and ends with 20 again" \
  '[ "$(log b | grep -c "Job 2 of 2: pellwick-linux -ab NEW.BIN -nr$")" = 2 ] &&
   [ "$(log b | grep -c "^Job 2 of 2 failed with exit code 20")" = 2 ]'
expect "D: an image that does not match its checksum: no job runs, and the log on the server says so" \
  'log d | grep -q "NEW.BIN does not match its SHA-256 in PELLWICK.SUM.* No job was run\.$" &&
   ! log d | grep -q "^=== " && [ ! -e "$(results d)/BACKUP.BIN" ] &&
   console d 2 | grep -qx "pellwick: the list was refused or could not be read: no job was run; powering off."'
expect "E: the server stopped during the first job: five tries, then a line that says which request failed" \
  'console e 2 | grep -Eq "^pellwick: (MKCOL|PUT) http://$address:8081/results/$(board e)/? failed 5 times \(no answer\); giving up on it.$"'
expect "... the list stops there: the write never starts, and the board says its results are not on the server" \
  'console e 2 | grep -q "^Job 1 of 2: its results could not be kept on the server" &&
   ! console e 2 | grep -q "Job 2 of 2: " &&
   console e 2 | grep -qx "pellwick: the server does not hold all of this start'"'"'s results: see the lines above."'
# A board whose PXE ROM is not iPXE (QEMU's are), as busybox's DHCP client
# and TFTP client on a veth on the bridge stand for it: told undionly.kpxe
# and this server, it gets Debian's undionly.kpxe by TFTP. After the rounds:
# its lease would change the addresses dnsmasq offers the boards, and two
# boards offered one address at once leave one without (QEMU's iPXE does
# not start over on a DHCPNAK).
in_ns ip link add pxe0 address "${mac[x]}" type veth peer name pxe1
in_ns ip link set pxe1 master br0 up
in_ns ip link set pxe0 up
printf '#!/bin/sh\n[ "$1" != bound ] || echo "$boot_file $siaddr" >%s\n' "$work/pxe.lease" >"$work/pxe-script"
chmod 755 "$work/pxe-script"
in_ns timeout 30 busybox udhcpc -i pxe0 -n -q -t 5 -T 1 -s "$work/pxe-script" -V PXEClient:Arch:00000:UNDI:002001 \
  >/dev/null 2>&1 || true
in_ns timeout 30 busybox tftp -g -r undionly.kpxe -l "$work/undionly.kpxe" "$address" 2>/dev/null || true
expect "a PXE ROM that is not iPXE: dnsmasq names undionly.kpxe on this server, and its TFTP gives Debian's" \
  '[ "$(cat "$work/pxe.lease" 2>/dev/null)" = "undionly.kpxe $address" ] && cmp -s "$work/undionly.kpxe" /usr/lib/ipxe/undionly.kpxe'

# What the server takes from anyone on the network: uploads into a board's
# own folder under results/, and never over a dump.
# request METHOD PATH [new]: the status code of a request with a 5-byte body.
request() {
  local condition=""
  [ "${3:-}" != new ] || condition=$'If-None-Match: *\r\n'
  printf '%s %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 5\r\n%sConnection: close\r\n\r\nhello' \
    "$1" "$2" "$address" "$condition" | in_ns timeout 10 busybox nc "$address" 80 | head -n 1 | cut -d' ' -f2
}
requests=("403 MKCOL /results/$(board a)/SUB/" "403 DELETE /results/$(board a)/BACKUP.BIN"
          "403 PROPFIND /results/$(board a)/" "403 PUT /lists/default/PELLWICK.TXT"
          "403 PUT /results/$(board a)/../../lists/default/PELLWICK.TXT" "403 PUT /results/x/BACKUP.BIN"
          "412 PUT /results/$(board a)/BACKUP.BIN new")
for case in "${requests[@]}"; do
  read -r code method path new <<<"$case"
  expect "the server answers $method $path${new:+ (If-None-Match: *)} with $code" '[ "$(request "$method" "$path" $new)" = "$code" ]'
done
expect "... and holds the backup and lists as before" \
  'cmp -s "$(results a)/BACKUP.BIN" "$work/window.bin" && [ "$(tr -d "\r" <"$server/www/lists/default/PELLWICK.TXT")" = "-db BACKUP.BIN" ]'
expect "fleet-status: one line per board, with its list, state, last report and backup" \
  'fleet_status a "$(board a)" finished "BACKUP.BIN:$window_sum" &&
   fleet_status b "$(board b)" "failed at job 2 with exit code 20" "BACKUP.BIN:$window_sum" &&
   fleet_status c default "failed at job 1 with exit code 14" - &&
   fleet_status d "$(board d)" "refused: no job run" - &&
   status_line f | grep -Eqx "${mac[f]}  $(board f) +never seen +- +-" &&
   [ "$("$root/Fleet/fleet-status" "$server" | wc -l)" = 5 ]'
"$root/Fleet/fleet-status" "$server"

# The states only a log tells, as fleet-status reads them: a table of logs.
heading='=== 2027-01-04 08:00:00 Job 1 of 2: pellwick-linux -db BACKUP.BIN -nr'
failed='Job 2 of 2 failed with exit code 20: -ab NEW.BIN. The jobs after it were not run; PELLWICK.TXT stays on the server, and the next start goes on with this job.'
log_cases=(
  "in progress|$heading"
  "failed at job 1: could not start|$heading
Job 1 of 2 could not be started: -db BACKUP.BIN. The jobs after it were not run; PELLWICK.TXT stays on the server."
  "failed at job 1: its results not kept|$heading
=== exit code 0
Job 1 of 2: its results could not be kept on the server (/bin/pellwick-upload ended with exit code 1), so no further job runs."
  "in progress|$failed
=== 2027-01-04 09:00:00 Job 2 of 2: pellwick-linux -ab NEW.BIN -nr"
)
cases=$work/cases
mkdir -p "$cases/www/lists/default" "$cases/www/results/00-00-00-00-00-01"
printf -- '-db BACKUP.BIN\r\n-ab NEW.BIN\r\n' >"$cases/www/lists/default/PELLWICK.TXT"
for case in "${log_cases[@]}"; do
  printf '%s\n' "${case#*|}" | sed 's/$/\r/' >"$cases/www/results/00-00-00-00-00-01/PELLWICK.LOG"
  last=${case#*|}
  expect "fleet-status reads \"${case%%|*}\" from a log that ends: ${last##*$'\n'}" \
    '"$root/Fleet/fleet-status" "$cases" | grep -Eqx "00:00:00:00:00:01  default +${case%%|*} +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  -"'
done

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
echo "fleet: $(($(ms_since "$test_started") / 1000)) s in all; netboot image $(cat "$root/Bin/netboot/vmlinuz" "$root/Bin/netboot/initrd.gz" | wc -c) bytes"
echo "fleet: $failures failed"
[ "$failures" -eq 0 ]
