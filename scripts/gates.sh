#!/usr/bin/env bash
# The quality gates, each failing on any finding. CI (.ci/run) runs them all after the normal
# suite (scripts/test.sh):
#   asan   the whole suite, end-to-end tests included, under AddressSanitizer +
#          UndefinedBehaviorSanitizer with leak checking                     (build-gates/)
#   fuzz   every fuzz target of fuzz/ for BREVIX_FUZZ_SECONDS (default 60) each, two at a
#          time                                                              (build-gates/)
#   tidy   clang-tidy with the checks of .clang-tidy on src/, config/ and tools/embed-assets/,
#          from build-gates/'s compile commands
#   tsan   the unit tests, the supervisor's concurrent parts among them, under
#          ThreadSanitizer                                                   (build-tsan/)
# With no argument all four run; name some to run only those: scripts/gates.sh fuzz tidy
# Every gate named runs even when an earlier one failed; the summary at the end lists each
# gate's result with its wall and CPU time, and the script fails if any gate did.
#
# asan, fuzz and tidy share one clang build: ASan + UBSan with libFuzzer's coverage
# instrumentation serves both the suite and the fuzz targets, and its compile commands are
# clang's, which clang-tidy needs. Sanitizer builds are at -O1 with line tables only: enough
# for readable stack traces, and much cheaper to compile than -O2 with full debug information.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian 12's clang 16: the first with libFuzzer and a C++23 library support good enough
# for this code (see CMakeLists.txt).
llvm=/usr/lib/llvm-16/bin
# llvm-16 brings the symbolizer, named in the sanitizer options so that every process, also
# one started with an environment of its own, turns its stacks into file names and lines.
gate_packages=(clang-16 libclang-rt-16-dev clang-tidy-16 llvm-16)
symbolizer=$llvm/llvm-symbolizer
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only")

install_gate_packages() {
  scripts/install-deps.sh
  local missing=() package
  for package in "${gate_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "gates: missing packages: ${missing[*]}; install them as root with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "gates: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The package lists may be as old as the machine when every package of install-deps.sh
  # was there already.
  apt-get -o DPkg::Lock::Timeout=600 update
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

# The shared clang build; building it again when it is up to date costs a few seconds.
build_gates() {
  install_gate_packages
  if [[ ! -f build-gates/CMakeCache.txt ]]; then
    CC=$llvm/clang CXX=$llvm/clang++ cmake -S . -B build-gates \
      -DBREVIX_SANITIZE=address,undefined -DBREVIX_FUZZ=ON "${sanitizer_flags[@]}"
  fi
  cmake --build build-gates -j2
}

# Every sanitizer report goes to a file of its own as well (log_path, named after the program
# and its pid), so that a report from a child process is seen even where a test does not
# look at that child's exit status.
fresh_report_folder() {
  local folder="$PWD/$1/sanitizer-reports"
  rm -rf "$folder" && mkdir -p "$folder"
  echo "$folder"
}

fail_on_reports() {
  local folder=$1
  if compgen -G "$folder/report.*" >/dev/null; then
    echo "gates: sanitizer reports in $folder:" >&2
    cat "$folder"/report.* >&2
    return 1
  fi
}

gate_asan() {
  build_gates
  local reports status=0
  reports=$(fresh_report_folder build-gates)
  # Two tests at a time, though the suite mostly waits (its CPU time is about a third of its
  # tests' summed run time): four saved about a minute on a busy machine, but the file-chooser
  # case failed there. No test gets a second try: the end-to-end tests wait for states, not
  # for fixed times, so a test that fails here once has found something, even at the third
  # of the usual speed that the sanitizers leave.
  local common="exitcode=86:log_path=$reports/report:log_exe_name=1"
  common+=":external_symbolizer_path=$symbolizer"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:$common" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:$common" \
    LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-gates --output-on-failure -j2 || status=$?
  fail_on_reports "$reports" || status=1
  return "$status"
}

gate_fuzz() {
  build_gates
  scripts/fuzz.sh "${BREVIX_FUZZ_SECONDS:-60}"
}

gate_tidy() {
  build_gates
  local sources=()
  # The program and the build step that puts data into it; the test fixtures (tests/, the
  # demo backend) are left out. Only the files of this platform's build are in the compile
  # commands, so the Windows sources are skipped.
  mapfile -t sources < <(git ls-files 'src/*.cpp' 'config/*.cpp' 'tools/embed-assets/*.cpp')
  "$llvm/run-clang-tidy" -quiet -j 2 -p build-gates -clang-tidy-binary "$llvm/clang-tidy" \
    "${sources[@]/#/$PWD/}"
}

gate_tsan() {
  install_gate_packages
  if [[ ! -f build-tsan/CMakeCache.txt ]]; then
    CC=$llvm/clang CXX=$llvm/clang++ cmake -S . -B build-tsan -DBREVIX_SANITIZE=thread \
      "${sanitizer_flags[@]}"
  fi
  # Only what the unit tests run: their program and the demo backend it starts.
  cmake --build build-tsan -j2 --target unit_tests demo-backend
  local reports status=0
  reports=$(fresh_report_folder build-tsan)
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=86:log_path=$reports/report:log_exe_name=1:external_symbolizer_path=$symbolizer" \
    ctest --test-dir build-tsan --output-on-failure -j2 -R '^unit\.' || status=$?
  fail_on_reports "$reports" || status=1
  return "$status"
}

gates=("$@")
((${#gates[@]} > 0)) || gates=(asan fuzz tidy tsan)
for gate in "${gates[@]}"; do
  case $gate in
    asan | tsan | fuzz | tidy) ;;
    *) echo "gates: no gate named $gate (asan, tsan, fuzz, tidy)" >&2; exit 2 ;;
  esac
done

# CPU time of the waited-for children so far (user + system, seconds), from bash's times,
# which must run in this shell itself rather than in a command substitution.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
children_cpu_seconds() {
  times >"$times_file"
  cpu_seconds=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                               printf "%.0f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}

summary=()
failed=0
for gate in "${gates[@]}"; do
  echo "gates: $gate: start"
  started=$SECONDS
  children_cpu_seconds
  cpu_before=$cpu_seconds
  # Not on the left of || : there bash would ignore errexit inside the gate as well.
  set +e
  (set -e && "gate_$gate")
  status=$?
  set -e
  children_cpu_seconds
  if ((status == 0)); then result=passed; else result="FAILED (status $status)"; failed=1; fi
  summary+=("$(printf 'gates: %-4s %s in %d s wall, %d s CPU' "$gate" "$result" \
    "$((SECONDS - started))" "$((cpu_seconds - cpu_before))")")
  echo "${summary[-1]}"
done
printf '%s\n' "${summary[@]}"
failures=$(printf '%s\n' "${summary[@]}" | grep -c FAILED || true)
echo "gates: $((${#gates[@]} - failures)) passed, $failures failed"
exit "$failed"
