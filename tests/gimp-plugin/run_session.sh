#!/bin/sh
# One GIMP batch session over every case: a fresh HOME holding the built
# plug-in, the pictures and calls that the test program prepares, GIMP fed
# session.scm and the calls, then the test program's checks of what it wrote.
# GIMP exits 0 even when a call fails: only its outputs are checked.
# Usage: run_session.sh TEST_PROGRAM PLUG_IN OUT
set -eu
test_program=$1 plug_in=$2 out=$3
here=$(dirname "$0")
"$test_program" prepare "$out"
home=$out/home
mkdir -p "$home/.config/GIMP/2.10/plug-ins/file-trn"
cp "$plug_in" "$home/.config/GIMP/2.10/plug-ins/file-trn/file-trn"
started=$(date +%s)
cat "$here/session.scm" "$out/cases.scm" | HOME=$home timeout 600 gimp -i -b - > "$out/gimp.log" 2>&1 || true
echo "GIMP session: $(($(date +%s) - started)) s"
"$test_program" "$out" --gtest_brief=1
