#!/usr/bin/env bash
# Debian packages for amd64 and armhf from the tested build trees, then checks
# on them: control fields, contents and lintian; each package unpacked into
# the checks' build folder (nothing is installed here), its tools run from
# there under the device simulator (the armhf ones under qemu-arm), its man
# pages rendered, its units verified in a scratch root. Builds the trees
# itself when the earlier stages did not.
set -euo pipefail
cd "$(dirname "$0")/../.."
for preset in host armhf; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  rm -rf "build/$preset/packages"
  cpack --preset "$preset"
done
deb() { ls build/"$1"/packages/rtctools_*_"$2".deb; }
devsim() { cat build/"$1"/devsim-path.txt; }
cmake -S packaging/checks -B build/package-checks \
  -DAMD64_DEB="$PWD/$(deb host amd64)" -DARMHF_DEB="$PWD/$(deb armhf armhf)" \
  -DAMD64_DEVSIM="$(devsim host)" -DARMHF_DEVSIM="$(devsim armhf)"
ctest --test-dir build/package-checks --output-on-failure --no-tests=error
