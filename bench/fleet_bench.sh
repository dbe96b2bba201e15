#!/usr/bin/env bash
# Benchmark of velqfleet: a large fleet of simulated terminals on several
# loopback /24 networks, run with -j 32, 128 and 512 against a server with
# MariaDB's default 151 connections; each wall time against the ideal, and
# the CPU time one run costs, split into its parts. Run by hand, never by CI.
#
#   bench/fleet_bench.sh [BUILD_DIR]
#
# BUILD_DIR (default build-fleet-bench, configured and built here in
# Release mode when it has no velqfleet yet) must hold velqreg, velqlogin,
# velqterm and velqfleet. Everything runs in BUILD_DIR/fleet-bench-run: a
# private MariaDB server (tests/db_server.sh, --max-connections=151), the
# tool's tree (Files/Orvantis.Ini, Orvantis_php/log/, a/b), one terminal row
# per simulated terminal and one velqterm each on 127.0.85.1:5010,
# 127.0.85.2, ... (250 addresses a network, then 127.0.86.1, ...). The
# server and every process are stopped at the end, also on failure or Ctrl-C.
#
# Figures:
#   single run     the mean duration of a run alone (a sample of the fleet
#                  run with -j 1); the sum of the single runs is that times
#                  the fleet's size
#   ideal          the larger of (sum of the single runs) / N and (CPU time
#                  of all runs) / cores, N the runs at once velqfleet used
#                  (it lowers -j to what the server has free; at most the
#                  fleet's size)
#   CPU of a run   velqreg measured by differences of small runs, each
#                  repeated: start (a run refused at its command line with
#                  no log folder), log (per record, times the records of a
#                  transfer), database connect (a refused login, less the
#                  start and its records), statements (a transfer to a
#                  terminal that refuses at once, less the connect), the
#                  terminal exchange (a whole transfer, less that)
#
# Settings (environment):
#   VELQ_FLEET_BENCH_TERMINALS  terminals (default 1000, at most 2500)
#   VELQ_FLEET_BENCH_DELAY_MS   each terminal answers every line this late (default 50)
#   VELQ_FLEET_BENCH_LOCATIONS  settings per transfer (default 10)
#   VELQ_FLEET_BENCH_JOBS       the -j to measure (default "32 128 512")
#   VELQ_FLEET_BENCH_SAMPLE     terminals of the single-run sample (default 40)
#   VELQ_FLEET_BENCH_PROBES     repetitions of each small run of the split (default 200;
#                               a tenth of them for the transfer to a late terminal)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

