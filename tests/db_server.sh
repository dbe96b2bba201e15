#!/usr/bin/env bash
# A private MariaDB server for the tests and the demo, never the machine's
# own service: its data, socket, pid and log files all live in one folder.
#
#   db_server.sh start DIR   stop anything left in DIR, wipe it, create a new
#                            data folder, start the server on a free loopback
#                            port, load share/velqreg/schema.sql and create the user
#   db_server.sh start-empty DIR
#                            the same without the schema (the user is made,
#                            the database QXSYSTEM is not)
#   db_server.sh start-tls DIR
#                            as start, with TLS: a CA, a server certificate
#                            for 127.0.0.1 and localhost and a client
#                            certificate are made with openssl in DIR/tls
#                            (valid for two days, made anew at every start),
#                            plus a second CA that signed nothing of this
#                            server; and a second user (DIR/x509-user) with
#                            the same grants that must show a client
#                            certificate (REQUIRE X509)
#   db_server.sh stop DIR    shut the server of DIR down, leave no process
#   db_server.sh restart DIR stop the server of DIR and start it again on the
#                            same port with the same data
#   db_server.sh pid DIR     print the process id of the server of DIR
#   db_server.sh sql DIR [SQL...]
#                            run SQL (the arguments, or standard input) as the
#                            administrator over the socket; rows tab-separated
#
# After start, DIR holds the files port, socket, user and password (one
# value each, no line end) for the clients. Extra mariadbd options (one a
# line) in DIR/server-options are passed at every start and restart: those
# of start-tls, and at any start those of VELQ_DB_SERVER_OPTIONS (separated
# by blanks, e.g. --max-connections=12).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
schema_file=$here/../share/velqreg/schema.sql
db_user=velq
db_password='velq-Test-4711'
x509_user=velqx509
start_wait=60
stop_wait=30

die() { echo "db_server.sh: $*" >&2; exit 1; }

usage() { die "usage: db_server.sh start|start-empty|start-tls|stop|restart|pid|sql DIR [SQL...]"; }

check_dir() {
  local dir=$1
  [[ -n $dir ]] || usage
  case $dir in
    / | /root | /home | /tmp | /var/lib/mysql | /var/lib/mysql/* | /run/mysqld | /run/mysqld/*)
      die "refusing to use $dir" ;;
  esac
}

# Absolute form of a folder that may not exist yet.
abs_dir() {
  local dir=$1
  if [[ $dir != /* ]]; then dir=$(pwd)/$dir; fi
  echo "${dir%/}"
}

server_pid() {
  local dir=$1 pid
  [[ -f $dir/mysqld.pid ]] || return 1
  pid=$(cat "$dir/mysqld.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

socket_path() {
  local dir=$1
  if [[ -f $dir/socket ]]; then cat "$dir/socket"; else echo "$dir/mysqld.sock"; fi
}

admin_sql() {
  local dir=$1
  shift
  mariadb --no-defaults --user=root --socket="$(socket_path "$dir")" \
    --batch --skip-column-names "$@"
}

# The GRANT statements shown in the schema's comments ("--   GRANT ..." up
# to the line that ends in ";"), for the account given as 'user'@'host'.
schema_grants() {
  local account=$1
  awk -v account="$account" -v example="'velqreg'@'10.1.2.%'" '
    /^--   / { line = substr($0, 6); if (line ~ /^GRANT /) inside = 1 }
    !/^--   / { inside = 0 }
    inside {
      at = index(line, example)
      if (at) line = substr(line, 1, at - 1) account substr(line, at + length(example))
      print line
      if (line ~ /;$/) inside = 0
    }' "$schema_file"
}

free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 - <<'PY' 2>/dev/null && return 0
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
  fi
  local port tries
  for ((tries = 0; tries < 200; tries++)); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

do_stop() {
  local dir=$1 pid i sock
  pid=$(server_pid "$dir") || { rm -f "$dir/mysqld.pid"; return 0; }
  sock=$(socket_path "$dir")
  timeout 20 mariadb-admin --no-defaults --user=root --socket="$sock" \
    --connect-timeout=5 shutdown >/dev/null 2>&1 || true
  for ((i = 0; i < stop_wait * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.5
  fi
  rm -f "$dir/mysqld.pid"
  # A socket kept outside DIR (long paths) lives in a folder of its own.
  if [[ -f $dir/socket ]]; then
    local sdir
    sdir=$(dirname "$(cat "$dir/socket")")
    if [[ $sdir == */velq-mariadb.* && -d $sdir ]]; then rm -rf "$sdir"; fi
  fi
}

