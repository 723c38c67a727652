#!/usr/bin/env bash
# Export figures, printed as Markdown (see bench/README.md):
#  1. the first 250,000, 500,000 and 1,000,000 rows of a store to CSV and
#     to XLSX as the window exports them, and the workbook's other
#     candidates (zlib at levels 1 and 6, libxlsxwriter): time and memory;
#  2. quorvane-cli search writing CSV against the sqlite3 shell writing the
#     same rows, taking turns, REPEAT runs each (processor and wall time).
#
#   bench/run-export.sh [STORE]     (default: <build>/bench/demo-1m.db, made when missing)
#
# BUILD_DIR chooses the build tree (default: build, in the repository);
# OLD_CLI names another quorvane-cli to time alongside (for instance one
# built before this change). STORE and OLD_CLI may be relative to the
# folder the script is started from.
set -euo pipefail
store=${1:+$(realpath -m -- "$1")}
old_cli=${OLD_CLI:+$(realpath -m -- "$OLD_CLI")}
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
store=${store:-$build/bench/demo-1m.db}
repeat=${REPEAT:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake --build "$build" -j2 --target quorvane-demodb quorvane-bench-export quorvane-cli >&2
if [[ ! -f $store ]]; then
  mkdir -p "$(dirname "$store")"
  "$build/bin/quorvane-demodb" --rows 1000000 "$store" >&2
fi

echo "# Export benchmark: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), store $store"
echo
echo "| rows | format | processor / wall s | wall s until the last row | file MiB | VmHWM MiB | RssAnon peak growth MiB |"
echo "|---:|---|---:|---:|---:|---:|---:|"
for rows in 250000 500000 1000000; do
  for format in csv xlsx xlsx-zlib1 xlsx-zlib6 libxlsxwriter; do
    "$build/bin/quorvane-bench-export" "$store" "$rows" "$format" "$out/export.$format"
    rm -f "$out/export.$format"
  done
done

# One search, as the issue measured it: address 路.
statement="SELECT * FROM 外商 WHERE 1=1 AND 地址 like '%路%'"
timed() { # label command...: prints "label user+sys wall"
  local label=$1; shift
  /usr/bin/time -f "$label %U %S %e" "$@" >/dev/null 2>>"$out/times" || true
}
: >"$out/times"
for ((i = 0; i < repeat; i++)); do
  timed ours "$build/bin/quorvane-cli" search --db "$store" --address 路
  timed sqlite3 sqlite3 -readonly -csv -header "$store" "$statement"
  if [[ -n $old_cli ]]; then
    timed old "$old_cli" search --db "$store" --address 路
  fi
done
echo
echo "CLI search --address 路 to /dev/null, median of $repeat (processor s / wall s):"
echo
echo "| program | rows | processor | wall |"
echo "|---|---:|---:|---:|"
rows=$("$build/bin/quorvane-cli" search --db "$store" --address 路 2>&1 >/dev/null | tr -dc '0-9')
for label in ours sqlite3 old; do
  grep -q "^$label " "$out/times" || continue
  cpu=$(grep "^$label " "$out/times" | awk '{ print $2 + $3 }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  wall=$(grep "^$label " "$out/times" | awk '{ print $4 }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "| $label | $rows | $cpu | $wall |"
done
