#!/bin/sh
# GIO names the picture's type from the MIME database built from
# desktop/tarnelia.xml: by its glob in either case, and by its signature when
# the name has no extension. Without that database the same files are not
# recognised, so the answer comes from our file. Both ask a base database
# built here from the system's freedesktop.org.xml alone, so a zidiz package
# installed on the machine answers neither.
# Usage: check_mime.sh DATA_HOME SAMPLE SCRATCH_DIR
set -eu
data_home=$1 sample=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/empty" "$scratch/base/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$scratch/base/mime/packages/"
update-mime-database "$scratch/base/mime"
cp "$sample" "$scratch/x.trn"
cp "$sample" "$scratch/X.TRN"
cp "$sample" "$scratch/no-extension"
type_of() {
  XDG_DATA_HOME=$1 XDG_DATA_DIRS=$scratch/base gio info -a standard::content-type "$2" |
    sed -n 's/^ *standard::content-type: //p'
}
status=0
for file in x.trn X.TRN no-extension; do
  found=$(type_of "$data_home" "$scratch/$file")
  without=$(type_of "$scratch/empty" "$scratch/$file")
  echo "$file: $found (without our database: $without)"
  [ "$found" = image/x-tarnelia ] || status=1
  [ "$without" != image/x-tarnelia ] || status=1
done
exit $status
