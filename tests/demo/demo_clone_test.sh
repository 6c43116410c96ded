#!/usr/bin/env bash
# scripts/demo.sh run from a clone of the tree inside a folder of mode 0700:
# it must finish, show the keeper's table and both plots, and leave the
# clone's git status as it found it.
#
#   demo_clone_test.sh SOURCE SCRATCH
#
# The clone carries the tree's uncommitted changes to tracked files, so that
# what is tested is the tree as it stands. Skipped (77) when SOURCE is not a
# git work tree or a package the demo needs is missing: a test installs
# nothing.
set -euo pipefail
source=$1
scratch=$2

fail() { echo "FAILED: $*" >&2; exit 1; }

git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git work tree: $source"; exit 77; }
missing=$(sed 's/#.*//' "$source/scripts/deps/demo.txt" | xargs -r -n1 |
  while read -r pkg; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done)
[ -z "$missing" ] || { echo "the demo's packages are missing: $missing"; exit 77; }

rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"
mkdir -m 700 "$scratch/private"
clone=$scratch/private/clone
git clone -q --no-hardlinks "$source" "$clone"
changes=$(git -C "$source" diff --binary HEAD)
if [ -n "$changes" ]; then
  printf '%s\n' "$changes" | git -C "$clone" apply --binary
fi
before=$(git -C "$clone" status --porcelain)

status=0
bash "$clone/scripts/demo.sh" > "$scratch/demo.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/demo.log"; fail "scripts/demo.sh exited with $status"; }

after=$(git -C "$clone" status --porcelain)
[ "$before" = "$after" ] || fail "the demo changed the tree: $(diff <(echo "$before") <(echo "$after"))"

expect() {
  grep -qE "$1" "$scratch/demo.log" || { cat "$scratch/demo.log"; fail "the demo's output shows no line matching '$1'"; }
}
expect '^== clockdrift demo'
expect '^== fbprogress'
expect '^== clockdrift-keeper'
expect 'hwclock alone +clockdrift-keeper'
expect '^ +0 +in +[-+][0-9.]+ +[-+][0-9.]+ +[-+][0-9.]+ +[-+][0-9.]+$'
expect '^ +27 +away( +[-+][0-9.]+){4}$'
expect '^ +all +worst( +[-+][0-9.]+){4} +\(of 28 boots\)$'
expect '^\$ clockdrift-keeper status'

# Every boot has its row in the file the demo names.
expect 'build/demo/out/keeper/every-boot.txt'
rows=$(grep -cE '^ +[0-9]+ +(in|away)( +[-+][0-9.]+){4}$' "$clone/build/demo/out/keeper/every-boot.txt")
[ "$rows" -eq 28 ] || fail "every-boot.txt holds $rows rows of boots, not 28"

# Each plot is a PNG of the size drawn, where the demo says it is.
png_size() { od -An -tx1 -j16 -N8 "$1" | tr -d ' \n'; }
for plot in fbprogress/fbprogress-sim.png:800x480 keeper/keeper-vs-hwclock.png:800x600; do
  file=$clone/build/demo/out/${plot%%:*}
  size=${plot##*:}
  expect "build/demo/out/${plot%%:*}"
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$file is not a PNG"
  printf -v want '%08x%08x' "${size%x*}" "${size#*x}"
  [ "$(png_size "$file")" = "$want" ] || fail "$file is not $size"
done
echo "the demo ran from $clone and left git status as it was"
