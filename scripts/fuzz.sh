#!/usr/bin/env bash
# Fuzzes the readers one group of formats at a time:
#   scripts/fuzz.sh <group|all> [seconds per group, default 600]
# Groups follow the rows of the format loader table and the container unpackers:
#   classic     the classic PC trackers: XM, IT and the own format, ITP, S3M, STM, STX, MTM, 669, FAR,
#               ULT, PTM
#   amiga       Amiga, Atari and Archimedes trackers: MOD, M15, PT36, ICE, OKT, MED, DBM, DIGI, DTM,
#               SymMOD, SFX, STP, DSym, GTK, GT2
#   pc          the later PC trackers: MDL, AMS (both), DMF, AMF (ASYLUM), MT2, IMF, PLM
#   drivers     formats of sound drivers and FM players: DSM, AMF (DSMI), PSM, PSM16, GDM, AM, MUS
#               (Karl Morton), FMT, C67
#   packed      whole-file packed formats: MO3, J2B; and the Vorbis decoder's other inputs: Ogg files
#               (imported as samples) and XM files with Ogg-packed samples (also in classic)
#   containers  MMCMP, PP20, XPK, UMX
#   imports     the sample and instrument file readers (WAV, W64, AIFF/AIFC, 8SVX/16SV/MAUD, AU, CAF,
#               BRR, ITS/ITI, XI, S3I, SBI, GF1 patches, Ogg Vorbis, MP3): every input is imported as a
#               sample and as an instrument into a song that is playing the slot it replaces, which
#               then renders on (test/fuzz/import_fuzz.cpp); seeded from the import tests' files and
#               a few files of each format written by sox, lame and oggenc where installed
#   amplification  every reader, from the load-budget test's files that declare the most data from
#               the fewest bytes (the pattern cells and sample bytes a load may make)
#   flow        not libFuzzer: the random song-flow table of the engine tests (small modules of every
#               format family built from a seed, measured, played and sought in) over new seeds for
#               the given seconds, in blocks of KORVANE_FLOW_BLOCK seeds (default 500) from
#               KORVANE_FLOW_FIRST_SEED (default: taken from the clock), one block per worker at a
#               time; the failing seeds, each with the module shrunk to the commands its failure
#               needs, land in build/fuzz/findings/flow/. `all` runs it last.
#   cuts        not libFuzzer either: the loader tests' two tables of every reader's fixture cut at
#               random points, half the time each (each copy must warn or be refused; a stream that
#               ends there must load as the copy) over new seeds, in blocks of
#               KORVANE_CUT_BLOCK seeds (default 200) from KORVANE_CUT_FIRST_SEED; the failing
#               blocks' logs land in build/fuzz/findings/cuts/ and cuts-streams/. `all` runs it
#               after flow.
#   ogg         not libFuzzer either: the codec tests' table of random chains of Ogg Vorbis streams
#               with damaged, changed or missing pages, each decoded through the sample-file import,
#               an XM and an MO3 file and compared with oggdec reading a pipe, and its table of
#               streams whose page numbers and last flags come in random orders, which must also cost
#               a few looks at each page, over new seeds in blocks
#               of KORVANE_OGG_DAMAGE_BLOCK seeds (default 100) from KORVANE_OGG_DAMAGE_FIRST_SEED;
#               the failing blocks' logs land in build/fuzz/findings/ogg/. `all` runs it after cuts.
#               These tables stop a block at the end of the group's time (KORVANE_SEEDS_UNTIL: no seed
#               starts after it), so a group ends within a seed of the time asked.
# (test/tools/korvane_fuzz_seeds.cpp holds the same table row by row for the first six.)
#
# Seeds: the loader and codec tests run once with KORVANE_FUZZ_SEED_DIR set and leave every fixture
# they load there; korvane_fuzz_seeds then sorts those and the shared corpus (linked, never copied)
# into one seed folder per group by the probe that takes each file (imports and amplification have
# seed folders of their own); inputs slower than a tenth of the time limit under the sanitizers
# (KORVANE_FUZZ_SLOW_MS, default 1000) are left out, and inputs that fail as they stand are findings
# at once, left out of the start. The fuzzer is test/fuzz/module_fuzz.cpp (import_fuzz.cpp for
# imports) built with clang, AddressSanitizer and UndefinedBehaviorSanitizer, run with libFuzzer's
# workers on inputs up to 64 KB; an input whose own heap goes over 1 GB (counted by the target per
# input, test/fuzz/input_heap.cpp), one allocation of more than 512 MB or more than 10 s is a
# finding. A worker's resident size is no measure of one input (the sanitizer's quarantine and
# allocator caches keep freed memory from input to input): the workers run with a small quarantine
# and give freed memory back to the system, and libFuzzer's limit on the process stays only as a
# backstop at 2 GB. Every finding is replayed alone in a fresh process with the same limits before
# it counts: those that reproduce stay in build/fuzz/findings/<group>/ (each one becomes a small
# fixture test), the others move to build/fuzz/findings/<group>/not-reproduced-alone/ and are
# counted apart.
set -euo pipefail
cd "$(dirname "$0")/.."

