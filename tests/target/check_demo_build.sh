#!/bin/sh
# scripts/demo.sh builds with preset demo after installing scripts/deps/demo.txt
# alone: that build must configure and build with none of the test suite's
# packages. Here GoogleTest, Python and Google Benchmark are hidden from CMake
# (source tree $1, build folder $2), and what the demos run must come out.
set -eu
source=$1 build=$2
rm -rf "$build"
cd "$source"
cmake --preset demo -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$build.log" 2>&1 ||
  { cat "$build.log"; echo "the demo's build does not configure without the test suite's packages"; exit 1; }
cmake --build "$build" -j 2 >>"$build.log" 2>&1 || { tail -30 "$build.log"; echo "the demo's build fails"; exit 1; }
for file in clockdrift/clockdrift fbprogress/fbprogress keeper/clockdrift-keeper sim/libdevsim.so sim/devsimctl \
  tools/fb2png/fb2png; do
  [ -f "$build/$file" ] || { echo "the demo's build made no $file"; exit 1; }
done
for folder in tests bench; do
  [ ! -e "$build/$folder" ] || { echo "the demo's build configured $folder/"; exit 1; }
done
echo "the demo's build needs none of the test suite's packages"
