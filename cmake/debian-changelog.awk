# Writes to `out` the packages' changelog in Debian's form: one entry, for
# the package version `version`, holding the section `release` of
# CHANGELOG.md (the project's version, which the package's extends). Each "### " part
# becomes an item of its own and each of its points a sub-item, rewrapped to
# fit Debian's 80 columns under the deeper indent.
# Usage: awk -v package=P -v version=V -v release=R -v maintainer="NAME <MAIL>" -v date="RFC 5322 DATE" -v out=FILE -f this CHANGELOG.md

# Prints `text` in lines of at most 78 columns: `first` before its first
# line, `rest` before the others (a word longer than a line stands alone).
function wrap(text, first, rest,    words, count, i, line, lead) {
  count = split(text, words, " ")
  line = ""
  lead = first
  for (i = 1; i <= count; i++) {
    if (line != "" && length(lead) + length(line) + 1 + length(words[i]) > 78) {
      print lead line > out
      line = ""
      lead = rest
    }
    line = line == "" ? words[i] : line " " words[i]
  }
  if (line != "")
    print lead line > out
}

function flush_point() {
  if (point != "")
    wrap(point, "    - ", "      ")
  point = ""
}

BEGIN {
  print package " (" version ") unstable; urgency=medium" > out
  print "" > out
}

/^## / {
  if (found)
    exit
  found = ($2 == release)
  next
}
!found { next }

/^### / {
  flush_point()
  sub(/^### +/, "")
  wrap($0 ":", "  * ", "    ")
  next
}
/^- / {
  flush_point()
  point = substr($0, 3)
  next
}
/^[ \t]*$/ {
  flush_point()
  next
}
{
  # A point's further lines, or a paragraph of its own.
  sub(/^[ \t]+/, "")
  point = point == "" ? $0 : point " " $0
}

END {
  if (!found) {
    print "CHANGELOG.md has no section \"## " release "\" for the packages' changelog" > "/dev/stderr"
    exit 1
  }
  flush_point()
  print "" > out
  print " -- " maintainer "  " date > out
}