build=${1:-$root/build-fleet-bench}
if [[ $build != /* ]]; then build=$(pwd)/$build; fi
terminals=${VELQ_FLEET_BENCH_TERMINALS:-1000}
delay=${VELQ_FLEET_BENCH_DELAY_MS:-50}
locations=${VELQ_FLEET_BENCH_LOCATIONS:-10}
jobs_list=${VELQ_FLEET_BENCH_JOBS:-"32 128 512"}
sample=${VELQ_FLEET_BENCH_SAMPLE:-40}
probes=${VELQ_FLEET_BENCH_PROBES:-200}
per_net=250
(( terminals >= 1 && terminals <= 2500 )) || { echo "fleet_bench.sh: 1 to 2500 terminals" >&2; exit 1; }
(( sample >= 1 && sample <= terminals )) || sample=$terminals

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

# The address of terminal i (1-based).
address() { local i=$(($1 - 1)); echo "127.0.$((85 + i / per_net)).$((1 + i % per_net))"; }

mkdir -p "$work"
rm -rf "$tree" "$work"/ready "$work"/results "$work"/probe-*
mkdir -p "$tree/Files" "$tree/Orvantis_php/log" "$tree/a/b" "$work/ready" "$work/results"

VELQ_DB_SERVER_OPTIONS=--max-connections=151 "$root/tests/db_server.sh" start "$db_dir" >/dev/null
port=$(cat "$db_dir/port")
user=$(cat "$db_dir/user")
password=$(cat "$db_dir/password")
printf '%s\n' "$password" |
  "$build/velqlogin" write "$tree/Files/Orvantis.Ini" --user "$user" --db-system BENCH --net8 127.0.0.1 >/dev/null

rows=""
for ((i = 1; i <= terminals; i++)); do rows+="${rows:+,}('$(address "$i")', 0)"; done
rows+=",('127.0.84.1', 0),('127.0.84.2', 0),('127.0.84.3', 0)"
stos=""
for ((i = 1; i <= locations; i++)); do stos+="${stos:+,}('$((4700 + i))', 1)"; done
"$root/tests/db_server.sh" sql "$db_dir" "DELETE FROM QXSYSTEM.QXS1140TRM; DELETE FROM QXSYSTEM.QXS113STO;
  INSERT INTO QXSYSTEM.QXS1140TRM (TrmNam, TrmDac) VALUES $rows;
  ${stos:+INSERT INTO QXSYSTEM.QXS113STO (StoNum, StoSta) VALUES $stos;}" >/dev/null

delay_option=()
(( delay > 0 )) && delay_option=(--delay "$delay")
for ((i = 1; i <= terminals; i++)); do
  "$build/velqterm" --address "$(address "$i")" --port 5010 --connections 0 --time-limit 1800 \
    --ready-file "$work/ready/$i" "${delay_option[@]}" >/dev/null 2>&1 &
  terms+=($!)
done
# The terminal of the split's whole transfers answers at once.
"$build/velqterm" --address 127.0.84.2 --port 5010 --connections 0 --time-limit 1800 \
  --ready-file "$work/ready/probe" >/dev/null 2>&1 &
terms+=($!)
"$build/velqterm" --address 127.0.84.3 --port 5010 --connections 0 --time-limit 1800 \
  "${delay_option[@]}" >/dev/null 2>&1 &
terms+=($!)
for ((i = 1; i <= terminals; i++)); do
  for ((t = 0; t < 1000; t++)); do
    [[ -s $work/ready/$i ]] && break
    sleep 0.01
  done
  [[ -s $work/ready/$i ]] || { echo "fleet_bench.sh: velqterm on $(address "$i") does not listen" >&2; exit 1; }
done

export MYSQL_TCP_PORT=$port
cd "$tree/a/b"
cores=$(nproc)
ticks=$(getconf CLK_TCK)
now() { date +%s.%N; }
# CPU seconds (user + system) a process has used so far.
proc_cpu() { awk -v t="$ticks" '{ printf "%.3f\n", ($14 + $15) / t }' "/proc/$1/stat" 2>/dev/null || echo 0; }
sims_cpu() {
  local pid sum=0
  for pid in "${terms[@]}"; do sum=$(awk -v s="$sum" -v c="$(proc_cpu "$pid")" 'BEGIN { print s + c }'); done
  echo "$sum"
}
server_pid=$("$root/tests/db_server.sh" pid "$db_dir")

# One fleet: prints "wall cpu jobs-used server-cpu simulators-cpu"; every
# terminal must be ok. cpu is velqfleet's and its runs' (user + system).
fleet() {
  local jobs=$1 out=$2 list=$3 start end cpu used server0 sims0 server1 sims1
  server0=$(proc_cpu "$server_pid")
  sims0=$(sims_cpu)
  start=$(now)
  local TIMEFORMAT='%U %S'
  { time "$build/velqfleet" -j "$jobs" --file "$list" bench '*STO' >"$out" 2>"$out.err"; } 2>"$out.cpu" || {
    cat "$out.err" >&2; echo "fleet_bench.sh: velqfleet -j $jobs failed" >&2; exit 1; }
  end=$(now)
  server1=$(proc_cpu "$server_pid")
  sims1=$(sims_cpu)
  local ok expected
  ok=$(awk -F'\t' 'NR > 1 && $2 == "ok"' "$out" | wc -l)
  expected=$(grep -c . "$list")
  (( ok == expected )) || { cat "$out.err" >&2; echo "fleet_bench.sh: $ok of $expected ok with -j $jobs" >&2; exit 1; }
  used=$(sed -n 's/^velqfleet: -j [0-9]* lowered to \([0-9]*\):.*/\1/p' "$out.err" | tail -n 1)
  cpu=$(awk '{ printf "%.3f", $1 + $2 }' "$out.cpu")
  awk -v a="$start" -v b="$end" -v c="$cpu" -v u="${used:-$jobs}" -v s0="$server0" -v s1="$server1" \
    -v m0="$sims0" -v m1="$sims1" 'BEGIN { printf "%.3f %s %s %.3f %.3f\n", b - a, c, u, s1 - s0, m1 - m0 }'
}

for ((i = 1; i <= terminals; i++)); do address "$i"; done >"$work/all.txt"
head -n "$sample" "$work/all.txt" >"$work/sample.txt"

echo "machine: $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "build: $build ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2))"
echo "fleet: $terminals terminals on $(( (terminals + per_net - 1) / per_net )) /24 networks, $locations settings each, every reply ${delay} ms late; server max_connections 151"

# The single runs: a sample, one at a time.
read -r s_wall s_cpu _ _ _ < <(fleet 1 "$work/results/single.tsv" "$work/sample.txt")
single=$(awk -F'\t' 'NR > 1 { s += $7; n++ } END { printf "%.4f", s / n }' "$work/results/single.tsv")
single_sum=$(awk -v s="$single" -v n="$terminals" 'BEGIN { printf "%.3f", s * n }')
fleet_cpu_run=$(awk -v c="$s_cpu" -v n="$sample" 'BEGIN { printf "%.2f", 1000 * c / n }')
echo "single run: $(awk -v s="$single" 'BEGIN { printf "%.1f", 1000 * s }') ms (mean of $sample), sum of the single runs $single_sum s; CPU of velqfleet and velqreg $fleet_cpu_run ms a run"

