#!/usr/bin/env bash
# The quality gates that run after the normal suite (scripts/test.sh), each in a build folder
# of its own, and each failing the run on any finding:
#   asan   the whole suite, end-to-end tests included, under AddressSanitizer +
#          UndefinedBehaviorSanitizer with leak checking        (build-asan/)
#   tsan   the unit tests, the supervisor's concurrent parts among them, under
#          ThreadSanitizer                                      (build-tsan/)
#   fuzz   every fuzz target of fuzz/ for BREVIX_FUZZ_SECONDS (default 30) each    (build-fuzz/)
#   tidy   clang-tidy with the checks of .clang-tidy on src/, config/ and tools/embed-assets/
#          (build-tidy/)
# With no argument all four run; name some to run only those: scripts/gates.sh fuzz tidy
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian 12's clang 16: the first with libFuzzer and a C++23 library support good enough
# for this code (see CMakeLists.txt).
llvm=/usr/lib/llvm-16/bin
gate_packages=(clang-16 libclang-rt-16-dev clang-tidy-16)

install_gate_packages() {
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
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
}

timed() {
  local name=$1 started=$SECONDS
  shift
  echo "gates: $name: start"
  "$@"
  echo "gates: $name: passed in $((SECONDS - started)) s"
}

# Every sanitizer report goes to a file of its own as well (log_path), so that a report from
# a child process is seen even where a test does not look at that child's exit status.
sanitizer_reports() { echo "$PWD/$1/sanitizer-reports"; }

fail_on_reports() {
  local folder=$1
  if compgen -G "$folder/report.*" >/dev/null; then
    echo "gates: sanitizer reports in $folder:" >&2
    cat "$folder"/report.* >&2
    return 1
  fi
}


gate_asan() {
  scripts/install-deps.sh
  cmake -S . -B build-asan -DBREVIX_SANITIZE=address,undefined
  cmake --build build-asan -j2
  local reports
  reports=$(sanitizer_reports build-asan)
  rm -rf "$reports" && mkdir -p "$reports"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=86:log_path=$reports/report" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/report" \
    LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan --output-on-failure -j2
  fail_on_reports "$reports"
}

gate_tsan() {
  scripts/install-deps.sh
  cmake -S . -B build-tsan -DBREVIX_SANITIZE=thread
  cmake --build build-tsan -j2 --target unit_tests demo-backend
  local reports
  reports=$(sanitizer_reports build-tsan)
  rm -rf "$reports" && mkdir -p "$reports"
  TSAN_OPTIONS="halt_on_error=1:exitcode=86:second_deadlock_stack=1:log_path=$reports/report" \
    ctest --test-dir build-tsan --output-on-failure -j2 -R '^unit\.'
  fail_on_reports "$reports"
}

gate_fuzz() {
  install_gate_packages
  CC=$llvm/clang CXX=$llvm/clang++ cmake -S . -B build-fuzz -DBREVIX_FUZZ=ON \
    -DBREVIX_SANITIZE=address,undefined -DBUILD_TESTING=OFF
  cmake --build build-fuzz -j2 --target fuzz_all
  scripts/fuzz.sh "${BREVIX_FUZZ_SECONDS:-30}"
}

gate_tidy() {
  install_gate_packages
  # Configured with clang so that the compile commands are clang's; nothing is built.
  CC=$llvm/clang CXX=$llvm/clang++ cmake -S . -B build-tidy -DBUILD_TESTING=OFF >/dev/null
  local sources=()
  # The program and the build step that puts data into it; the test fixtures (tests/, the
  # demo backend) are left out.
  mapfile -t sources < <(git ls-files 'src/*.cpp' 'config/*.cpp' 'tools/embed-assets/*.cpp')
  "$llvm/run-clang-tidy" -quiet -j 2 -p build-tidy -clang-tidy-binary "$llvm/clang-tidy" \
    "${sources[@]/#/$PWD/}"
}

gates=("$@")
((${#gates[@]} > 0)) || gates=(asan tsan fuzz tidy)
for gate in "${gates[@]}"; do
  case $gate in
    asan | tsan | fuzz | tidy) timed "$gate" "gate_$gate" ;;
    *) echo "gates: no gate named $gate (asan, tsan, fuzz, tidy)" >&2; exit 2 ;;
  esac
done
