#!/usr/bin/env bash
# Runs the door recipes of examples/ as written against scratch sample
# boards (tools/make_sample_bbs), with the program, the BBS home, the
# bulletin directory and the TCP port moved to the scratch ones:
#
#   kestravo.socket + kestravo@.service   the service's ExecStart, with its
#       Environment= and WorkingDirectory=, under systemd-socket-activate
#       --inetd (one process per connection, as Accept=yes)
#   kestravo.inetd + kestravo-door        the inetd line's program, started
#       in / with the connection as standard input, output and error
#   kestravo-socat fossil, kestravo-socat uart
#
# For each, a client connects on 127.0.0.1 and must receive exactly the
# clear sequence ESC[2J, the bulletins must be those of a plain run, and the
# door's exit code must be 0. Then, for the socket unit and the inetd line,
# a second caller on the same board without USERS.DAT: the door must end
# with exit code 2, and what a plain failing run says on standard error
# must reach the log (the socket unit's StandardError=journal, here the
# output of systemd-socket-activate; the inetd script's logger, here a
# socket of the check's own in place of /dev/log).
# With ROOT (a file system root holding usr/bin/kestravo, such as the
# unpacked Debian package), every unit in examples/ is first checked with
# systemd-analyze verify against it.
#
#   tools/check-recipes.sh [BUILD_DIR [ROOT]]      BUILD_DIR: build/test
#
# Needs socat and systemd (systemd-socket-activate, systemd-analyze).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
examples=$source_dir/examples
build=$(cd "${1:-$source_dir/build/test}" && pwd)
root=${2:-}
kestravo=$build/kestravo
make_sample=$build/tools/make_sample_bbs
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestravo-recipes.XXXXXX")
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "check-recipes: $*" >&2
  exit 1
}