printf '%-5s %-5s %9s %9s %9s %7s %9s %9s %9s\n' "-j" "used" "wall s" "ideal s" "cpu s" "ratio" "server s" "sims s" "load"
for jobs in $jobs_list; do
  read -r wall cpu used server sims < <(fleet "$jobs" "$work/results/j$jobs.tsv" "$work/all.txt")
  awk -v j="$jobs" -v u="$used" -v w="$wall" -v s="$single_sum" -v c="$cpu" -v k="$cores" \
    -v sv="$server" -v sm="$sims" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
      n = u < '"$terminals"' ? u : '"$terminals"'
      a = s / n; b = c / k; ideal = a > b ? a : b
      printf "%-5s %-5s %9.3f %9.3f %9.3f %7.3f %9.3f %9.3f %9s\n", j, u, w, ideal, c, w / ideal, sv, sm, l }'
done

# The split of a run's CPU time, by differences of small runs.
probe_tree() {  # DIR with-log(yes/no) login(good/bad)
  mkdir -p "$1/Files" "$1/a/b"
  [[ $2 == yes ]] && mkdir -p "$1/Orvantis_php/log"
  if [[ $3 == good ]]; then
    cp "$tree/Files/Orvantis.Ini" "$1/Files/"
  else
    printf 'not-the-password\n' |
      "$build/velqlogin" write "$1/Files/Orvantis.Ini" --user "$user" --db-system BENCH --net8 127.0.0.1 >/dev/null
  fi
}
# CPU milliseconds of one run of the arguments in DIR/a/b (mean of $probes),
# and the log lines one run adds.
probe() {
  local dir=$1 cpu lines0 lines1
  shift
  local log=$dir/Orvantis_php/log/VelqLog.txt
  lines0=0
  [[ -f $log ]] && lines0=$(wc -l <"$log")
  local TIMEFORMAT='%U %S'
  cpu=$( { time (cd "$dir/a/b" && for ((p = 0; p < probes; p++)); do "$build/velqreg" "$@" >/dev/null 2>&1 || true; done); } 2>&1 )
  lines1=0
  [[ -f $log ]] && lines1=$(wc -l <"$log")
  awk -v c="$cpu" -v n="$probes" -v l0="$lines0" -v l1="$lines1" \
    'BEGIN { split(c, t, " "); printf "%.3f %.2f\n", 1000 * (t[1] + t[2]) / n, (l1 - l0) / n }'
}
probe_tree "$work/probe-nolog" no good
probe_tree "$work/probe-log" yes good
probe_tree "$work/probe-badlogin" yes bad
read -r p_start _ < <(probe "$work/probe-nolog")
read -r p_refused p_refused_lines < <(probe "$work/probe-log")
read -r p_login p_login_lines < <(probe "$work/probe-badlogin" bench 127.0.84.1 '*STO')
read -r p_noterm p_noterm_lines < <(probe "$work/probe-log" bench 127.0.84.1 '*STO')
read -r p_full p_full_lines < <(probe "$work/probe-log" bench 127.0.84.2 '*STO')
late_probes=$(( probes / 10 > 0 ? probes / 10 : 1 ))
read -r p_late _ < <(probes=$late_probes probe "$work/probe-log" bench 127.0.84.3 '*STO')
# A record's cost: the refused command line's lines less the banner's two
# empty ones are its records.
awk -v s="$p_start" -v r="$p_refused" -v rl="$p_refused_lines" -v g="$p_login" -v gl="$p_login_lines" \
  -v t="$p_noterm" -v tl="$p_noterm_lines" -v f="$p_full" -v fl="$p_full_lines" -v fc="$fleet_cpu_run" \
  -v late="$p_late" 'BEGIN {
    rec = (r - s) / (rl - 2)
    connect = g - r - (gl - rl) * rec
    statements = t - g - (tl - gl) * rec
    exchange = f - t - (fl - tl) * rec
    logc = (fl - 2) * rec
    printf "CPU of one velqreg run (ms, mean of %d; whole transfer %.3f):\n", '"$probes"', f
    printf "  start %.3f, log %.3f (%.0f records at %.4f), database connect %.3f, statements %.3f, terminal exchange %.3f\n",
      s, logc, fl - 2, rec, connect, statements, exchange
    printf "  the same transfer to a terminal %d ms late: %.3f (%.3f more while waiting)\n", '"$delay"', late, late - f
    printf "  velqfleet and its row read %.3f a run (the -j 1 sample, %.2f in all, less the late transfer)\n", fc - late, fc
  }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "result tables: $work/results/"
