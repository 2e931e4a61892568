# Sourced by the board's init and pellwick-upload: the server the kernel
# command line names (pellwick.server=ADDRESS[:PORT]), fetching from it with
# busybox wget and storing on it with a PUT through busybox nc. Each request
# is tried a bounded number of times; then one line says what failed.
tries=5
pause=2
board=$(cat /run/board 2>/dev/null)
results="results/$board"

server=$(sed -n 's/^\(.* \)\{0,1\}pellwick\.server=\([^ ]*\).*$/\2/p' /proc/cmdline)
# Only an address and a port: the value ends up in URLs and requests.
case "$server" in
  "" | *[!0-9A-Za-z.:-]* | 0.0.0.0*) server="" ;;
esac
host=${server%%:*}
port=80
[ "$host" = "$server" ] || port=${server#*:}

say() { echo "pellwick: $*"; }

# A file name as it stands in a URL: the characters of DOS names that a URL
# path does not take as they are, percent-encoded.
url_name() {
  echo "$1" | sed -e 's/%/%25/g' -e 's/!/%21/g' -e 's/#/%23/g' -e 's/\$/%24/g' -e 's/&/%26/g' \
    -e "s/'/%27/g" -e 's/(/%28/g' -e 's/)/%29/g' -e 's/@/%40/g' -e 's/\^/%5E/g' -e 's/`/%60/g' \
    -e 's/{/%7B/g' -e 's/}/%7D/g'
}

# tried WHAT COMMAND...: runs COMMAND until it answers 0 (done) or 1 (an
# answer that trying again does not change), at most $tries times; when
# each try failed (2), says so naming WHAT and why ($why) and answers 2.
tried() {
  what=$1
  shift
  try=1
  while :; do
    "$@"
    status=$?
    [ $status -le 1 ] && return $status
    if [ $try -ge $tries ]; then
      say "$what failed $tries times ($why); giving up on it."
      return 2
    fi
    try=$((try + 1))
    sleep $pause
  done
}

# get_once PATH FILE [optional]: 0 FILE holds the server's PATH whole (the
# length it announced); 1 the server has no such file and it is optional;
# 2 no whole answer.
get_once() {
  rm -f "$2.part"
  # A time limit by timeout: this busybox's wget -T crashes.
  if timeout 60 wget -S -q -O "$2.part" "http://$server/$1" 2>/run/wget.answer; then
    length=$(sed -n 's/^ *[Cc]ontent-[Ll]ength: *\([0-9]*\).*$/\1/p' /run/wget.answer | tail -n 1)
    if [ -n "$length" ] && [ "$(wc -c <"$2.part")" -eq "$length" ]; then
      mv "$2.part" "$2"
      return 0
    fi
    echo "the answer was cut short" >/run/wget.answer
  fi
  rm -f "$2.part"
  why=$(tail -n 1 /run/wget.answer | sed 's/^wget: //')
  case "$why" in *" 404 "*) [ "$3" = optional ] && return 1 ;; esac
  return 2
}

# put_once FILE PATH [new]: 0 stored; 1 the server holds PATH already and
# it had to be new; 2 no answer or another refusal.
put_once() {
  condition=""
  [ "$3" = new ] && condition='If-None-Match: *\r\n'
  why=$({
    printf 'PUT /%s HTTP/1.1\r\nHost: %s\r\nContent-Length: %s\r\n%bConnection: close\r\n\r\n' \
      "$2" "$server" "$(wc -c <"$1")" "$condition"
    cat "$1"
  } | timeout 60 nc -w 10 "$host" "$port" 2>/dev/null | head -n 1 | tr -d '\r')
  case "$why" in
    "HTTP/1."?" 20"[014]*) return 0 ;;
    "HTTP/1."?" 412"*) [ "$3" = new ] && return 1 ;;
    "") why="no answer" ;;
  esac
  return 2
}

# mkcol_once: makes the board's folder in results/; 405 means it is there.
mkcol_once() {
  why=$(printf 'MKCOL /%s/ HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' \
    "$results" "$server" | timeout 60 nc -w 10 "$host" "$port" 2>/dev/null | head -n 1 | tr -d '\r')
  case "$why" in
    "HTTP/1."?" 201"* | "HTTP/1."?" 405"*) return 0 ;;
    "") why="no answer" ;;
  esac
  return 2
}

# fetch PATH FILE [optional]: 0 fetched; 1 the server has none (optional
# files only); 2 failed, said on the console.
fetch() { tried "GET http://$server/$1" get_once "$@"; }

# put FILE PATH [new]: 0 stored; 1 the server already holds PATH (new: it
# is left as it is); 2 failed, said on the console.
put() { tried "PUT http://$server/$2" put_once "$@"; }

make_results_folder() { tried "MKCOL http://$server/$results/" mkcol_once; }
