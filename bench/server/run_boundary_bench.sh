#!/usr/bin/env bash
# Figures for the HTTP boundary under load, on the real executable: the server's peak memory with
# 8 "/pdf" rewrites of a large document at once (a common word highlighted on every page), and
# heartbeat round trips with 1,000 idle connections open (boundary_bench.cpp); then, for each
# attack of other local programs, run for ATTACK_SECONDS, the share of the page's requests
# answered, their p99, and whether Velmora stayed up, with the page's token and without it
# (lane_bench.cpp; 0 seconds leaves it out). The document is made of Debian's documentation PDFs
# repeated to PAGES pages.
#
#   bench/server/run_boundary_bench.sh [BUILD_DIR] [PAGES] [IDLE_CONNECTIONS] [ATTACK_SECONDS]
set -euo pipefail

build=${1:-build}
pages=${2:-16000}
idle=${3:-1000}
seconds=${4:-60}
for program in velmora document_bench boundary_bench lane_bench; do
  [ -x "$build/$program" ] || { echo "build $build/$program first" >&2; exit 1; }
done

sources=()
for f in /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "no Debian documentation PDFs found (libtasn1-doc, shared-mime-info)" >&2; exit 1; }

work=$(mktemp -d /tmp/velmora-boundary-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/library"
"$build/document_bench" make "$work/library/large.pdf" "$pages" "${sources[@]}" >/dev/null
echo "document: $pages pages, $(stat -c %s "$work/library/large.pdf") bytes, from ${sources[*]}"
"$build/boundary_bench" "$build/velmora" "$work/library" the "$idle"
if [ "$seconds" -gt 0 ]; then
  "$build/lane_bench" "$build/velmora" "$work/library" the "$seconds"
fi
