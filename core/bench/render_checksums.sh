#!/usr/bin/env bash
# render_checksums.sh RENDER_PAGE TABLE [--write] [FILE...]: page 1 of each
# file at 150 dpi through the render_page program, as the page view renders
# it, and the SHA-256 of the PNG with the hash render_page makes of the
# pixels that libpng reads back from it.
# With --write the table is made from the files given (paths as given);
# otherwise every file the table names is rendered again and compared, a
# changed line printed, and the exit status is 1 when any line changed.
# A PNG checksum may change with the encoder while the pixels stay; the
# pixel hash tells the two apart.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: render_checksums.sh RENDER_PAGE TABLE [--write FILE...]" >&2
  exit 2
fi
ours=$1 table=$2
shift 2
[[ -x $ours ]] || { echo "$ours is not an executable" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "png-sha256 pixel-hash file", or "fail fail file" when the render fails.
checksum_line() {
  local report
  if report=$("$ours" --pixels "$1" 1 150 "$scratch/page.png" 1 2>/dev/null); then
    printf '%s %s %s\n' "$(sha256sum "$scratch/page.png" | cut -d' ' -f1)" \
      "$(sed -n 's/^pixels: //p' <<<"$report")" "$1"
  else
    printf 'fail fail %s\n' "$1"
  fi
}

if [[ ${1:-} == --write ]]; then
  shift
  for f in "$@"; do checksum_line "$f"; done >"$table"
  echo "wrote $# lines to $table"
  exit 0
fi

changed=0 lines=0
while read -r png pixels file; do
  lines=$((lines + 1))
  now=$(checksum_line "$file")
  read -r now_png now_pixels _ <<<"$now"
  if [[ $now_pixels != "$pixels" ]]; then
    echo "PIXELS $file: $pixels -> $now_pixels"
    changed=1
  elif [[ $now_png != "$png" ]]; then
    echo "PNG    $file: same pixels, PNG $png -> $now_png"
    changed=1
  fi
done <"$table"
echo "$lines files compared, $( ((changed)) && echo "some changed" || echo "all identical")"
exit "$changed"
