#!/usr/bin/env bash
# Builds the player (release) and runs it with the given arguments.
# Installs the Debian packages it needs when they are missing. Incremental: reruns reuse build/release.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
bash scripts/ensure-packages.sh "${KORVANE_BUILD_PACKAGES[@]}"

build_dir=${KORVANE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
if [ ! -x "$build_dir/korvane123" ]; then
  echo "Built the library in $build_dir; the korvane123 player is not part of this version yet." >&2
  exit 0
fi
exec "$build_dir/korvane123" "$@"