# Starts the server of DIR on port and socket and waits until it answers.
# Fails (leaving no process) when it does not come up.
launch() {
  local dir=$1 port=$2 sock=$3 run_as=() extra=() i line
  if [[ -f $dir/server-options ]]; then
    while IFS= read -r line; do [[ -n $line ]] && extra+=("$line"); done <"$dir/server-options"
  fi
  if [[ $(id -u) -eq 0 ]]; then run_as=(--user=root); else run_as=(--user="$(id -un)"); fi
  # setsid and closed standard streams: the server must not hold the
  # caller's pipes open (the test runner waits for them).
  setsid /usr/sbin/mariadbd --no-defaults "${run_as[@]}" \
    --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/mysqld.log" \
    --character-set-server=latin1 --collation-server=latin1_swedish_ci \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    --max-connections=200 --skip-name-resolve \
    "${extra[@]}" \
    </dev/null >>"$dir/mysqld.out" 2>&1 &
  local launcher=$!
  for ((i = 0; i < start_wait * 10; i++)); do
    if timeout 5 mariadb-admin --no-defaults --user=root --socket="$sock" \
        --connect-timeout=2 ping >/dev/null 2>&1; then
      break
    fi
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  if server_pid "$dir" >/dev/null && timeout 5 mariadb-admin --no-defaults --user=root \
      --socket="$sock" --connect-timeout=2 ping >/dev/null 2>&1; then
    return 0
  fi
  kill -KILL "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  rm -f "$dir/mysqld.pid"
  return 1
}

# Stops the server of DIR and starts it again on the same port with the
# same data (a restart as a machine or a service manager would do it).
do_restart() {
  local dir=$1 port
  [[ -f $dir/port ]] || die "no server was started in $dir"
  port=$(cat "$dir/port")
  do_stop "$dir"
  launch "$dir" "$port" "$(socket_path "$dir")" || {
    tail -n 40 "$dir/mysqld.log" >&2 || true; die "server did not start again"; }
}

