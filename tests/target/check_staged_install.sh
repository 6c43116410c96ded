#!/bin/sh
# The README's staged install, run as it stands there, against scratch device
# roots: the tarball is packed from build tree $1 with the README's two
# commands, then unpacked with the README's command by GNU tar and by busybox
# tar into a merged-/usr root (lib, bin and sbin links into usr, the loader
# under usr/lib), a split-/usr root and a root whose usr/sbin is a link to
# bin. Every link, every folder's owner and mode and the loader must be as
# they were, and every packed file must be reachable at its path, whole, owned
# by root (by the user who unpacks, where that is not root: only root's tar
# gives files away). Work folder: $2; README: $3.
#
# The checker itself is tried on the tarball that once broke devices: folders
# packed, the units under a top-level lib/. GNU tar replaces the /lib link
# with a folder and so loses the loader; busybox tar keeps the link but gives
# existing folders the tarball's mode. It must say so for both.
set -eu
build=$1 work=$2 readme=$3
fail() { echo "FAIL: $*"; exit 1; }

# The README's lines: the install into stage/, the packing, the unpacking.
readme_line() {
  lines=$(grep -E "$1" "$readme" | sed 's/[[:space:]]*#.*$//') || true
  [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] || fail "README: expected one line matching '$1', found: '$lines'"
  printf '%s\n' "$lines"
}
stage_line=$(readme_line '^DESTDIR=\$PWD/stage cmake --install build/armhf ')
pack_line=$(readme_line '^\(cd stage && find ')
unpack_line=$(readme_line '^tar -C / -xzf rtctools-armhf\.tar\.gz')
echo "README: $stage_line"
echo "README: $pack_line"
echo "README: $unpack_line"

rm -rf "$work"
mkdir -p "$work/build"
ln -s "$(cd "$build" && pwd)" "$work/build/armhf"
(cd "$work" && eval "$stage_line" >/dev/null && eval "$pack_line")
tarball=$work/rtctools-armhf.tar.gz
[ -s "$tarball" ] || fail "the README's commands made no tarball"

# What the tarball holds: files and links only, all root's.
listing=$(tar -tvzf "$tarball")
echo "$listing"
echo "$listing" | awk '$1 ~ /^d/ {bad=1} $2 != "0/0" {bad=1} END {exit bad}' ||
  fail "the tarball holds folders or files not owned by 0/0"
packed=$(tar -tzf "$tarball" | sort)
for path in usr/sbin/clockdrift usr/bin/fbprogress usr/lib/systemd/system/clockdrift-keeper.service \
            etc/init.d/clockdrift-keeper etc/default/clockdrift-keeper; do
  echo "$packed" | grep -qx "$path" || fail "the tarball lacks $path"
done
echo "$packed" | grep -Eqv '^(usr|etc)/' && fail "the tarball holds paths outside usr/ and etc/"

# make_root DIR LAYOUT: a device's root of the given layout, with the loader
# and a program of the system's own beside where the tools go.
make_root() {
  root=$1
  mkdir -p "$root/usr/bin" "$root/usr/lib/systemd/system" "$root/usr/share/man" "$root/etc/init.d" \
           "$root/etc/default"
  case $2 in
    merged)
      ln -s usr/bin "$root/bin"
      ln -s usr/sbin "$root/sbin"
      ln -s usr/lib "$root/lib"
      mkdir "$root/usr/sbin"
      ;;
    merged-sbin)
      ln -s usr/bin "$root/bin"
      ln -s usr/bin "$root/sbin"
      ln -s usr/lib "$root/lib"
      ln -s bin "$root/usr/sbin"
      ;;
    split)
      mkdir -p "$root/bin" "$root/sbin" "$root/lib/systemd/system" "$root/usr/sbin"
      ;;
  esac
  echo "loader of the device" >"$root/lib/ld-linux-armhf.so.3"
  echo "system's own" >"$root/usr/bin/true-of-the-system"
  chmod 700 "$root/etc/default"  # a folder whose mode the unpacking must leave alone
}

