#!/usr/bin/env bash
# Sets up a fleet server in one folder: the boards' boot files (Bin/netboot,
# in the release fleet/netboot) and iPXE's undionly.kpxe, the folders for
# job lists and results, and the configurations of dnsmasq (DHCP or proxy
# DHCP, TFTP, the iPXE chain) and lighttpd (the files, and uploads under
# results/ only). Changes nothing outside the folder; README.md's fleet
# section says how to start the two servers with them.
#
# Usage: Fleet/setup-server.sh --folder DIR --address IP --interface NAME
#          (--range FIRST,LAST | --proxy NETWORK) [--port PORT] [--user USER]
#   --folder     where everything goes (e.g. /srv/pellwick)
#   --address    this server's address on the boards' network
#   --interface  the network interface the boards are on
#   --range      dnsmasq gives the boards addresses from FIRST to LAST
#   --proxy      another DHCP server gives addresses on NETWORK (its
#                address, e.g. 192.168.1.0); dnsmasq only adds the boot
#   --port       the HTTP server's port (80)
#   --user       the user lighttpd runs as, who owns results/ (www-data)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder="" address="" interface="" range="" proxy="" port=80 user=www-data

usage() { sed -n '/^# Usage:/,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --folder) folder=$2 ;;
    --address) address=$2 ;;
    --interface) interface=$2 ;;
    --range) range=$2 ;;
    --proxy) proxy=$2 ;;
    --port) port=$2 ;;
    --user) user=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$folder" ] && [ -n "$address" ] && [ -n "$interface" ] && { [ -n "$range" ] || [ -n "$proxy" ]; } || usage
# The values go into configuration files: nothing there but what they are.
ipv4='^[0-9]{1,3}(\.[0-9]{1,3}){3}$'
[[ $address =~ $ipv4 ]] || { echo "setup-server: --address $address is not an IPv4 address" >&2; exit 2; }
[[ $interface =~ ^[A-Za-z0-9._-]+$ ]] || { echo "setup-server: --interface $interface is not an interface name" >&2; exit 2; }
[[ $port =~ ^[0-9]{1,5}$ ]] || { echo "setup-server: --port $port is not a port" >&2; exit 2; }
[ -z "$range" ] || [[ $range =~ ^[0-9.]+,[0-9.]+$ ]] || { echo "setup-server: --range $range is not FIRST,LAST" >&2; exit 2; }
[ -z "$proxy" ] || [[ $proxy =~ $ipv4 ]] || { echo "setup-server: --proxy $proxy is not a network address" >&2; exit 2; }
[[ $folder == /* && $folder != *[[:space:]\"\$\\]* ]] ||
  { echo "setup-server: --folder must be an absolute path without blanks, quotes, \$ or \\" >&2; exit 2; }
id -u "$user" >/dev/null 2>&1 || { echo "setup-server: there is no user $user" >&2; exit 2; }
# What the boards boot: beside this script in the release, Bin/netboot in
# the repository.
netboot="$here/netboot"
[ -d "$netboot" ] || netboot="$here/../Bin/netboot"
undionly=/usr/lib/ipxe/undionly.kpxe
for file in "$netboot/vmlinuz" "$netboot/initrd.gz" "$netboot/pellwick.ipxe" "$undionly"; do
  [ -f "$file" ] || { echo "setup-server: $file is missing (Build/build.sh makes Bin/netboot; undionly.kpxe comes with Debian's ipxe)" >&2; exit 1; }
done

mkdir -p "$folder"/{www/lists/default,www/results,tftp,upload,log,dnsmasq}
cp "$netboot/vmlinuz" "$netboot/initrd.gz" "$folder/www/"
http="http://$address"
[ "$port" = 80 ] || http="$http:$port"
# The boards report to this server; on another port than 80 the script says so.
if [ "$port" = 80 ]; then
  cp "$netboot/pellwick.ipxe" "$folder/www/"
else
  sed "s/pellwick\.server=[^ ]*/pellwick.server=$address:$port/" "$netboot/pellwick.ipxe" >"$folder/www/pellwick.ipxe"
fi
cp "$undionly" "$folder/tftp/undionly.kpxe"
chown "$user:" "$folder/www/results" "$folder/upload" "$folder/log"
chmod 750 "$folder/www/results" "$folder/upload"

# A board's own PXE ROM gets undionly.kpxe: from the DHCP answer, or beside
# another DHCP server from the PXE menu of the proxy answer.
if [ -n "$range" ]; then
  dhcp="dhcp-range=$range,12h
dhcp-boot=tag:!ipxe,undionly.kpxe,,$address"
else
  dhcp="dhcp-range=$proxy,proxy
pxe-service=tag:!ipxe,x86PC,\"Pellwick fleet\",undionly.kpxe"
fi
cat >"$folder/dnsmasq.conf" <<CONF
# Pellwick's fleet: addresses for the boards (or only the boot, beside
# another DHCP server), undionly.kpxe by TFTP for a board's own PXE ROM, and
# for iPXE the boards' script by HTTP. No DNS.
port=0
pid-file=$folder/dnsmasq/dnsmasq.pid
dhcp-leasefile=$folder/dnsmasq/leases
interface=$interface
bind-interfaces
enable-tftp
tftp-root=$folder/tftp
$dhcp
dhcp-match=set:ipxe,175
# iPXE: the script, with this server as next-server, which it reports to.
dhcp-boot=tag:ipxe,$http/pellwick.ipxe,,$address
CONF

cat >"$folder/lighttpd.conf" <<CONF
# Pellwick's fleet: the boot files and job lists for every board; uploads
# only into a board's own folder under results/ (named by its MAC address,
# as 00-1b-21-0a-0b-0c), by MKCOL and PUT. A board stores each dump with
# If-None-Match: *, which this server answers with 412 when the file is
# there already, so a dump is never replaced.
server.modules = ("mod_access", "mod_webdav", "mod_accesslog")
server.document-root = "$folder/www"
server.bind = "$address"
server.port = $port
server.username = "$user"
server.groupname = "$(id -gn "$user")"
server.upload-dirs = ("$folder/upload")
server.errorlog = "$folder/log/error.log"
accesslog.filename = "$folder/log/access.log"
server.max-request-size = 65536
server.follow-symlink = "enable"
mimetype.assign = ("" => "application/octet-stream")

\$HTTP["request-method"] !~ "^(GET|HEAD)\$" {
  \$HTTP["request-method"] !~ "^(PUT|MKCOL)\$" {
    url.access-deny = ("")
  }
  \$HTTP["url"] !~ "^/results/[0-9a-f]{2}(-[0-9a-f]{2}){5}/([^/]+)?\$" {
    url.access-deny = ("")
  }
  \$HTTP["request-method"] == "MKCOL" {
    \$HTTP["url"] !~ "^/results/[0-9a-f]{2}(-[0-9a-f]{2}){5}/\$" {
      url.access-deny = ("")
    }
  }
}
\$HTTP["url"] =~ "^/results/" {
  webdav.activate = "enable"
}
CONF
echo "setup-server: $folder is ready; lists go to $folder/www/lists/ (default/ for every board without its own)"
