#!/usr/bin/env bash
# tools/check-layers on a planted tree: each way an include can reach a layer
# above (a path up and out, angle brackets, no space after include) is
# reported, and includes it may make (its own folder's, bare or not, a system
# header's) are not. usage: layers_test.sh CHECK-LAYERS
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{kernels,engine,cli,frei0r,tests}
touch "$tree"/cli/run.h "$tree"/engine/pool.h "$tree"/tests/model.h "$tree"/cli/own.h "$tree"/frei0r/model.h
printf '#include "../cli/run.h"\n' >"$tree/engine/up.h"
printf '#include <engine/pool.h>\n' >"$tree/kernels/angle.h"
printf '#include"tests/model.h"\n' >"$tree/frei0r/tight.cpp"
printf '#include "own.h"\n#include "cli/own.h"\n#include <stdio.h>\n#include "engine/pool.h"\n' >"$tree/cli/fine.cpp"
printf '#include "model.h"\n' >"$tree/frei0r/bare.cpp"
status=0
out=$(python3 "$check" "$tree") || status=$?
[ "$status" = 1 ] || { echo "check-layers passed a tree with breaches: $out"; exit 1; }
for breach in "engine/up.h:1: engine/ includes ../cli/run.h" "kernels/angle.h:1: kernels/ includes engine/pool.h" \
  "frei0r/tight.cpp:1: frei0r/ includes tests/model.h"; do
  grep -qF "$breach" <<<"$out" || { echo "not reported: $breach"; echo "$out"; exit 1; }
done
[ "$(grep -c ': .*/ includes ' <<<"$out")" = 3 ] || { echo "more than the planted breaches: $out"; exit 1; }
echo "check-layers reports the 3 planted breaches and nothing else"
