#!/usr/bin/env bash
# The page's requests while other local programs misbehave, on the real executable: for each
# attack, the share of the page's requests answered, their p99, and whether Velmora stayed up,
# with the page's token and without it (lane_bench.cpp). The library is one document made of
# Debian's documentation PDFs repeated to PAGES pages, large enough that slow readers of it
# block.
#
#   bench/server/run_lane_bench.sh [BUILD_DIR] [SECONDS] [PAGES]
set -euo pipefail

build=${1:-build}
seconds=${2:-60}
pages=${3:-3000}
for program in velmora document_bench lane_bench; do
  [ -x "$build/$program" ] || { echo "build $build/$program first" >&2; exit 1; }
done

sources=()
for f in /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "no Debian documentation PDFs found (libtasn1-doc, shared-mime-info)" >&2; exit 1; }

work=$(mktemp -d /tmp/velmora-lane-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/library"
"$build/document_bench" make "$work/library/large.pdf" "$pages" "${sources[@]}" >/dev/null
echo "document: $pages pages, $(stat -c %s "$work/library/large.pdf") bytes, from ${sources[*]}"
"$build/lane_bench" "$build/velmora" "$work/library" the "$seconds"