# What must not change: every link with its target, every folder with owner
# and mode, the loader and the system's own file with their contents.
snapshot() {
  (cd "$1" && find . -type l -printf 'link %p -> %l\n' -o -type d -printf 'dir %p %U:%G %m\n' | sort
   cat lib/ld-linux-armhf.so.3 usr/bin/true-of-the-system 2>/dev/null)
}

# check_root ROOT TARBALL STAGE: empty when the root into which TARBALL (packed
# from folder STAGE) was unpacked is right, else why not.
check_root() {
  root=$1
  snapshot "$root" | grep -v '^dir ' >"$root.after-links"
  grep -v '^dir ' "$root.before" | diff "$root.after-links" - >/dev/null ||
    { echo "links or the loader changed:"; grep -v '^dir ' "$root.before" | diff - "$root.after-links"; return; }
  grep '^dir ' "$root.before" | while read -r _ path owner mode; do
    now=$(stat -c '%u:%g %a' "$root/$path" 2>/dev/null) || { echo "folder $path is gone"; continue; }
    [ "$now" = "$owner $mode" ] || echo "folder $path was $owner $mode, is $now"
  done
  tar -tzf "$2" | grep -v '/$' | while read -r path; do
    [ -f "$root/$path" ] || { echo "$path is not where it belongs"; continue; }
    cmp -s "$root/$path" "$3/$path" || echo "$path differs from the staged file"
    [ "$(stat -L -c '%u:%g %a' "$root/$path")" = "$owner $(stat -c '%a' "$3/$path")" ] ||
      echo "$path: owner and mode $(stat -L -c '%u:%g %a' "$root/$path")"
  done
}

# unpack TAR ROOT TARBALL: the README's unpacking with tar program TAR.
unpack() {
  line=$(printf '%s\n' "$unpack_line" | sed "s|^tar -C / |$1 -C \"$2\" |; s|rtctools-armhf\\.tar\\.gz|\"$3\"|")
  eval "$line"
}

if [ "$(id -u)" = 0 ]; then owner=0:0; else owner=$(id -u):$(id -g); fi
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || { echo "busybox is not installed (scripts/deps/lifecycle.txt): cannot check busybox tar"; exit 77; }

# The tarball of the old layout, for the checker's own trial.
mkdir -p "$work/old/lib"
cp -a "$work/stage/." "$work/old/"
mv "$work/old/usr/lib/systemd" "$work/old/lib/"
old_tarball=$work/old-layout.tar.gz
tar -C "$work/old" -czf "$old_tarball" usr etc lib

# layout  tar  tarball  expected
cases="merged tar new right
merged busybox_tar new right
split tar new right
split busybox_tar new right
merged-sbin tar new right
merged-sbin busybox_tar new right
merged tar old broken
merged busybox_tar old broken"
status=0
n=0
echo "$cases" | while read -r layout program which expected; do
  n=$((n + 1))
  root=$work/root$n
  make_root "$root" "$layout"
  snapshot "$root" >"$root.before"
  tarfile=$tarball tar_cmd=tar staged=$work/stage
  [ "$which" = old ] && tarfile=$old_tarball staged=$work/old
  [ "$program" = busybox_tar ] && tar_cmd="$busybox tar"
  unpack "$tar_cmd" "$root" "$tarfile"
  problems=$(check_root "$root" "$tarfile" "$staged")
  if [ -z "$problems" ]; then outcome=right; else outcome=broken; fi
  echo "$layout root, $program, $which tarball: $outcome${problems:+ ($(echo "$problems" | head -3 | tr '\n' ' '))}"
  [ "$outcome" = "$expected" ] || { echo "  expected $expected"; echo "$problems"; exit 1; }
done || status=1
[ $status = 0 ] || fail "an unpacked root is not as expected"
echo "the staged tarball unpacks into every root with its links, folders and loader intact"
