#!/usr/bin/env bash
# Builds Brevix in build/ and measures it against the floor program (bench/README.md): start-up,
# memory, idle cost, hand-over to the main window, close, and the probe's footprint.
#
#   scripts/bench.sh                 5 runs of each program (about 6 minutes idle)
#   scripts/bench.sh --runs N        N runs of each program
#   scripts/bench.sh --quick         one short run of everything, to show that it works
#   scripts/bench.sh --no-build      use build/ as it is (scripts/test.sh has just built it)
#   scripts/bench.sh --baseline DIR  also measure the shell of another build folder (say, one
#                                    built from the commit before a change) in the same runs
#   scripts/bench.sh --force-mode M  start the shells drawing in M (software or composited)
#                                    instead of the mode they choose for this machine
#
# Writes build/bench/results.json (build/bench/quick.json in quick mode) and prints a table.
# It fails only when it cannot measure, never because a figure is slow.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=yes
arguments=()
output=build/bench/results.json
while (($#)); do
  case "$1" in
    --no-build) build=no ;;
    --quick) arguments+=(--quick); output=build/bench/quick.json ;;
    --runs) arguments+=(--runs "$2"); shift ;;
    --baseline) arguments+=(--baseline "$2"); shift ;;
    --force-mode) arguments+=(--force-mode "$2"); shift ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [[ "$build" == yes ]]; then
  scripts/install-deps.sh
  cmake -S . -B build
  cmake --build build -j2
fi
# Debian's interpreter, whatever else PATH may offer first.
exec /usr/bin/python3 bench/measure.py --build build --page ui/loading.html --out "$output" \
  "${arguments[@]}"