if [ -n "$root" ]; then
  echo "== systemd-analyze verify, every unit in examples/, against $root"
  units=()
  mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd"
  [ -d "$root/usr/lib/systemd/system" ] || cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
  for unit in "$examples"/*.service "$examples"/*.socket "$examples"/*.timer; do
    cp "$unit" "$root/etc/systemd/system/"
    units+=("$(basename "$unit")")
  done
  # What a service's run says on standard error goes to the journal.
  for unit in "$examples"/*.service; do
    grep -qx 'StandardError=journal' "$unit" || fail "$(basename "$unit"): no StandardError=journal"
  done
  said=$(systemd-analyze verify --man=no --root="$root" "${units[@]}" 2>&1) ||
    fail "systemd-analyze verify failed: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
  echo "${units[*]}: verified"
fi

# A TCP port nobody listens on, for one recipe.
port() {
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      return
    fi
  done
  fail "no free TCP port"
}

# A copy of recipe file $1 in $2 with the paths and the port moved:
# /usr/bin/kestravo, /srv/bbs/bulletins, /srv/bbs, /usr/local/sbin, 2323,
# and the system log (logger's socket, $2/log).
moved() {
  local board=$2 listen=$3
  sed -e "s|/usr/bin/kestravo|$kestravo|g" \
      -e "s|/srv/bbs/bulletins|$board/bulletins|g" \
      -e "s|/srv/bbs|$board/bbs|g" \
      -e "s|/usr/local/sbin|$board|g" \
      -e "s|2323|$listen|g" \
      -e "s|logger |logger --socket=$board/log |g" "$1"
}

# Waits up to 30 s for `grep -q ARGS...` to succeed.
wait_for() {
  for _ in $(seq 300); do
    grep -q "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The exit code of the door for caller number $2 of a systemd-socket-activate
# whose output is file $1 (it logs "Child <pid> died with code <code>").
door_exit_code() {
  local log=$1 caller=$2 what=$3
  for _ in $(seq 300); do
    [ "$(grep -c 'died with code' "$log")" -ge "$caller" ] && break
    sleep 0.1
  done
  local code
  code=$(sed -n 's/^Child [0-9]* died with code \([0-9]*\)$/\1/p' "$log" | sed -n "${caller}p")
  [ -n "$code" ] || fail "$what: caller $caller's door never ended: $(cat "$log")"
  echo "$code"
}

# The door of caller $2 ended with $3 (the output of systemd-socket-activate
# in $1).
door_ended_with() {
  local code
  code=$(door_exit_code "$1" "$2" "$4")
  [ "$code" = "$3" ] || fail "$4: the door's exit code is $code, not $3: $(cat "$1")"
  echo "$4: the door's exit code is $3"
}

# A caller on port $1 on board $2 (node $3) after USERS.DAT is taken away:
# what a plain run on the board then says on standard error must show up in
# log $4 (every line, within 30 s).
failing_run_reaches_the_log() {
  local listen=$1 dir=$2 node=$3 log=$4 what=$5
  rm "$dir/bbs/USERS.DAT"
  timeout 30 socat -u "TCP:127.0.0.1:$listen,retry=100,interval=0.1" "OPEN:$dir/received-failing,creat,trunc" ||
    fail "$what: the failing caller could not connect"
  local said
  said=$(cd "$dir/plain" && PCEXPRESS=$dir/bbs "$kestravo" -L "-N$node" </dev/null 2>&1 >/dev/null) || true
  grep -q '^Runtime error 2 at open(' <<<"$said" && grep -q '^kestravo: .*USERS.DAT: ' <<<"$said" ||
    fail "$what: the plain failing run said: $said"
  while IFS= read -r line; do
    wait_for -F -- "$line" "$log" || fail "$what: not in the log: $line (the log: $(cat "$log"))"
  done <<<"$said"
  echo "$what: a failing run's standard error reached the log"
}

# A scratch board in $1 made by make_sample_bbs with the options after it.
board() {
  local dir=$1
  shift
  mkdir -p "$dir/bulletins" "$dir/plain"
  "$make_sample" "$@" "$dir/bbs" >/dev/null
}

# Connects to port $1 as the caller and checks that everything received
# until the door's end is exactly the clear sequence; then that board $2's
# bulletins are those of a plain run on the same board (node $3).
caller_gets_clear_screen() {
  local listen=$1 dir=$2 node=$3 what=$4
  timeout 30 socat -u "TCP:127.0.0.1:$listen,retry=100,interval=0.1" "OPEN:$dir/received,creat,trunc" ||
    fail "$what: the caller could not connect"
  local received
  received=$(od -An -c "$dir/received" | tr -s ' ')
  [ "$received" = " 033 [ 2 J" ] || fail "$what: the caller received '$received', not ESC[2J"
  (cd "$dir/plain" && PCEXPRESS=$dir/bbs "$kestravo" -L "-N$node" </dev/null >/dev/null)
  for bulletin in KESTRAVO.ASC KESTRAVO.ANS; do
    cmp -s "$dir/bulletins/$bulletin" "$dir/plain/$bulletin" ||
      fail "$what: $bulletin is not that of a plain run"
  done
  echo "$what: the caller received exactly ESC[2J; the bulletins are written"
}

# An ini-style setting of unit $1: every value of key $2, one a line.
setting() { sed -n "s/^$2=//p" "$1"; }

echo "== the socket unit (kestravo.socket, kestravo@.service) under systemd-socket-activate"
dir=$scratch/socket
listen=$(port)
moved "$examples/kestravo.socket" "$dir" "$listen" >"$scratch/kestravo.socket"
moved "$examples/kestravo@.service" "$dir" "$listen" >"$scratch/kestravo@.service"
[ "$(setting "$scratch/kestravo.socket" Accept)" = yes ] || fail "kestravo.socket: no Accept=yes"
[ "$(setting "$scratch/kestravo.socket" ListenStream)" = "$listen" ] ||
  fail "kestravo.socket: ListenStream is not the port 2323"
[ "$(setting "$scratch/kestravo@.service" StandardInput)" = socket ] ||
  fail "kestravo@.service: StandardInput is not the socket"
[ "$(setting "$scratch/kestravo@.service" StandardError)" = journal ] ||
  fail "kestravo@.service: StandardError is not the journal"
exec_start=$(setting "$scratch/kestravo@.service" ExecStart)
node=$(sed -n 's/.* -N\([0-9]\).*/\1/p' <<<"$exec_start")
[ -n "$node" ] || fail "kestravo@.service: no -N in ExecStart"
board "$dir" --node "$node" --remote fossil
environment=()
while read -r assignment; do environment+=(-E "$assignment"); done \
  < <(setting "$scratch/kestravo@.service" Environment)