groups_known=(classic amiga pc drivers packed containers amplification imports)
group=${1:-}
seconds=${2:-600}
flow=false
cuts=false
ogg=false
if [ "$group" = all ]; then
  groups=("${groups_known[@]}")
  flow=true
  cuts=true
  ogg=true
elif [ "$group" = flow ]; then
  groups=()
  flow=true
elif [ "$group" = cuts ]; then
  groups=()
  cuts=true
elif [ "$group" = ogg ]; then
  groups=()
  ogg=true
elif [[ " ${groups_known[*]} " == *" $group "* ]]; then
  groups=("$group")
else
  echo "usage: scripts/fuzz.sh <${groups_known[*]// /|}|flow|cuts|ogg|all> [seconds per group]" >&2
  exit 2
fi

source scripts/packages.sh
bash scripts/ensure-packages.sh "${KORVANE_BUILD_PACKAGES[@]}" "${KORVANE_TEST_PACKAGES[@]}" clang
jobs=${KORVANE_JOBS:-3}
workers=${KORVANE_FUZZ_WORKERS:-2}
corpus_dir=${KORVANE_CORPUS_DIR:-$PWD/../shared/corpus}
build_dir=${KORVANE_FUZZ_BUILD_DIR:-build/fuzz}

# The sanitizer build (the one test.sh uses): its tests write the fixtures, and its engine tests hold
# the song-flow table, its loader tests the cut-file table.
seed_build=${KORVANE_SEED_BUILD_DIR:-build/debug}
cmake -S . -B "$seed_build" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_WERROR=ON -DKORVANE_TESTS=ON >/dev/null

