#!/usr/bin/env bash
# The layering check on a small fixture tree: it passes the tree as built,
# and fails, naming file and line, on each planted fault.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

put() {  # put PATH LINE...: a file of the fixture, one argument a line
  local path=$work/tree/$1; shift
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$@" > "$path"
}

fresh_tree() {
  rm -rf "$work/tree"
  put core/src/pdf/object.h '#pragma once' '#include <vector>'
  put core/src/pdf/object.cpp '#include "pdf/object.h"' '#include "helper.h"'
  put core/src/fonts/cmap.h '#pragma once' '#include "pdf/object.h"'
  put core/src/content/interpreter.h '#pragma once' '#include "fonts/cmap.h"'
  put core/src/content/interpreter.cpp '#include "content/interpreter.h"' '#include "fonts/cmap.h"' \
    '  #  include "pdf/object.h"'
  put core/src/render/canvas.h '#pragma once' '#include "content/interpreter.h"'
  put core/src/render/canvas.cpp '#include "render/canvas.h"' '#include "content/interpreter.h"'
  put core/src/convert/xlsx.h '#pragma once' '#include "render/canvas.h"'
  put desktop/app/src/ipc/dispatcher.h '#pragma once' '#include "render/canvas.h"'
  put desktop/app/src/ipc/dispatcher.cpp '#include "ipc/dispatcher.h"' '#include "render/canvas.h"'
  put desktop/app/src/session/tabs.h '#pragma once' '#include "ipc/dispatcher.h"'
  put desktop/app/src/session/tabs.cpp '#include "session/tabs.h"' '#include "ipc/dispatcher.h"' \
    '#include "pdf/object.h"' '#include "convert/xlsx.h"'
  put desktop/app/src/convert/convert_file.h '#pragma once' '#include "session/tabs.h"'
  put desktop/app/src/main.cpp '#include "convert/convert_file.h"' '#include "session/tabs.h"'
  put desktop/ui/src/api/types.ts 'export interface Backend { invoke(): void }'
  put desktop/ui/src/api/adapter.ts 'import type { Backend } from "./types";' 'import { thing } from "../lib/thing";'
  put desktop/ui/src/lib/thing.ts '// import { nothing } from "../api/adapter";' 'export const thing = "from \"x\"";'
}

expect() {  # expect NAME pass|fail [TEXT...]: the check's outcome, and lines its output must hold
  local name=$1 want=$2 out status=0; shift 2
  out=$("$script" "$work/tree" 2>&1) || status=$?
  local got=$([[ $status == 0 ]] && echo pass || echo fail)
  local ok=$([[ $got == "$want" ]] && echo yes || echo no)
  for text in "$@"; do grep -qF -- "$text" <<< "$out" || ok=no; done
  if [[ $ok == yes ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: wanted $want${*:+ with: $*}, got $got:"
    sed 's/^/     /' <<< "$out"
    failures=$((failures + 1))
  fi
}

fresh_tree
expect "a tree whose includes run down passes" pass

put core/src/pdf/document.h '#pragma once' '' '#include "content/interpreter.h"'
expect "an engine include that runs up fails at its line" fail \
  "core/src/pdf/document.h:3: pdf/ includes content/interpreter.h, which stands above it"

fresh_tree
put core/src/fonts/shown_text.cpp '#include "fonts/shown_text.h"' '#include "render/canvas.h"' \
  '#include "content/interpreter.h"'
expect "every upward include of a file is named" fail \
  "core/src/fonts/shown_text.cpp:2: fonts/ includes render/canvas.h" \
  "core/src/fonts/shown_text.cpp:3: fonts/ includes content/interpreter.h"

fresh_tree
put desktop/app/src/session/export.cpp '#include "convert/convert_file.h"'
expect "an application folder named as an engine one is told apart by its files" fail \
  "desktop/app/src/session/export.cpp:1: session/ includes convert/convert_file.h"

fresh_tree
put core/src/widgets/button.cpp '#include "pdf/object.h"'
expect "a folder missing from the layer list fails" fail "core/src/widgets: folder in no layer list"

fresh_tree
put desktop/app/src/ipc/events.cpp '#include "ipc/events.h"' '#include "session/tabs.h"'
expect "an application include that runs up fails" fail \
  "desktop/app/src/ipc/events.cpp:2: ipc/ includes session/tabs.h, which stands above it"

fresh_tree
put desktop/ui/src/lib/thing.ts 'import type { Backend } from "../api/adapter";' 'export const thing = 1;'
expect "an import circle in the interface fails, type imports included" fail \
  "import circle:" "adapter.ts -> " "lib/thing.ts -> " "api/adapter.ts"

fresh_tree
put desktop/ui/src/lib/thing.ts 'export { x } from "./more";'
put desktop/ui/src/lib/more.tsx 'export const x = () => import("../api/adapter");'
expect "re-exports and dynamic imports count" fail "import circle:"

if [[ $failures != 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
