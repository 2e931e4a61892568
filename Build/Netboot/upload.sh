#!/bin/sh
# pellwick-upload FOLDER: keeps the list's results on the server under
# results/BOARD/: each new dump, never replacing one the server holds, then
# the resume record and the finished list, then the log. pellwick-jobs runs
# it after each job, and the board's init once more when the list has
# ended. Exits 0 when all is on the server; else a line says what is not.
. /lib/pellwick-http.sh
folder=$1
kept=/run/kept
mkdir -p "$kept"

make_results_folder || exit 1

# A dump goes up once, with If-None-Match: *. When the server already has
# one by that name, it must be this very dump (an upload whose answer was
# lost); any other is left as it is and the list stops.
for name in $(sed -n 's/^out //p' /run/files 2>/dev/null); do
  [ -f "$folder/$name" ] && [ ! -e "$kept/$name" ] || continue
  path="$results/$(url_name "$name")"
  put "$folder/$name" "$path" new
  case $? in
    0) ;;
    1)
      fetch "$path" /run/server-copy || exit 1
      if ! cmp -s /run/server-copy "$folder/$name"; then
        say "the server already holds another $name for this board; it is left as it is, and this dump is not kept."
        exit 1
      fi
      ;;
    *) exit 1 ;;
  esac
  touch "$kept/$name"
done

for name in PELLWICK.RES PELLWICK.DON PELLWICK.LOG; do
  [ -f "$folder/$name" ] || continue
  put "$folder/$name" "$results/$name" || exit 1
done
