#!/usr/bin/env bash
# Runs the fuzz targets of fuzz/ for a given time each, two at a time:
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 60 s, every target)
# The fuzzers must be built (scripts/gates.sh builds them in build-gates/, or
# BREVIX_FUZZ_BUILD names another folder). Each starts from its checked-in seeds in
# fuzz/corpus/<target>/ plus what earlier runs found (kept in <build>/fuzz-corpus/, never
# written back to the source tree). A crash leaves its input in <build>/fuzz-artifacts/ and
# fails the run; the input belongs in fuzz/corpus/<target>/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
shift || true
build=${BREVIX_FUZZ_BUILD:-build-gates}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
# Leaks count as findings too; a fuzzer stops at its first finding of any kind.
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer}

run_one() {
  local target=$1 seconds=$2 build=$3
  local corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" \
    "$corpus" "fuzz/corpus/$target" >"$build/fuzz-logs/$target.log" 2>&1
  local status=$?
  local runs per_second
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-logs/$target.log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz-logs/$target.log")
  if ((status == 0)); then
    printf 'fuzz: %-22s %10s executions, %7s per second\n' "$target" "${runs:-?}" "${per_second:-?}"
  else
    printf 'fuzz: %-22s FAILED (status %d); log: %s\n' "$target" "$status" \
      "$build/fuzz-logs/$target.log"
    grep -E '^(==|SUMMARY|.*runtime error)' "$build/fuzz-logs/$target.log" | head -n 20
  fi
  return "$status"
}
export -f run_one

printf '%s\n' "${targets[@]}" |
  xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build"
