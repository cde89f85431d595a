#!/usr/bin/env bash
# Builds the program in every build type with every compiler that users and packagers use,
# warnings as errors, each in build-matrix/<compiler>-<type>/. Tests are left out: they
# run in the default build (scripts/test.sh); this only proves that each combination compiles
# without a warning.
#
#     scripts/build-matrix.sh [compiler...]     (default: g++ clang++-16)
#
# Clang 16 is the oldest that builds the project: std::expected from libstdc++ needs the
# conditionally trivial special members that Clang 16 was the first to implement.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

compilers=("$@")
((${#compilers[@]})) || compilers=(g++ clang++-16)
types=(Release RelWithDebInfo Debug MinSizeRel)

for compiler in "${compilers[@]}"; do
  for type in "${types[@]}"; do
    dir="build-matrix/${compiler}-${type}"
    echo "build-matrix: $compiler $type"
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" \
      -DBREVIX_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$dir" -j2 >"$dir/build.log" 2>&1 || {
      grep -E 'error|warning' "$dir/build.log" | head -40 >&2
      echo "build-matrix: $compiler $type failed; the whole log is $dir/build.log" >&2
      exit 1
    }
  done
done
echo "build-matrix: every combination built"
