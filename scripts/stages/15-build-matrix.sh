#!/usr/bin/env bash
# Builds the tools, the simulator and the tests (no test is run) in every
# configuration a user or a packager may pick: GCC and Clang, with no build
# type and with each of CMake's four, plus the sanitizer and ARMv7 presets.
# Warnings are errors here (CMAKE_COMPILE_WARNING_AS_ERROR), and a warning of
# any other kind in a configure or build log fails the stage too. The builds
# run side by side in build/matrix/, a few cores each.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/matrix
mkdir -p "$out"

# One line per configuration: its name, then its cmake configure arguments.
# The longest builds (the sanitized ones, the cross build) come first.
configs=("gcc-asan --preset asan"
         "clang-asan --preset asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
         "gcc-armhf --preset armhf")
for compiler in gcc clang; do
  cxx=g++
  [ "$compiler" = clang ] && cxx=clang++
  for type in none Debug Release MinSizeRel RelWithDebInfo; do
    args="-S . -DCMAKE_C_COMPILER=$compiler -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_COMPILE_WARNING_AS_ERROR=ON"
    [ "$type" != none ] && args+=" -DCMAKE_BUILD_TYPE=$type"
    configs+=("$compiler-$type $args")
  done
done

cores=$(nproc)
parallel=$(( cores < 5 ? 1 : 5 ))
jobs=$(( (cores + parallel - 1) / parallel ))

# Configures and builds one configuration; its log is build/matrix/NAME.log.
build_one() {
  local name=$1
  shift
  local dir=$out/$name log=$out/$name.log
  if cmake "$@" -B "$dir" >"$log" 2>&1 && cmake --build "$dir" -j "$jobs" >>"$log" 2>&1 &&
     ! grep -qE '[Ww]arning:|CMake (Deprecation )?Warning' "$log"; then
    echo "built $name"
  else
    echo "FAILED $name (log: $log)"
    grep -E -m 20 '[Ww]arning:|CMake (Deprecation )?Warning|[Ee]rror' "$log" || tail -n 20 "$log"
    return 1
  fi
}
export -f build_one
export out jobs

start=$SECONDS
status=0
printf '%s\n' "${configs[@]}" | xargs -P "$parallel" -L 1 bash -c 'build_one "$@"' _ || status=1

# Without the option a build keeps warnings as warnings: nothing may add
# -Werror by itself (a distribution's flags or a newer compiler would break).
cmake -S . -B "$out/plain" >"$out/plain.log" 2>&1 || { echo "FAILED plain configure"; status=1; }
if grep -q -- '-Werror' "$out/plain/compile_commands.json"; then
  echo "FAILED a plain build turns warnings into errors" \
       "($(grep -c -- '-Werror' "$out/plain/compile_commands.json") compile commands)"
  status=1
fi
echo "build matrix: ${#configs[@]} configurations in $(( SECONDS - start )) s"
exit $status
