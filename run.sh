#!/usr/bin/env bash
# Builds the player (release) and runs it with the given arguments. Without arguments it shows the
# information of the project's demo module and renders it to a raw file in the build folder.
# Installs the Debian packages it needs when they are missing. Incremental: reruns reuse build/release.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
bash scripts/ensure-packages.sh "${KORVANE_BUILD_PACKAGES[@]}"

build_dir=${KORVANE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${KORVANE_JOBS:-$(nproc)}"
player="$build_dir/korvane123"

if [ "$#" -gt 0 ]; then
  exec "$player" "$@"
fi

# Render mode writes next to its input, so the demo is rendered from a copy in the build folder.
demo="$build_dir/korvane-demo.mod"
cp demo/korvane-demo.mod "$demo"
"$player" --info "$demo"
"$player" --render --force --output-type raw "$demo"
echo "Rendered $demo.raw (raw PCM: 44100 Hz, 16-bit signed little-endian, stereo)."
