#!/bin/sh
# GIMP's batch session over the checker's calls: OUT/cases.scm after
# session.scm (and for GIMP 3 session3.scm, its names for GIMP 3), with
# HOME=OUT/home and GIMP's output in OUT/gimp.log. GIMP exits 0 even when a
# call fails: only what it wrote is checked.
# Usage: gimp_batch.sh 2|3 OUT
set -eu
major=$1 out=$2
here=$(dirname "$0")
started=$(date +%s)
if [ "$major" = 3 ]; then
  # GIMP 3's Script-Fu needs a display, and takes the whole session as one command.
  HOME=$out/home timeout 600 xvfb-run -a gimp-console -i -n --quit --batch-interpreter=plug-in-script-fu-eval \
    -b "$(cat "$here/session.scm" "$here/session3.scm" "$out/cases.scm")" > "$out/gimp.log" 2>&1 || true
else
  cat "$here/session.scm" "$out/cases.scm" | HOME=$out/home timeout 600 gimp -i -b - > "$out/gimp.log" 2>&1 || true
fi
echo "GIMP $major session: $(($(date +%s) - started)) s"
