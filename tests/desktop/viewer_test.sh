#!/bin/sh
# Eye of GNOME opens the sample through the built loader, and its window shows
# trnconv's PNG of it pixel for pixel: the picture at 100% zoom.
# Usage: viewer_test.sh TRNCONV FIND_PICTURE PICTURE BUILD_DIR SCRATCH_DIR
set -eu
trnconv=$1 find_picture=$2 picture=$3 build=$4 scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch"
"$trnconv" "$picture" "$scratch/expected.png"
"$(dirname "$0")/../../scripts/eog-screenshot" "$scratch/screenshot.png" "$picture" "$build"
"$find_picture" "$scratch/screenshot.png" "$scratch/expected.png"
