#!/usr/bin/env bash
# Checks or applies the layout of .clang-format (clang-format 14):
#   scripts/format.sh --check [base]   the C and C++ files changed since `base` (default: main), dry
#                                      run; fails and lists what would change when one is off
#   scripts/format.sh --apply FILE...  rewrites the given files in place
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format-14}
command -v "$clang_format" >/dev/null || clang_format=clang-format
sources='\.(c|h|cpp|hpp)$'

case "${1:-}" in
  --check)
    base=${2:-main}
    mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" -- | grep -E "$sources" || true)
    if [ ${#files[@]} -eq 0 ]; then
      echo "no C or C++ files changed since $base"
      exit 0
    fi
    "$clang_format" --dry-run -Werror "${files[@]}"
    echo "${#files[@]} files changed since $base are formatted"
    ;;
  --apply)
    shift
    if [ $# -eq 0 ]; then
      echo "usage: scripts/format.sh --apply FILE..." >&2
      exit 2
    fi
    "$clang_format" -i "$@"
    ;;
  *)
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
