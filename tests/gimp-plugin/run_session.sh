#!/bin/sh
# One GIMP batch session over every case: a fresh HOME holding the built
# plug-in, the pictures and calls that the test program prepares, GIMP fed
# them (gimp_batch.sh), then the test program's checks of what it wrote.
# Usage: run_session.sh TEST_PROGRAM PLUG_IN OUT 2|3  (the GIMP the plug-in is for)
set -eu
test_program=$1 plug_in=$2 out=$3 major=$4
here=$(dirname "$0")
"$test_program" prepare "$out"
if [ "$major" = 3 ]; then config=3.0; else config=2.10; fi
mkdir -p "$out/home/.config/GIMP/$config/plug-ins/file-trn"
cp "$plug_in" "$out/home/.config/GIMP/$config/plug-ins/file-trn/file-trn"
"$here/gimp_batch.sh" "$major" "$out"
"$test_program" "$out" --gtest_brief=1
