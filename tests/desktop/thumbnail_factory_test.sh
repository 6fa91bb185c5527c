#!/bin/sh
# The thumbnail a GNOME file manager makes of a sample. The staged install is
# laid over /usr in a private mount namespace (so the factory's sandbox, which
# sees only /usr, finds trnthumb and the thumbnailer entry) and nothing outside
# this process sees it. Needs root; exits 77 (skipped) without.
# Usage: thumbnail_factory_test.sh BUILD_DIR FACTORY TRNTHUMB SAMPLE SCRATCH_DIR
set -eu
build=$1 factory=$2 trnthumb=$3 sample=$4 scratch=$5
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: laying the install over /usr needs root"
  exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch/stage" "$scratch/cache" "$scratch/pictures"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr > "$scratch/install.log"
cp "$sample" "$scratch/pictures/"
picture="$scratch/pictures/$(basename "$sample")"
# The factory asks for 128 pixels (the normal size).
"$trnthumb" -s 128 "$picture" "$scratch/expected.png"
export scratch factory picture
unshare --mount --propagation private sh -eu -c '
  mount -t overlay zidiz-stage -o "lowerdir=$scratch/stage/usr:/usr" /usr
  XDG_CACHE_HOME="$scratch/cache" "$factory" "$picture" "$scratch/expected.png"
'
# The thumbnail stays in the cache, outside the namespace.
ls "$scratch"/cache/thumbnails/normal/*.png