read -r -a command <<<"$exec_start"
[[ "${command[*]}" != *'$'* ]] || fail "kestravo@.service: a variable in ExecStart"
(cd "$(setting "$scratch/kestravo@.service" WorkingDirectory)" &&
  exec systemd-socket-activate --inetd --accept --listen="127.0.0.1:$listen" "${environment[@]}" \
    "${command[@]}" >"$dir/console" 2>&1) &
children+=($!)
caller_gets_clear_screen "$listen" "$dir" "$node" "kestravo.socket"
door_ended_with "$dir/console" 1 0 "kestravo.socket"
failing_run_reaches_the_log "$listen" "$dir" "$node" "$dir/console" "kestravo.socket"
door_ended_with "$dir/console" 2 2 "kestravo.socket, the failing caller"

echo "== the inetd line (kestravo.inetd) and its script (kestravo-door)"
dir=$scratch/inetd
listen=$(port)
mkdir -p "$dir"
moved "$examples/kestravo-door" "$dir" "$listen" >"$dir/kestravo-door"
chmod 755 "$dir/kestravo-door"
line=$(moved "$examples/kestravo.inetd" "$dir" "$listen" | grep -v '^#' | grep -v '^$')
[ "$(wc -l <<<"$line")" = 1 ] || fail "kestravo.inetd: one line expected"
read -r -a fields <<<"$line"
[ "${fields[1]} ${fields[2]} ${fields[3]}" = "stream tcp nowait" ] ||
  fail "kestravo.inetd: not a stream tcp nowait service: $line"
program=${fields[5]}
[ "$program" = "$dir/kestravo-door" ] || fail "kestravo.inetd: the program is not kestravo-door"
node=$(sed -n 's/.* -N\([0-9]\).*/\1/p' "$dir/kestravo-door")
board "$dir" --node "$node" --remote fossil
# The system log: a datagram socket in the place of /dev/log, its messages
# one a line in $dir/syslog.
socat -u "UNIX-RECV:$dir/log" "OPEN:$dir/syslog,creat,append" &
children+=($!)
for _ in $(seq 100); do [ -S "$dir/log" ] && break; sleep 0.1; done
[ -S "$dir/log" ] || fail "kestravo.inetd: the log's socket was not made"
# inetd: started in /, the connection as standard input, output and error,
# a bare environment.
(cd / && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  systemd-socket-activate --inetd --accept --listen="127.0.0.1:$listen" \
  /bin/sh -c 'exec "$0" "$@" 2>&1' "$program" "${fields[@]:7}" >"$dir/console" 2>&1) &
children+=($!)
caller_gets_clear_screen "$listen" "$dir" "$node" "kestravo.inetd"
door_ended_with "$dir/console" 1 0 "kestravo.inetd"
failing_run_reaches_the_log "$listen" "$dir" "$node" "$dir/syslog" "kestravo.inetd"
door_ended_with "$dir/console" 2 2 "kestravo.inetd, the failing caller"

for driver in fossil uart; do
  echo "== kestravo-socat $driver"
  dir=$scratch/socat-$driver
  listen=$(port)
  if [ "$driver" = uart ]; then
    board "$dir" --remote uart --port 2
  else
    board "$dir" --remote fossil
  fi
  PCEXPRESS=$dir/bbs BULLETINS=$dir/bulletins NODE=0 COMPORT=2 LISTEN=$listen KESTRAVO=$kestravo \
    "$examples/kestravo-socat" "$driver" </dev/null >"$dir/console" 2>&1 &
  script=$!
  children+=("$script")
  caller_gets_clear_screen "$listen" "$dir" 0 "kestravo-socat $driver"
  status=0
  wait "$script" || status=$?
  [ "$status" = 0 ] || fail "kestravo-socat $driver: exit $status: $(cat "$dir/console")"
  [ ! -e "$dir/bbs/COM2" ] || fail "kestravo-socat $driver: the COM2 link stayed"
done
echo "== every door recipe ran as written"
