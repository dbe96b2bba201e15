#!/usr/bin/env bash
# Benchmark of velqreg *STO runs against the floor clients, on loopback.
#
#   bench/run_bench.sh [BUILD_DIR] [velq_bench options...]
#
# BUILD_DIR (default build-bench, configured and built here in Release
# mode when it has no velqreg yet) must hold velqreg, velqlogin, velqterm,
# bench/velq_floor, bench/velq_floor_tcp and bench/velq_bench. Everything runs in
# BUILD_DIR/bench-run: a private MariaDB server (tests/db_server.sh), the
# tool's tree (Files/Orvantis.Ini, Orvantis_php/log/, a/b) and the
# simulator on VELQ_BENCH_ADDRESS:5010 (default 127.0.83.19). The server
# and every process are stopped at the end, also on failure or Ctrl-C.
#
# The benchmark and every process it starts run on one processor
# (VELQ_BENCH_PIN, default 1; set it empty to let them move): the tool and the
# simulator answer each other strictly in turn, and wake-ups across
# processors otherwise spread a 10,000-entry run over a factor of seven.
# The database server keeps the machine's other processors.
#
# Extra options go to velq_bench, e.g. --reps 9, --sizes 0,100,1000,10000,
# --wait-seconds 0 (skip the 30 s run against a terminal that never greets).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

build=${1:-$root/build-bench}
[[ $# -gt 0 ]] && shift
if [[ $build != /* ]]; then build=$(pwd)/$build; fi
address=${VELQ_BENCH_ADDRESS:-127.0.83.19}
pin=${VELQ_BENCH_PIN-1}

if [[ ! -x $build/velqreg || ! -x $build/bench/velq_bench ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi
for binary in velqreg velqlogin velqterm bench/velq_floor bench/velq_floor_tcp bench/velq_bench; do
  [[ -x $build/$binary ]] || { echo "run_bench.sh: $build/$binary missing" >&2; exit 1; }
done

work=$build/bench-run
db_dir=$work/db
tree=$work/tree
stop_all() {
  "$root/tests/db_server.sh" stop "$db_dir" >/dev/null 2>&1 || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

mkdir -p "$work"
rm -rf "$tree"
mkdir -p "$tree/Files" "$tree/Orvantis_php/log" "$tree/a/b"

# A server with TLS: the plain runs do not use it, the TLS runs measure the
# cost of a verified TLS connect.
"$root/tests/db_server.sh" start-tls "$db_dir"
printf '[velqreg]\nssl-ca=%s\n' "$db_dir/tls/ca.pem" >"$work/tls.cnf"
port=$(cat "$db_dir/port")
user=$(cat "$db_dir/user")
password=$(cat "$db_dir/password")
printf '%s\n' "$password" |
  "$build/velqlogin" write "$tree/Files/Orvantis.Ini" --user "$user" --db-system BENCH --net8 127.0.0.1 >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
echo "pinned to processor: ${pin:-none}"
echo "build: $build ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2))"
${pin:+taskset -c "$pin"} timeout 3600 "$build/bench/velq_bench" \
  --tool "$build/velqreg" --term "$build/velqterm" \
  --floor "$build/bench/velq_floor" --floor-tcp "$build/bench/velq_floor_tcp" \
  --root "$tree" --address "$address" \
  --db-port "$port" --db-user "$user" --db-password "$password" \
  --tls-option-file "$work/tls.cnf" --admin-socket "$(cat "$db_dir/socket")" --results "$work/results.txt" "$@"
echo "raw samples: $work/results.txt"
