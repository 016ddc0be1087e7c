#!/usr/bin/env bash
# Figures for document delivery on a 600-page document merged from Debian's documentation PDFs:
# "/pdf" with a rare phrase, with "the" and without a phrase, and "/preview_page" of page 500,
# each next to the same work done by a plain loop over the MuPDF layer (median of several runs,
# each in a process of its own so that its peak memory is its own), then 8 concurrent "/pdf"
# requests while an indexing run goes, then "/preview_page" of every page of Debian guides whose
# pages share one resource dictionary (Apache FOP, ReportLab) or whose text Prawn writes (it
# installs gnucash-docs, python-reportlab-doc and ruby-prawn-doc when they are missing).
#
#   bench/documents/run_document_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
bench="$build/document_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target document_bench)" >&2; exit 1; }

sources=()
for f in /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "no Debian documentation PDFs found (libtasn1-doc, shared-mime-info)" >&2; exit 1; }

work=$(mktemp -d /tmp/velmora-document-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
long="$work/long.pdf"
"$bench" make "$long" 600 "${sources[@]}" >/dev/null
echo "document: 600 pages, $(stat -c %s "$long") bytes, from ${sources[*]}"

rare=asn1_der_decoding_startEnd

# Median seconds and median peak MB of `runs` runs of one measurement.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() {
  local lines
  lines=$(for _ in $(seq "$runs"); do "$bench" "$@"; done)
  echo "$(awk '{ print $2 }' <<<"$lines" | median) \
$(awk '{ for (i = 1; i <= NF; i++) if ($i == "peak") print $(i + 1) }' <<<"$lines" | median)"
}

printf '\n%-28s %10s %10s %7s %10s %10s\n' "work (median)" "server s" "raw s" "ratio" "server MB" "raw MB"
row() {
  local name=$1; shift
  local st sm rt rm
  read -r st sm <<<"$(measure "$@")"
  read -r rt rm <<<"$(measure "${RAW[@]}")"
  awk -v n="$name" -v st="$st" -v rt="$rt" -v sm="$sm" -v rm="$rm" \
    'BEGIN { printf "%-28s %10.4f %10.4f %7.2f %10d %10d\n", n, st, rt, (rt > 0 ? st / rt : 0), sm, rm }'
}

RAW=(raw-pdf "$long" "$rare");           row "/pdf, rare phrase"    http-pdf "$long" "$rare"
RAW=(raw-pdf "$long" the);               row "/pdf, \"the\""        http-pdf "$long" the
# Work of a few milliseconds: each process repeats it and reports its median.
export VELMORA_BENCH_REPEATS=21
RAW=(raw-file "$long");                  row "/pdf, no phrase"      http-pdf "$long" ""
RAW=(raw-preview "$long" 500 "$rare");   row "/preview_page 500"    http-preview "$long" 500 "$rare"
RAW=(raw-preview "$long" 500 the);       row "/preview_page 500, \"the\"" http-preview "$long" 500 the
unset VELMORA_BENCH_REPEATS

echo
"$bench" concurrent "$long" "$rare" 20
"$bench" concurrent "$long" the 20

echo
echo "previews of every page: preview size / the page's own content and images; a preview's"
echo "rendering against the page's (the whole-page copy's, beside it, shows what copying alone does)"
source "$(dirname "$0")/../english_pdfs.sh"
install_missing_packages gnucash-docs python-reportlab-doc ruby-prawn-doc
for f in /usr/share/doc/gnucash-docs/gnucash-guide-en.pdf.gz /usr/share/doc/ruby-prawn/manual.pdf.gz \
         /usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf; do
  [ -f "$f" ] || { echo "missing: $f"; continue; }
  pdf=$f
  if [[ $f == *.gz ]]; then
    pdf="$work/$(basename "$f" .gz)"
    gunzip -c "$f" > "$pdf"
  fi
  "$bench" previews "$pdf" 1 > "$work/previews.txt"
  tail -n 1 "$work/previews.txt"
done
