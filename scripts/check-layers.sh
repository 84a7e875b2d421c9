#!/usr/bin/env bash
# Fails when a library includes a header of a layer above it, or of tools/, tests/, bench/ or fuzz/.
# Layers, lowest first: platform < protocol < client < startup < app; history stands beside startup
# and uses none of them, and only recording, app and tools may use it; recording (the history
# recorder shared by the window and the console client) may use every library but app.
# Usage: scripts/check-layers.sh [SOURCE_ROOT]   (default: the tree this script is in)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
layers=(platform protocol client startup app)
above=(tools tests bench fuzz)
status=0
for ((i = ${#layers[@]} - 1; i >= 0; i--)); do
  layer=${layers[i]}
  [ -d "$layer" ] || continue
  forbidden=("${above[@]}")
  for ((j = i + 1; j < ${#layers[@]}; j++)); do forbidden+=("${layers[j]}"); done
  pattern=$(IFS='|'; echo "${forbidden[*]}")
  if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)/" "$layer" \
              --include='*.h' --include='*.cpp' --include='*.in'); then
    echo "$layer includes a layer above it:"
    echo "$hits"
    status=1
  fi
done
if [ -d history ]; then
  if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(platform|protocol|client|startup|app|tools|tests|bench|fuzz)/' \
              history --include='*.h' --include='*.cpp'); then
    echo "history includes another layer:"; echo "$hits"; status=1
  fi
  for layer in platform protocol client startup; do
    [ -d "$layer" ] || continue
    if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"history/' "$layer" --include='*.h' --include='*.cpp'); then
      echo "$layer includes history:"; echo "$hits"; status=1
    fi
  done
fi
if [ -d recording ]; then
  if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(app|tools|tests|bench|fuzz)/' \
              recording --include='*.h' --include='*.cpp'); then
    echo "recording includes a layer above it:"; echo "$hits"; status=1
  fi
  for layer in platform protocol client startup history; do
    [ -d "$layer" ] || continue
    if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"recording/' "$layer" --include='*.h' --include='*.cpp'); then
      echo "$layer includes recording:"; echo "$hits"; status=1
    fi
  done
fi
[ $status -eq 0 ] && echo "every library includes only its own layer and those below it"
exit $status
