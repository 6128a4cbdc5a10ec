#!/usr/bin/env bash
# One direction of dependence: a source folder includes only its own headers
# and those of folders listed before it in its layer list below. Fails naming
# file and line of every include that runs up, and every folder missing from
# the lists. The interface's modules must import no circle.
#
# usage: scripts/check-layers.sh [ROOT]   (ROOT: the repository, by default this one)
#
# Where a new folder goes: just above the highest folder it includes. Where
# two folders need each other, the shared piece moves down or gets a folder
# of its own; never a forwarding header.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# The engine, bottom to top.
CORE_LAYERS="process pdf fonts images content render text_edit markup pages sign ocr convert"
# The application, bottom to top; every one of its folders stands above the
# whole engine. Files at the top of desktop/app/src (main.cpp) stand above all.
APP_LAYERS="strings ipc platform print scan settings dms cloud capture ocr_runtime audit session update ai review signing convert recent commands batch shell"

# $1 source folder, $2 its layers. Only includes of this tree's own files are
# checked: the engine's headers (the application includes them, and both trees
# have a convert/) and libraries' are not this tree's.
check_tree() {
  local src=$1 layers=$2
  [[ -d $src ]] || return 0
  local dirs
  dirs=$(cd "$src" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
  {
    echo "@dirs $dirs" | tr '\n' ' '
    echo
    (cd "$src" && find . -type f -printf '@file %P\n')
    (cd "$src" && grep -rnE --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.cc' \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . || true)
  } | awk -v layers="$layers" -v src="${src#"$root"/}" '
    BEGIN {
      n = split(layers, list, " ")
      for (i = 1; i <= n; i++) rank[list[i]] = i
      bad = 0
    }
    /^@dirs / {
      for (i = 2; i <= NF; i++)
        if (!($i in rank)) { printf "%s/%s: folder in no layer list of scripts/check-layers.sh\n", src, $i; bad = 1 }
      next
    }
    /^@file / { own[substr($0, 7)] = 1; next }
    {
      # ./folder/file.h:LINE:#include "other/x.h"
      path = $0; sub(/^\.\//, "", path)
      file = path; sub(/:.*/, "", file)
      rest = substr(path, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      if (index(file, "/") == 0) next            # top-level files stand above every folder
      from = file; sub(/\/.*/, "", from)
      if (index(target, "/") == 0) next          # a header beside the file
      to = target; sub(/\/.*/, "", to)
      if (to == from || !(target in own) || !(from in rank) || !(to in rank)) next
      if (rank[to] > rank[from]) {
        printf "%s/%s:%s: %s/ includes %s, which stands above it (%s)\n", src, file, line, from, target, layers
        bad = 1
      }
    }
    END { exit bad }'
}

status=0
check_tree "$root/core/src" "$CORE_LAYERS" || status=1
check_tree "$root/desktop/app/src" "$APP_LAYERS" || status=1
if [[ -d $root/desktop/ui/src ]]; then
  node "$(dirname "$0")/check-import-circles.mjs" "$root/desktop/ui/src" || status=1
fi
if [[ $status != 0 ]]; then
  echo "check-layers: includes must run down the layer lists in scripts/check-layers.sh" >&2
fi
exit $status
