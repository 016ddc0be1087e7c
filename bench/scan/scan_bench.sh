#!/usr/bin/env bash
# Folder scanner benchmark: builds a tree of 100,000 small *.pdf files in 10,000 folders, then
# compares a first scan and a no-change rescan with `find` listing the same files with their
# times. Target: the rescan within 1.5x of find plus the fixed pauses (0.0001 s per folder).
#
#   bench/scan_bench.sh [BUILD_DIR]      (default: build; build it first)
set -euo pipefail

build_dir=${1:-build}
bench=$build_dir/scan_bench
[ -x "$bench" ] || { echo "no $bench: build the project first" >&2; exit 1; }

work=$(mktemp -d /tmp/velmora-scan-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/library

python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
folders = 0
for top in range(100):
    top_dir = os.path.join(root, f"shelf{top:03d}")
    for sub in range(100):
        # 100 top folders, each holding its own files and 99 subfolders: 10,000 folders.
        folder = top_dir if sub == 0 else os.path.join(top_dir, f"box{sub:02d}")
        os.makedirs(folder, exist_ok=True)
        folders += 1
        for i in range(10):
            with open(os.path.join(folder, f"doc{i}.pdf"), "wb") as f:
                f.write(b"%PDF-1.4\n")
print(f"tree: {folders} folders, {folders * 10} files under {root}")
PY

now() { date +%s.%N; }
find "$root" -name '*.pdf' -printf '%T@ %p\n' >/dev/null  # warm the caches like the scans have
start=$(now)
find "$root" -name '*.pdf' -printf '%T@ %p\n' >/dev/null
find_seconds=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')

figures=$("$bench" "$root" "$work/data")
echo "$figures"
printf 'find_seconds: %.3f\n' "$find_seconds"

get() { echo "$figures" | sed -n "s/^$1: //p"; }
awk -v rescan="$(get rescan_seconds)" -v paused="$(get rescan_paused_seconds)" \
    -v folders="$(get rescan_folders)" -v find="$find_seconds" 'BEGIN {
  fixed = folders * 0.0001
  printf "rescan_over_find: %.2f\n", rescan / find
  printf "rescan_over_find_plus_fixed_pauses: %.2f\n", rescan / (find + fixed)
  printf "rescan_over_find_plus_measured_pauses: %.2f\n", rescan / (find + paused)
  printf "pause_share_of_rescan: %.0f%%\n", 100 * paused / rescan
  printf "mean_pause_microseconds: %.0f\n", 1e6 * paused / folders
  # A busy machine wakes sleepers late, so the pauses can cost more than their nominal length.
  printf "target (rescan <= 1.5 x (find + %.1f s nominal pauses)): %s\n", fixed,
         rescan <= 1.5 * (find + fixed) ? "met" : "missed"
  printf "target (rescan <= 1.5 x (find + %.1f s measured pauses)): %s\n", paused,
         rescan <= 1.5 * (find + paused) ? "met" : "missed"
}'
