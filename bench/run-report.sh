#!/usr/bin/env bash
# The report's figures, printed as Markdown: for each size, the time from the
# command to the preview showing page 1, then to its last page, the time to
# export the PDF, as processor / wall time in ms (the median of REPEAT runs,
# 3 unless told), and memory in MiB: the peak (VmHWM) of the preview and of
# the export, each with its growth over the resident size before the
# command in brackets, and the resident size once the preview is closed.
# Each figure is taken in a fresh process.
#
#   bench/run-report.sh                          # build/, 1,000 10,000 700,000 rows
#   BUILD_DIR=build-mine REPEAT=5 bench/run-report.sh 1000 10000
#   OLD_BENCH=../old/build/bin/quorvane-bench-report bench/run-report.sh
#
# OLD_BENCH names the same benchmark built from an older commit (its
# --measure option must exist there too); its figures then stand beside
# ours, taken in turns so that a change of load falls on both. It may be
# relative to the folder the script is started from.
set -euo pipefail
old_bench=${OLD_BENCH:+$(realpath -m -- "$OLD_BENCH")}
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
times() { # lines of "cpu wall": the median of each
  local cpu wall
  cpu=$(awk 'NF { print $1 }' <<<"$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  wall=$(awk 'NF { print $2 }' <<<"$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf "%d / %d" "$cpu" "$wall"
}
grown() { # output: "peak (growth)"
  awk -v peak="$(field "$1" hwm_kb)" -v before="$(field "$1" rss_before_kb)" \
    'BEGIN { printf "%.0f (%.0f)", peak / 1024, (peak - before) / 1024 }'
}
mib() { # kB
  awk '{ printf "%.0f", $1 / 1024 }' <<<"$1"
}

programs=(new)
declare -A bench=([new]="$build/bin/quorvane-bench-report")
if [[ -n $old_bench ]]; then
  programs=(old new)
  bench[old]=$old_bench
fi

repeat=${REPEAT:-3}
echo "| rows | pages | code | page 1 | last page | PDF | preview peak (growth) | after closing | PDF peak (growth) |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|---:|"
for rows in "${sizes[@]}"; do
  store="$build/bench/report-$rows.db"
  [[ -f $store ]] || "$build/bin/quorvane-demodb" --rows "$rows" "$store" >/dev/null
  declare -A page1=() last=() pdf=() preview=() export=()
  for ((run = 0; run < repeat; run++)); do
    for program in "${programs[@]}"; do
      preview[$program]=$(measure "${bench[$program]}" "$store" preview)
      export[$program]=$(measure "${bench[$program]}" "$store" pdf)
      page1[$program]+="$(field "${preview[$program]}" page1_ms)"$'\n'
      last[$program]+="$(field "${preview[$program]}" last_ms)"$'\n'
      pdf[$program]+="$(field "${export[$program]}" pdf_ms)"$'\n'
    done
  done
  for program in "${programs[@]}"; do
    pages=$(field "${preview[$program]}" pages | awk '{ print $1 }')
    closed=$(mib "$(field "${preview[$program]}" rss_after_kb)")
    echo "| $rows | $pages | $program | $(times "${page1[$program]}") |" \
      "$(times "${last[$program]}") | $(times "${pdf[$program]}") |" \
      "$(grown "${preview[$program]}") | $closed | $(grown "${export[$program]}") |"
  done
  unset page1 last pdf preview export
done
