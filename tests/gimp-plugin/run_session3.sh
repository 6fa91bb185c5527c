#!/bin/sh
# Inside a Debian 13 or later system: installs the Debian 13 packages with
# apt, then has GIMP 3 run session3.scm and the calls that the checker
# prepared (OUT/cases.scm) in one batch session, with a fresh HOME on a
# virtual display. GIMP exits 0 even when a call fails: the checker, outside,
# checks only what it wrote.
# Usage: run_session3.sh PACKAGES_DIR OUT
set -eu
packages=$1 out=$2
here=$(dirname "$0")
if ! apt-get install -y -q "$packages"/zidiz_*+deb13_amd64.deb "$packages"/zidiz-gimp-plugin_*+deb13_amd64.deb \
    > "$out/apt.log" 2>&1; then
  tail -n 20 "$out/apt.log"
  exit 1
fi
home=$out/home
rm -rf "$home"
mkdir -p "$home"
started=$(date +%s)
HOME=$home timeout 600 xvfb-run -a gimp-console -i -n --quit --batch-interpreter=plug-in-script-fu-eval \
  -b "$(cat "$here/session3.scm" "$out/cases.scm")" > "$out/gimp.log" 2>&1 || true
echo "$(gimp-console --version) session: $(($(date +%s) - started)) s"
