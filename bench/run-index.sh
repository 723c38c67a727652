#!/usr/bin/env bash
# The search index kept in a file: start-up with and without it, the
# command line against the sqlite3 shell, memory and build time.
#
#   bench/run-index.sh [STORE]        (default: <build>/bench/demo-1m.db)
#
# BUILD_DIR chooses the build tree (default: build); RUNS the runs per
# figure (default 5, the median is shown); PARTS which parts run (default
# startup,cli,build; the start-up needs the window's libraries built);
# PLAIN=0 leaves out the searches without an index file.
# Caches go to a temporary folder, never the user's. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
runs=${RUNS:-5}
parts=${PARTS:-startup,cli,build}
part() { [[ ,$parts, == *,$1,* ]]; }
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
targets=(quorvane-demodb quorvane-cli)
if part startup; then targets+=(quorvane-bench-startup); fi
cmake --build "$build" -j2 --target "${targets[@]}" >&2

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

if part startup; then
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

fi

cpu() { /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.2f\n", $1 + $2}'; }
compare() { # name, sqlite3 statement, quorvane-cli options: runs taking turns
  local name=$1 sql=$2; shift 2
  local shells=() plains=() indexeds=() rows
  if [[ ${PLAIN:-1} == 1 ]]; then
    rm -f "$cache/quorvane/"*.quorvane-index
    for i in $(seq "$runs"); do
      shells+=("$(cpu sqlite3 -readonly -csv -header "$store" "$sql")")
      plains+=("$(cpu "$build/bin/quorvane-cli" search --db "$store" "$@")")
    done
  else
    plains=(-)
  fi
  [[ -n $(ls "$cache/quorvane/"*.quorvane-index 2>/dev/null) ]] ||
    "$build/bin/quorvane-cli" index "$store" >/dev/null 2>&1
  for i in $(seq "$runs"); do
    shells+=("$(cpu sqlite3 -readonly -csv -header "$store" "$sql")")
    indexeds+=("$(cpu "$build/bin/quorvane-cli" search --db "$store" "$@")")
  done
  rows=$("$build/bin/quorvane-cli" search --db "$store" "$@" 2>&1 >/dev/null | sed -n 's/^总记录：//p')
  local shell plain indexed
  shell=$(printf '%s\n' "${shells[@]}" | median)
  plain=$(printf '%s\n' "${plains[@]}" | median)
  indexed=$(printf '%s\n' "${indexeds[@]}" | median)
  if [[ $plain != - ]]; then
    plain="$plain s ($(echo "$plain $shell" | awk '{printf "%.2f", $1 / $2}')×)"
  fi
  echo "| $name | $rows | $shell s | $plain | $indexed s ($(echo "$indexed $shell" | awk '{printf "%.2f", $1 / $2}')×) |"
}
if part cli; then
echo "## quorvane-cli search against the sqlite3 shell: processor time (user + system), median of $runs"
echo
echo "CSV on standard output, thrown away; the store's check already recorded; the shell's"
echo "runs taking turns with ours. All six: the shell runs instr(lower(…)) for our InStr/LCase."
echo
echo "| search | rows | sqlite3 shell | quorvane-cli, no index file | quorvane-cli, index file |"
echo "|---|---:|---:|---:|---:|"
"$build/bin/quorvane-cli" search --db "$store" --company 无此企业 >/dev/null 2>&1
compare "company 电子" "SELECT * FROM 外商 WHERE 1=1 AND 公司名称 like '%电子%'" --company 电子
compare "no result" "SELECT * FROM 外商 WHERE 1=1 AND 公司名称 like '%无此企业%'" --company 无此企业
compare "all six" "SELECT * FROM 外商 WHERE 1=1 AND 行业代码 like 'C39%' AND instr(lower(经营范围),'software')<>0 AND 公司名称 like '%电子%' AND 行业 like '%制造%' AND 省份 like '广%' AND 地址 like '%路%'" \
  --trade-code C39 --scope software --company 电子 --trade 制造 --province 广 --address 路
compare "address 路, most rows" "SELECT * FROM 外商 WHERE 1=1 AND 地址 like '%路%'" --address 路
echo
fi

if part build; then
"$build/bin/quorvane-cli" search --db "$store" --company 无此企业 >/dev/null 2>&1
# The index built and written (open, content and build, write), against the
# shell reading the same six columns of every row and writing them out.
rowcount=$(sqlite3 -readonly "$store" "SELECT max(rowid) FROM 外商")
measure() { /usr/bin/time -f '%U %S %M' "$@" 2>&1 >/dev/null | tail -1; }
indexes=() peaks=() scans=()
for i in $(seq "$runs"); do
  read -r u s m < <(measure "$build/bin/quorvane-cli" index "$store" --output "$cache/built.quorvane-index")
  indexes+=("$(echo "$u $s" | awk '{printf "%.2f", $1 + $2}')"); peaks+=("$m")
  scans+=("$(cpu sqlite3 -readonly -csv "$store" "SELECT 行业代码, 经营范围, 公司名称, 行业, 省份, 地址 FROM 外商")")
done
file=$(stat -c %s "$cache/built.quorvane-index")
index=$(printf '%s\n' "${indexes[@]}" | median)
peak=$(printf '%s\n' "${peaks[@]}" | median)
scan=$(printf '%s\n' "${scans[@]}" | median)
echo "## quorvane-cli index, median of $runs (taking turns with the shell's scan)"
echo
echo "| measure | value |"
echo "|---|---:|"
echo "| rows | $rowcount |"
echo "| index file | $((file / 1048576)) MiB |"
echo "| processor time (user + system) | $index s, $(echo "$index $rowcount" | awk '{printf "%.2f", $1 * 1e6 / $2}') s per million rows |"
echo "| sqlite3 shell, the six columns of every row as CSV | $scan s (ours $(echo "$index $scan" | awk '{printf "%.2f", $1 / $2}')×) |"
echo "| peak resident memory | $((peak / 1024)) MiB, $(echo "$peak $file" | awk '{printf "%.2f", $1 * 1024 / $2}')× the file |"
fi
