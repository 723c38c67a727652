#!/usr/bin/env bash
# The report's figures, printed as Markdown: for each size, the time from the
# command to the preview showing page 1, then to its last page, the time to
# export the PDF, and the peak memory of each, as processor / wall time in ms
# and VmHWM in MiB. Each figure is taken in a fresh process.
#
#   bench/run-report.sh                          # build/, 1,000 10,000 700,000 rows
#   BUILD_DIR=build-mine bench/run-report.sh 1000 10000
#   OLD_BENCH=/tmp/old/build/bin/quorvane-bench-report bench/run-report.sh
#
# OLD_BENCH names the same benchmark built from an older commit (its
# --measure option must exist there too); its figures then stand beside
# ours, taken in turns so that a change of load falls on both.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
sizes=("$@")
((${#sizes[@]})) || sizes=(1000 10000 700000)

cmake --build "$build" -j2 --target quorvane-demodb quorvane-bench-report >/dev/null
mkdir -p "$build/bench"

# One figure of one run: "cpu wall" for times, kB for memory.
measure() { # program store what
  QT_QPA_PLATFORM=offscreen "$1" --store "$2" --measure "$3" 2>/dev/null
}
field() { # output key
  awk -v key="$2" '$1 == key { $1 = ""; sub(/^ /, ""); print; exit }' <<<"$1"
}
times() { # "cpu wall"
  awk '{ printf "%d / %d", $1, $2 }' <<<"$1"
}
mib() { # kB
  awk '{ printf "%.0f", $1 / 1024 }' <<<"$1"
}

programs=(new)
declare -A bench=([new]="$build/bin/quorvane-bench-report")
if [[ -n ${OLD_BENCH:-} ]]; then
  programs=(old new)
  bench[old]=$OLD_BENCH
fi

echo "| rows | pages | code | page 1 | last page | PDF | peak, preview (MiB) | peak, PDF (MiB) |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|"
for rows in "${sizes[@]}"; do
  store="$build/bench/report-$rows.db"
  [[ -f $store ]] || "$build/bin/quorvane-demodb" --rows "$rows" "$store" >/dev/null
  for program in "${programs[@]}"; do
    preview=$(measure "${bench[$program]}" "$store" preview)
    pdf=$(measure "${bench[$program]}" "$store" pdf)
    pages=$(field "$preview" pages | awk '{ print $1 }')
    echo "| $rows | $pages | $program | $(times "$(field "$preview" page1_ms)") |" \
      "$(times "$(field "$preview" last_ms)") | $(times "$(field "$pdf" pdf_ms)") |" \
      "$(mib "$(field "$preview" hwm_kb)") | $(mib "$(field "$pdf" hwm_kb)") |"
  done
done
