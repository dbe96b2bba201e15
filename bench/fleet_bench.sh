#!/usr/bin/env bash
# Benchmark of velqfleet: a fleet of simulated terminals run with -j 1, 4
# and 16, each wall time against the ideal schedule, (sum of the single
# runs) / N. Run by hand, never by CI.
#
#   bench/fleet_bench.sh [BUILD_DIR]
#
# BUILD_DIR (default build-fleet-bench, configured and built here in
# Release mode when it has no velqfleet yet) must hold velqreg, velqlogin,
# velqterm and velqfleet. Everything runs in BUILD_DIR/fleet-bench-run: a
# private MariaDB server (tests/db_server.sh), the tool's tree
# (Files/Orvantis.Ini, Orvantis_php/log/, a/b), one terminal row per
# simulated terminal and one velqterm each on 127.0.85.N:5010. The server
# and every process are stopped at the end, also on failure or Ctrl-C.
#
# Settings (environment):
#   VELQ_FLEET_BENCH_TERMINALS  terminals (default 200, at most 254)
#   VELQ_FLEET_BENCH_DELAY_MS   each terminal answers every line this late
#                               (default 20: a terminal behind a real
#                               network; 0 makes every run CPU-bound)
#   VELQ_FLEET_BENCH_LOCATIONS  settings per transfer (default 10)
#   VELQ_FLEET_BENCH_JOBS       the N to measure (default "1 4 16")
#   VELQ_FLEET_BENCH_REPS       repetitions of each (default 3; the median counts)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

build=${1:-$root/build-fleet-bench}
if [[ $build != /* ]]; then build=$(pwd)/$build; fi
terminals=${VELQ_FLEET_BENCH_TERMINALS:-200}
delay=${VELQ_FLEET_BENCH_DELAY_MS:-20}
locations=${VELQ_FLEET_BENCH_LOCATIONS:-10}
jobs_list=${VELQ_FLEET_BENCH_JOBS:-"1 4 16"}
reps=${VELQ_FLEET_BENCH_REPS:-3}
net=127.0.85
(( terminals >= 1 && terminals <= 254 )) || { echo "fleet_bench.sh: 1 to 254 terminals" >&2; exit 1; }

if [[ ! -x $build/velqfleet ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_TESTS=OFF \
    -DVELQ_BENCH=OFF >/dev/null
  cmake --build "$build" --target velqreg velqlogin velqterm velqfleet
fi
for binary in velqreg velqlogin velqterm velqfleet; do
  [[ -x $build/$binary ]] || { echo "fleet_bench.sh: $build/$binary missing" >&2; exit 1; }
done

work=$build/fleet-bench-run
db_dir=$work/db
tree=$work/tree
terms=()
stop_all() {
  for pid in "${terms[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${terms[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$root/tests/db_server.sh" stop "$db_dir" >/dev/null 2>&1 || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

mkdir -p "$work"
rm -rf "$tree" "$work"/ready "$work"/results
mkdir -p "$tree/Files" "$tree/Orvantis_php/log" "$tree/a/b" "$work/ready" "$work/results"

"$root/tests/db_server.sh" start "$db_dir" >/dev/null
port=$(cat "$db_dir/port")
user=$(cat "$db_dir/user")
password=$(cat "$db_dir/password")
printf '%s\n' "$password" |
  "$build/velqlogin" write "$tree/Files/Orvantis.Ini" --user "$user" --db-system BENCH --net8 127.0.0.1 >/dev/null

rows=""
for ((i = 1; i <= terminals; i++)); do rows+="${rows:+,}('$net.$i', 0)"; done
stos=""
for ((i = 1; i <= locations; i++)); do stos+="${stos:+,}('$((4700 + i))', 1)"; done
"$root/tests/db_server.sh" sql "$db_dir" "DELETE FROM QXSYSTEM.QXS1140TRM; DELETE FROM QXSYSTEM.QXS113STO;
  INSERT INTO QXSYSTEM.QXS1140TRM (TrmNam, TrmDac) VALUES $rows;
  ${stos:+INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES $stos;}" >/dev/null

delay_option=()
(( delay > 0 )) && delay_option=(--delay "$delay")
for ((i = 1; i <= terminals; i++)); do
  "$build/velqterm" --address "$net.$i" --port 5010 --connections 0 --time-limit 3600 \
    --ready-file "$work/ready/$i" "${delay_option[@]}" >/dev/null 2>&1 &
  terms+=($!)
done
for ((i = 1; i <= terminals; i++)); do
  for ((t = 0; t < 500; t++)); do
    [[ -s $work/ready/$i ]] && break
    sleep 0.01
  done
  [[ -s $work/ready/$i ]] || { echo "fleet_bench.sh: velqterm on $net.$i does not listen" >&2; exit 1; }
done

export MYSQL_TCP_PORT=$port
cd "$tree/a/b"
now() { date +%s.%N; }
# One fleet run; prints its wall seconds. Every terminal must be ok.
fleet() {
  local jobs=$1 out=$2 start end
  start=$(now)
  "$build/velqfleet" -j "$jobs" --all bench '*STO' >"$out" 2>"$out.err" || {
    cat "$out.err" >&2; echo "fleet_bench.sh: velqfleet -j $jobs failed" >&2; exit 1; }
  end=$(now)
  local ok
  ok=$(awk -F'\t' 'NR > 1 && $2 == "ok"' "$out" | wc -l)
  (( ok == terminals )) || { echo "fleet_bench.sh: $ok of $terminals ok with -j $jobs" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
echo "build: $build ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2))"
echo "fleet: $terminals terminals, $locations settings each, every reply ${delay} ms late"
fleet 16 "$work/results/warm-up.tsv" >/dev/null

declare -A walls
singles=()
for ((r = 1; r <= reps; r++)); do
  for jobs in $jobs_list; do
    out=$work/results/j$jobs-r$r.tsv
    walls[$jobs]+="$(fleet "$jobs" "$out") "
    # The single runs: the durations of the runs of -j 1, one at a time.
    if [[ $jobs == 1 ]]; then
      singles+=("$(awk -F'\t' 'NR > 1 { s += $7 } END { printf "%.3f", s }' "$out")")
    fi
  done
done
(( ${#singles[@]} > 0 )) || { echo "fleet_bench.sh: -j 1 must be measured for the single runs" >&2; exit 1; }
single_sum=$(printf '%s\n' "${singles[@]}" | median)

echo "sum of the single runs (median of $reps): $single_sum s, $(awk -v s="$single_sum" -v n="$terminals" 'BEGIN { printf "%.1f", 1000 * s / n }') ms a run"
printf '%-4s %12s %12s %8s   %s\n' "-j" "wall s" "ideal s" "ratio" "walls of the repetitions"
for jobs in $jobs_list; do
  wall=$(printf '%s\n' ${walls[$jobs]} | median)
  awk -v j="$jobs" -v w="$wall" -v s="$single_sum" -v all="${walls[$jobs]}" \
    'BEGIN { printf "%-4s %12.3f %12.3f %8.3f   %s\n", j, w, s / j, w / (s / j), all }'
done
echo "result tables: $work/results/"