# Runs a seeded random table of the tests over blocks of new seeds until the time is used up:
#   fuzz_table NAME PROGRAM FILTER PREFIX BLOCK FAILURE [VAR=VALUE ...]
# The table reads its seeds from PREFIX_FIRST_SEED and PREFIX_SEEDS, starts none after
# KORVANE_SEEDS_UNTIL (a seed takes seconds under the sanitizers, a block many minutes) and prints
# how many it ran; a block that fails leaves its log as a finding, and FAILURE is the pattern of one
# failure's line in it.
fuzz_table() {
  local name=$1 program=$2 filter=$3 prefix=$4 block=$5 failure=$6
  shift 6
  cmake --build "$seed_build" -j "$jobs" --target "$program"
  local findings="$build_dir/findings/$name" logs="$build_dir/logs/$name" first_var="${prefix}_FIRST_SEED"
  local next=${!first_var:-$(($(date +%s) * 1000))} end=$((SECONDS + seconds)) until=$(($(date +%s) + seconds)) w
  mkdir -p "$findings"
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "== $name: $seconds s with $workers workers from seed $next"
  while ((SECONDS + 5 < end)); do
    for ((w = 0; w < workers; w++)); do
      (env "${prefix}_FIRST_SEED=$next" "${prefix}_SEEDS=$block" KORVANE_SEEDS_UNTIL="$until" "$@" \
        ASAN_OPTIONS=detect_leaks=0 "$seed_build/$program" --gtest_filter="$filter" >"$logs/$next.txt" 2>&1 ||
        cp "$logs/$next.txt" "$findings/seeds-$next.txt") &
      next=$((next + block))
    done
    wait
  done
  local found tried
  found=$(cat "$findings"/seeds-*.txt 2>/dev/null | grep -c "$failure" || true)
  tried=$(cat "$logs"/*.txt 2>/dev/null | awk '/^seeds run: / { n += $3 } END { print n + 0 }')
  echo "$name: $tried seeds, $found failures in $findings" | tee "$build_dir/summary-$name.txt"
}

# The failing seeds of the song-flow table come with their modules shrunk to what the failure needs.
fuzz_flow() {
  fuzz_table flow test_engine 'SongFlowRandom.*' KORVANE_FLOW "${KORVANE_FLOW_BLOCK:-500}" '^seed [0-9]*:' \
    KORVANE_FLOW_SHRINK=1
}

# Two tables share the time: each starts no seed after its own end, so run together the first
# would take it all.
fuzz_cuts() {
  local all=$seconds
  seconds=$((all / 2))
  fuzz_table cuts test_loaders 'CutFileWarning.CutsAnywhereWarnOrAreRefused' KORVANE_CUT "${KORVANE_CUT_BLOCK:-200}" \
    'cut after'
  seconds=$((all - all / 2))
  fuzz_table cuts-streams test_loaders 'CutFileWarning.CutsAnywhereLoadTheSameFromAShortStream' KORVANE_CUT \
    "${KORVANE_CUT_BLOCK:-200}" 'cut after'
  seconds=$all
}

# The damaged Ogg chains need oggenc and oggdec, which the test packages bring.
fuzz_ogg() {
  fuzz_table ogg test_codecs 'VorbisDamage.RandomDamagedChainsDecodeAsTheReferenceTool:OggLastFlagLooks.Random*' \
    KORVANE_OGG_DAMAGE \
    "${KORVANE_OGG_DAMAGE_BLOCK:-100}" ': seed [0-9]*:'
}

if ((${#groups[@]} == 0)); then
  mkdir -p "$build_dir"
  [ "$flow" = true ] && fuzz_flow
  [ "$cuts" = true ] && fuzz_cuts
  [ "$ogg" = true ] && fuzz_ogg
  exit 0
fi

cmake --build "$seed_build" -j "$jobs" --target test_loaders test_loaders_budget test_codecs

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target korvane_fuzz korvane_import_fuzz korvane_fuzz_seeds
build_dir=$(cd "$build_dir" && pwd)

# A few short files of every format the audio tools write, for the imports group: sox's containers
# at several widths, rates and channel counts, lame's MP3 and oggenc's Ogg Vorbis.
write_tool_seeds() {
  local folder=$1 tone
  mkdir -p "$folder"
  tone=$(mktemp -d)
  if command -v sox >/dev/null; then
    local type spec i=0
    for type in wav aiff aifc au 8svx caf w64; do
      for spec in "-r 8000 -c 1 -b 8" "-r 22050 -c 2 -b 16" "-r 44100 -c 1 -b 24"; do
        i=$((i + 1))
        # 8SVX holds 8-bit data only.
        [ "$type" = 8svx ] && spec="${spec% -b *} -b 8"
        sox -q -n $spec "$folder/sox-$i.$type" synth 0.02 sine 440 2>/dev/null || true
      done
    done
    sox -q -n -r 22050 -c 1 -b 32 -e floating-point "$folder/sox-float.wav" synth 0.02 sine 440 2>/dev/null || true
    sox -q -n -r 8000 -c 1 -e u-law "$folder/sox-ulaw.wav" synth 0.02 sine 440 2>/dev/null || true
    sox -q -n -r 8000 -c 1 -e ima-adpcm "$folder/sox-ima.wav" synth 0.05 sine 440 2>/dev/null || true
    sox -q -n -r 22050 -c 1 -b 16 "$tone/mono.wav" synth 0.3 sine 440 2>/dev/null || true
    sox -q -n -r 44100 -c 2 -b 16 "$tone/stereo.wav" synth 0.3 sine 440 2>/dev/null || true
  fi
  local wav
  for wav in "$tone"/*.wav; do
    [ -f "$wav" ] || continue
    if command -v lame >/dev/null; then
      lame --quiet -b 32 "$wav" "$folder/lame-$(basename "$wav" .wav).mp3" || true
      lame --quiet -V 9 "$wav" "$folder/lame-vbr-$(basename "$wav" .wav).mp3" || true
    fi
    if command -v oggenc >/dev/null; then
      oggenc --quiet -q 0 -o "$folder/oggenc-$(basename "$wav" .wav).ogg" "$wav" || true
    fi
  done
  rm -rf "$tone"
}

# The fixtures are written again only when the test programs changed.
fixtures="$build_dir/seeds/fixtures"
stamp="$build_dir/seeds/fixtures.stamp"
if [ ! -e "$stamp" ] || [ "$seed_build/test_loaders" -nt "$stamp" ] || [ "$seed_build/test_loaders_budget" -nt "$stamp" ] ||
  [ "$seed_build/test_codecs" -nt "$stamp" ]; then
  rm -rf "$build_dir/seeds"
  mkdir -p "$fixtures"
  echo "Writing the test fixtures to $fixtures"
  for program in test_loaders test_loaders_budget test_codecs; do
    # The corpus tests are left out: the corpus is sorted in directly below.
    KORVANE_FUZZ_SEED_DIR="$fixtures" ASAN_OPTIONS=detect_leaks=0 \
      "$seed_build/$program" --gtest_filter='-*Corpus*' >/dev/null 2>&1 ||
      echo "warning: $program failed; its fixtures are kept all the same" >&2
  done
  # The imports group starts from the sample and instrument files of the import tests, and from files
  # the audio tools write.
  KORVANE_FUZZ_SEED_DIR="$build_dir/seeds/imports" ASAN_OPTIONS=detect_leaks=0 "$seed_build/test_codecs" \
    --gtest_filter='*Import*:SampleFileDispatch.*:ModuleCopies.*:DamagedSampleFiles.*:SoxSampleFiles.*:BRR.*:VorbisStreams.*:MP3Streams.*' \
    >/dev/null 2>&1 || echo "warning: the import tests failed; their fixtures are kept all the same" >&2
  write_tool_seeds "$build_dir/seeds/imports"
  # The amplification group starts from the load-budget test's files alone, whatever reader takes them.
  KORVANE_FUZZ_SEED_DIR="$build_dir/seeds/amplification" ASAN_OPTIONS=detect_leaks=0 \
    "$seed_build/test_loaders_budget" --gtest_filter='*LoadBudget*' >/dev/null 2>&1 ||
    echo "warning: the load-budget test failed; its fixtures are kept all the same" >&2
  touch "$stamp"
fi
rm -rf "$build_dir/seeds/sorted"
sources=("$fixtures")
for folder in "$corpus_dir/music" "$corpus_dir/hostile"; do
  [ -d "$folder" ] && sources+=("$folder")
done
"$build_dir/korvane_fuzz_seeds" "$build_dir/seeds/sorted" "${sources[@]}"
for group in amplification imports; do
  mkdir -p "$build_dir/seeds/$group"
  ln -sfn "$build_dir/seeds/$group" "$build_dir/seeds/sorted/$group"
done

limits=(-max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)
# The input's own limit, and an allocator that keeps little of what earlier inputs freed: a quarantine
# of 64 MB (a freed block larger than that is unmapped at once, so a late read of it still faults)
# and free pages handed back to the system every half second.
export KORVANE_FUZZ_INPUT_HEAP_MB=${KORVANE_FUZZ_INPUT_HEAP_MB:-1024}
export ASAN_OPTIONS=${KORVANE_FUZZ_ASAN_OPTIONS:-quarantine_size_mb=64:allocator_release_to_os_interval_ms=500}

# Slow inputs stay out of the starting corpus. libFuzzer runs every starting input before it
# mutates, stops at the first one over its time limit, and spends as long on the mutants of a slow
# one: the largest shapes the load budget allows (whole-budget Vorbis samples, long patterns, long
# SymMOD positions) take under a second in Release but several under the sanitizers, and a few of
# them left a group with no executions at all. Each input is timed once per build of each fuzzer
# (the times are kept in $build_dir/input-times-<fuzzer>.txt); those slower than a tenth of the time
# limit are left out and named, seeds by a start folder of links without them, the fuzzer's own
# corpus entries by moving them to $build_dir/slow/<group>.
slow_ms=${KORVANE_FUZZ_SLOW_MS:-1000}
declare -A input_ms

# The fuzzer of a group, and the times of its inputs.
use_fuzzer() {
  fuzzer=korvane_fuzz
  [ "$1" = imports ] && fuzzer=korvane_import_fuzz
  times="$build_dir/input-times-$fuzzer.txt"
  [ "$build_dir/$fuzzer" -nt "$times" ] && : >"$times"
  input_ms=()
  while IFS=$'\t' read -r ms file; do input_ms["$file"]=$ms; done <"$times"
}

# Times the inputs not yet timed with the fuzzer itself, one process for all of them. When the
# process ends early, the input it was running either went over the time limit (and counts as slow)
# or crashed (time -1: it is a finding as it stands, kept with the group's findings and left out of
# the start, since libFuzzer would stop on it before it mutates anything).
time_inputs() {
  local pending=() rest file ms log="$build_dir/input-times.log"
  for file in "$@"; do
    [ -n "${input_ms[$file]:-}" ] || pending+=("$file")
  done
  while ((${#pending[@]} > 0)); do
    echo "timing ${#pending[@]} inputs under the sanitizers"
    mkdir -p "$build_dir/logs/timing"
    "$build_dir/$fuzzer" -runs=1 -timeout=60 -rss_limit_mb=0 -malloc_limit_mb=512 \
      -artifact_prefix="$build_dir/logs/timing/" "${pending[@]}" >"$log" 2>&1 || true
    while IFS=$'\t' read -r ms file; do
      input_ms["$file"]=$ms
      printf '%s\t%s\n' "$ms" "$file" >>"$times"
    done < <(sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2\t\1/p' "$log")
    rest=()
    for file in "${pending[@]}"; do
      [ -n "${input_ms[$file]:-}" ] || rest+=("$file")
    done
    if ((${#rest[@]} > 0)); then
      if grep -q 'ERROR: libFuzzer: timeout' "$log"; then
        ms=60000
      else
        ms=-1
      fi
      input_ms["${rest[0]}"]=$ms
      printf '%s\t%s\n' "$ms" "${rest[0]}" >>"$times"
      rest=("${rest[@]:1}")
    fi
    pending=("${rest[@]}")
  done
}

# Replays each new finding of a group alone, in a fresh process with the fuzzing limits: a finding
# that does not fail again there (a worker's memory grown over many inputs, a state left by an
# earlier input) moves to not-reproduced-alone/ with its log, so the next person starts from one that
# does.
confirm_alone() {
  local group=$1 findings=$2 file log apart="$2/not-reproduced-alone" confirmed="$2/confirmed"
  mkdir -p "$confirmed"
  for file in "$findings"/*; do
    [ -f "$file" ] && [ ! -e "$confirmed/$(basename "$file").log" ] || continue
    log="$confirmed/$(basename "$file").log"
    if "$build_dir/$fuzzer" "${limits[@]}" -artifact_prefix="$build_dir/logs/$group/alone-" "$file" \
      >"$log" 2>&1; then
      mkdir -p "$apart"
      mv "$log" "$apart/$(basename "$file").log"
      mv "$file" "$apart/"
      echo "not reproduced alone: $apart/$(basename "$file")"
    else
      echo "finding (reproduced alone): $file"
    fi
  done
}

for group in "${groups[@]}"; do
  sorted="$build_dir/seeds/sorted/$group"
  seeds="$build_dir/seeds/start/$group"
  work="$build_dir/corpus/$group"
  findings="$build_dir/findings/$group"
  logs="$build_dir/logs/$group"
  slow="$build_dir/slow/$group"
  mkdir -p "$sorted" "$work" "$findings" "$slow"
  rm -rf "$logs" "$seeds"
  mkdir -p "$seeds"
  use_fuzzer "$group"
  mapfile -t inputs < <(find -L "$sorted" "$work" -type f -exec realpath {} + | sort -u)
  time_inputs "${inputs[@]}"
  left_out=0
  index=0
  for file in "${inputs[@]}"; do
    index=$((index + 1))
    if ((${input_ms[$file]:-0} < 0)); then
      echo "finding as it stands (left out of the start): $file"
      cp -fL "$file" "$findings/start-$(basename "$file")"
      [[ "$file" == "$work"/* ]] && rm -f "$file"
    elif ((${input_ms[$file]:-0} > slow_ms)); then
      left_out=$((left_out + 1))
      echo "left out (over $slow_ms ms): $file"
      [[ "$file" == "$work"/* ]] && mv -f "$file" "$slow/"
    elif [[ "$file" != "$work"/* ]]; then
      ln -sf "$file" "$seeds/$index-$(basename "$file")"
    fi
  done
  echo "== $group: fuzzing for $seconds s with $workers workers ($left_out slow inputs left out)"
  # A worker stops at its first finding; start again until the time is used up (the corpus it
  # built stays).
  end=$((SECONDS + seconds))
  round=0
  while ((SECONDS + 5 < end)); do
    round=$((round + 1))
    mkdir -p "$logs/$round"
    (cd "$logs/$round" && "$build_dir/$fuzzer" -workers="$workers" -jobs="$workers" \
      -max_total_time=$((end - SECONDS)) "${limits[@]}" -artifact_prefix="$findings/" \
      "$work" "$seeds" >/dev/null 2>&1) || true
  done
  confirm_alone "$group" "$findings"
  # Executions: the last status line of every worker; coverage: the whole corpus replayed once.
  executions=$(cat "$logs"/*/fuzz-*.log 2>/dev/null | awk '
    /^#[0-9]+/ { n = substr($1, 2) + 0; if (n > last) last = n }
    /^INFO: Seed: / { total += last; last = 0 }
    END { print total + last }')
  coverage=$("$build_dir/$fuzzer" -runs=0 "${limits[@]}" -artifact_prefix="$logs/" "$work" "$seeds" 2>&1 |
    grep -Eo 'cov: [0-9]+ ft: [0-9]+' | tail -n 1 || true)
  found=$(find "$findings" -maxdepth 1 -type f | wc -l)
  apart=0
  [ -d "$findings/not-reproduced-alone" ] && apart=$(find "$findings/not-reproduced-alone" -type f ! -name '*.log' | wc -l)
  echo "$group: $executions executions, $coverage, $found findings in $findings" \
    "($apart not reproduced alone)" | tee "$build_dir/summary-$group.txt"
done

if [ "$flow" = true ]; then
  fuzz_flow
fi
if [ "$cuts" = true ]; then
  fuzz_cuts
fi
if [ "$ogg" = true ]; then
  fuzz_ogg
fi