# A CA, a server certificate for 127.0.0.1 and localhost, a client
# certificate and an unrelated second CA, in DIR/tls.
make_certificates() {
  local tls=$1/tls
  mkdir -p "$tls"
  (
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=velq test CA" \
      -keyout ca-key.pem -out ca.pem
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=velq other CA" \
      -keyout other-ca-key.pem -out other-ca.pem
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
      -keyout server-key.pem -out server.csr
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
      -extfile server.ext -out server-cert.pem
    openssl req -newkey rsa:2048 -nodes -subj "/CN=velq client" \
      -keyout client-key.pem -out client.csr
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' >client.ext
    openssl x509 -req -in client.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
      -extfile client.ext -out client-cert.pem
    chmod 600 ./*-key.pem
  ) >"$1/openssl.log" 2>&1 || { cat "$1/openssl.log" >&2; die "making the certificates failed"; }
  printf '%s\n' "--ssl-ca=$tls/ca.pem" "--ssl-cert=$tls/server-cert.pem" \
    "--ssl-key=$tls/server-key.pem" >>"$1/server-options"
}

do_start() {
  local dir=$1 schema=${2:-yes} tls=${3:-no} port sock run_as=() attempt
  do_stop "$dir"
  rm -rf "$dir"
  mkdir -p "$dir/data" "$dir/tmp"
  : >"$dir/server-options"
  if [[ $tls == yes ]]; then make_certificates "$dir"; fi
  local option
  for option in ${VELQ_DB_SERVER_OPTIONS:-}; do printf '%s\n' "$option" >>"$dir/server-options"; done

  sock=$dir/mysqld.sock
  if ((${#sock} > 100)); then
    sock=$(mktemp -d /tmp/velq-mariadb.XXXXXX)/mysqld.sock
  fi
  printf '%s' "$sock" >"$dir/socket"

  if [[ $(id -u) -eq 0 ]]; then run_as=(--user=root); else run_as=(--user="$(id -un)"); fi

  # The bootstrap's temporary tables go to the folder's own tmp: two servers
  # set up at the same moment must not meet in the machine's /tmp.
  if ! mariadb-install-db --no-defaults "${run_as[@]}" --datadir="$dir/data" \
      --tmpdir="$dir/tmp" --auth-root-authentication-method=normal --skip-test-db \
      >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    die "mariadb-install-db failed"
  fi

  for attempt in 1 2 3 4 5; do
    port=$(free_port) || die "no free port found"
    launch "$dir" "$port" "$sock" && break
    # Not up: most often the port was taken in the meantime. Try another.
    port=
  done
  [[ -n $port ]] || { tail -n 40 "$dir/mysqld.log" >&2 || true; die "server did not start"; }

  if [[ $schema == yes ]]; then
    admin_sql "$dir" <"$schema_file" || { do_stop "$dir"; die "loading $schema_file failed"; }
  fi
  # The tools under test log in as a user with exactly the grants the
  # shipped schema shows, no more; the administrator only builds fixtures.
  # Without the schema there is nothing to grant on yet: such a server's
  # tests make their own users.
  admin_sql "$dir" <<SQL || { do_stop "$dir"; die "creating the user failed"; }
CREATE USER '$db_user'@'127.0.0.1' IDENTIFIED BY '$db_password';
CREATE USER '$db_user'@'localhost' IDENTIFIED BY '$db_password';
SQL
  if [[ $schema == yes ]]; then
    local host
    for host in 127.0.0.1 localhost; do
      schema_grants "'$db_user'@'$host'" | admin_sql "$dir" ||
        { do_stop "$dir"; die "granting the schema's rights failed"; }
    done
  fi

  if [[ $tls == yes ]]; then
    local host
    for host in 127.0.0.1 localhost; do
      { echo "CREATE USER '$x509_user'@'$host' IDENTIFIED BY '$db_password' REQUIRE X509;"
        schema_grants "'$x509_user'@'$host'"; } | admin_sql "$dir" ||
        { do_stop "$dir"; die "creating the X509 user failed"; }
    done
    printf '%s' "$x509_user" >"$dir/x509-user"
  fi

  printf '%s' "$port" >"$dir/port"
  printf '%s' "$db_user" >"$dir/user"
  printf '%s' "$db_password" >"$dir/password"
  echo "MariaDB for tests running: port $port, socket $sock, folder $dir"
}

[[ $# -ge 2 ]] || usage
cmd=$1
check_dir "$2"
dir=$(abs_dir "$2")
check_dir "$dir"
shift 2
case $cmd in
  start) do_start "$dir" ;;
  start-empty) do_start "$dir" no ;;
  start-tls) do_start "$dir" yes yes ;;
  restart) do_restart "$dir" ;;
  pid) server_pid "$dir" || die "no server running in $dir" ;;
  stop) do_stop "$dir"; echo "MariaDB for tests stopped: $dir" ;;
  sql)
    server_pid "$dir" >/dev/null || die "no server running in $dir"
    if (($#)); then admin_sql "$dir" -e "$*"; else admin_sql "$dir"; fi ;;
  *) usage ;;
esac
