#!/bin/sh
# Inside a Debian 13 or later system: installs the Debian 13 packages with
# apt, then has GIMP 3 run the calls that the checker prepared in OUT, with
# a fresh HOME (gimp_batch.sh). The checker, outside, checks what it wrote.
# Usage: run_session3.sh PACKAGES_DIR OUT
set -eu
packages=$1 out=$2
if ! apt-get install -y -q "$packages"/zidiz_*+deb13_amd64.deb "$packages"/zidiz-gimp-plugin_*+deb13_amd64.deb \
    > "$out/apt.log" 2>&1; then
  tail -n 20 "$out/apt.log"
  exit 1
fi
rm -rf "$out/home"
mkdir -p "$out/home"
gimp-console --version
"$(dirname "$0")/gimp_batch.sh" 3 "$out"
