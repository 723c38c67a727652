#!/usr/bin/env bash
# The search index kept in a file: start-up with and without it, the
# command line against the sqlite3 shell, memory and build time.
#
#   bench/run-index.sh [STORE]        (default: <build>/bench/demo-1m.db)
#
# BUILD_DIR chooses the build tree (default: build); RUNS the runs per
# figure (default 5, the median is shown). Caches go to a temporary folder,
# never the user's. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
runs=${RUNS:-5}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j2 --target quorvane-demodb quorvane-bench-startup quorvane-cli >&2

store=${1:-$build/bench/demo-1m.db}
if [[ ! -f $store ]]; then
  mkdir -p "$(dirname "$store")"
  "$build/bin/quorvane-demodb" --rows 1000000 "$store" >&2
fi
store=$(realpath "$store")
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME=$cache QT_QPA_PLATFORM=offscreen

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
startup() { "$build/bin/quorvane-bench-startup" "$store" 2>/dev/null; }
field() { sed -n "s/^| $1[^|]*| \([0-9]*\) .*/\1/p"; }

echo "# Index benchmark: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Store: $store ($(($(stat -c %s "$store") / 1048576)) MiB), build: $build"
echo

echo "## Start-up without an index file (the first run), $runs runs"
echo
echo "| run | first search at 0.5 s | index built (its thread) | written and mapped at | RssAnon / RssFile |"
echo "|---|---:|---:|---:|---:|"
for i in $(seq "$runs"); do
  rm -rf "${cache:?}"/*
  out=$(startup)
  echo "| $i | $(echo "$out" | sed -n 's/^| first search[^|]*| \([^|]*\)|.*/\1/p') |" \
       "$(echo "$out" | sed -n 's/^| index [^|]*own thread[^|]*| \([^|]*\)|.*/\1/p') |" \
       "$(echo "$out" | sed -n 's/^| index settled[^|]*| \([^|]*\)|.*/\1/p') |" \
       "$(echo "$out" | sed -n 's/^| private memory[^|]*| \([^|]*\)|.*/\1/p') |"
done
echo
echo "## Start-up with the index file, $runs runs"
echo
echo "| run | first search at 0.5 s | index mapped and checked | RssAnon / RssFile |"
echo "|---|---:|---:|---:|"
for i in $(seq "$runs"); do
  out=$(startup)
  echo "| $i | $(echo "$out" | sed -n 's/^| first search[^|]*| \([^|]*\)|.*/\1/p') |" \
       "$(echo "$out" | sed -n 's/^| index [^|]*own thread[^|]*| \([^|]*\)|.*/\1/p') |" \
       "$(echo "$out" | sed -n 's/^| private memory[^|]*| \([^|]*\)|.*/\1/p') |"
done
echo

cpu() { /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.2f\n", $1 + $2}'; }
compare() { # name, sqlite3 statement, quorvane-cli options
  local name=$1 sql=$2; shift 2
  local shell plain indexed
  shell=$(for i in $(seq "$runs"); do cpu sqlite3 -readonly -csv -header "$store" "$sql"; done | median)
  rm -f "$cache/quorvane/"*.quorvane-index
  plain=$(for i in $(seq "$runs"); do cpu "$build/bin/quorvane-cli" search --db "$store" "$@"; done | median)
  "$build/bin/quorvane-cli" index "$store" >/dev/null 2>&1
  indexed=$(for i in $(seq "$runs"); do cpu "$build/bin/quorvane-cli" search --db "$store" "$@"; done | median)
  echo "| $name | $shell s | $plain s ($(echo "$plain $shell" | awk '{printf "%.2f", $1 / $2}')×) | $indexed s ($(echo "$indexed $shell" | awk '{printf "%.2f", $1 / $2}')×) |"
}
echo "## quorvane-cli search against the sqlite3 shell: processor time (user + system), median of $runs"
echo
echo "CSV on standard output, thrown away; the store's check already recorded."
echo
echo "| search | sqlite3 shell | quorvane-cli, no index file | quorvane-cli, index file |"
echo "|---|---:|---:|---:|"
"$build/bin/quorvane-cli" search --db "$store" --company 无此企业 >/dev/null 2>&1
compare "company 电子" "SELECT * FROM 外商 WHERE 1=1 AND 公司名称 like '%电子%'" --company 电子
compare "no result" "SELECT * FROM 外商 WHERE 1=1 AND 公司名称 like '%无此企业%'" --company 无此企业
compare "address 路, all rows" "SELECT * FROM 外商 WHERE 1=1 AND 地址 like '%路%'" --address 路
echo
built=$( (time -p "$build/bin/quorvane-cli" index "$store" --output "$cache/built.quorvane-index") 2>&1 | sed -n 's/^real //p')
echo "quorvane-cli index (open, build, write $(($(stat -c %s "$cache/built.quorvane-index") / 1048576)) MiB): ${built} s"
