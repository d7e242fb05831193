#!/usr/bin/env bash
# Builds the player (release) and runs it with the given arguments. Without arguments it shows the
# information of the project's demo module and renders it to a raw file in the build folder.
# Installs the Debian packages it needs when they are missing. Incremental: reruns reuse build/release.
# The player runs in the caller's folder, so relative file, output and playlist paths are the
# caller's; the package installation and the build output go to the error output, so "--stdout"
# gives audio alone.
# KORVANE_BUILD_DIR (relative to this folder) chooses another build folder.
set -euo pipefail
project=$(cd "$(dirname "$0")" && pwd)
source "$project/scripts/packages.sh"
bash "$project/scripts/ensure-packages.sh" "${KORVANE_BUILD_PACKAGES[@]}"

build_dir=${KORVANE_BUILD_DIR:-build/release}
case $build_dir in
  /*) ;;
  *) build_dir=$project/$build_dir ;;
esac
cmake -S "$project" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${KORVANE_JOBS:-$(nproc)}" >&2
player="$build_dir/korvane123"

if [ "$#" -gt 0 ]; then
  exec "$player" "$@"
fi

# Render mode writes next to its input, so the demo is rendered from a copy in the build folder.
demo="$build_dir/korvane-demo.mod"
cp "$project/demo/korvane-demo.mod" "$demo"
"$player" --info "$demo"
"$player" --render --force --output-type raw "$demo"
echo "Rendered $demo.raw (raw PCM: 44100 Hz, 16-bit signed little-endian, stereo)."
