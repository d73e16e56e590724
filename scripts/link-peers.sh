#!/usr/bin/env bash
# Real phone-link peers on this one machine, for the end-to-end tests and the demo: KDE
# Connect daemons (kdeconnectd) and GSConnect services, each in a network namespace of its
# own, all paired with the first one.
#
#   link-peers.sh up DIR SPEC...    SPEC is kdeconnect:NAME or gsconnect:NAME
#   link-peers.sh stop DIR NAME     ends one peer's daemon (SIGTERM, SIGKILL after 5 s)
#   link-peers.sh start DIR NAME    starts it again: same identity, bus and pairing
#   link-peers.sh down DIR          ends everything `up` started; safe to run again
#
# The first peer is "this computer": the side a companion talks to over that peer's
# session bus. Every peer has
#   - a namespace with a veth to a bridge in a namespace of the run's own (10.77.0.N/24),
#     so the peers see each other's broadcasts and nothing touches the host's network;
#   - HOME and XDG folders under DIR/NAME, its Downloads folder DIR/NAME/received;
#   - its own session bus, socket DIR/NAME/bus, reachable from outside the namespaces;
#   - a notification server on that bus (scripts/link-peers-notices.py) that writes one
#     JSON line per Notify to DIR/NAME/notices.jsonl;
#   - for GSConnect, a private X server (gjs will not start without a display).
# The daemon runs with DIR/NAME as its working directory (KDE Connect writes received
# texts there as kdeconnect-XXXXXX.txt) and is called NAME on the link.
# `up` waits until each pair is paired on both sides and every peer is reachable from the
# first, then writes DIR/peers.json (one object per peer, in SPEC order: name, kind, id,
# bus, netns, pid, home, received, cwd, notices). Names of namespaces come from a hash
# of DIR, so runs in different folders do not collide.
#
# LINK_PEERS_PAIR_SECONDS bounds each wait for discovery, pairing and reachability (60);
# LINK_PEERS_DEBUG=1 makes the daemons log in detail to DIR/NAME/daemon.log.
#
# Files between the two kinds, as seen with kdeconnect 22.12 and GSConnect 54: the first
# file GSConnect sends is complete on the KDE Connect side only when GSConnect closes the
# connection (about 16 s); of three sent one after the other (200 kB each) the second took
# about 47 s and the third never arrived, though GSConnect reported it sent. KDE Connect's
# files to GSConnect arrive in about 2 s from 5 kB up; smaller ones fail on GSConnect's
# side ("TLS connection closed unexpectedly"). Between KDE Connect daemons files arrive at
# once, 14 bytes or 300 kB.
#
# Exit status 77 (with the reason on standard error) when the peers cannot run here: not
# root, or a program missing. Other failures exit 1 after undoing what was started.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
daemon_kdeconnect=/usr/lib/x86_64-linux-gnu/libexec/kdeconnectd
daemon_gsconnect=/usr/share/gnome-shell/extensions/gsconnect@andyholmes.github.io/service/daemon.js
python=/usr/bin/python3
gsc_bus=org.gnome.Shell.Extensions.GSConnect
gsc_path=/org/gnome/Shell/Extensions/GSConnect
kdc_bus=org.kde.kdeconnect
kdc_path=/modules/kdeconnect
pair_seconds=${LINK_PEERS_PAIR_SECONDS:-60}
stop_seconds=5

die() {
  echo "link-peers: $*" >&2
  exit 1
}

skip() {
  echo "link-peers: $*" >&2
  exit 77
}

usage() {
  echo "usage: link-peers.sh up DIR kdeconnect:NAME|gsconnect:NAME...  |  down DIR  |  stop DIR NAME  |  start DIR NAME" >&2
  exit 2
}

# --- the run's folder and state ------------------------------------------------------------

# set_dir DIR: the run's folder as an absolute path, its state folder and namespace prefix.
set_dir() {
  dir=$(realpath -m -- "$1")
  state=$dir/.link-peers
  tag=$(printf '%s' "$dir" | sha1sum | cut -c1-8)
  bridge_ns=qlp-$tag-br
}

# The peers of the run, from its state: parallel arrays of names and kinds, SPEC order.
load_peers() {
  names=()
  kinds=()
  [ -f "$state/peers" ] || return 0
  local kind name
  while read -r kind name; do
    kinds+=("$kind")
    names+=("$name")
  done <"$state/peers"
}

# index_of NAME: the peer's position, or fails.
index_of() {
  local i
  for i in "${!names[@]}"; do
    if [ "${names[$i]}" = "$1" ]; then
      echo "$i"
      return 0
    fi
  done
  return 1
}

netns_of() { echo "qlp-$tag-$1"; }

# bus_of NAME: the D-Bus address of the peer's bus (its socket path escaped as D-Bus
# addresses ask: every byte outside [-0-9A-Za-z_/.\*] as %xx).
bus_of() {
  local path=$dir/$1/bus out="" byte
  if [[ $path =~ ^[-0-9A-Za-z_/.]+$ ]]; then
    echo "unix:path=$path"
    return
  fi
  for byte in $(printf '%s' "$path" | od -An -v -tx1); do
    case $byte in
      2[d-f] | 3[0-9] | 4[1-9a-f] | 5[0-9a] | 5f | 6[1-9a-f] | 7[0-9a] | 2a | 5c)
        out+=$(printf '%b' "\\x$byte")
        ;;
      *) out+=%$byte ;;
    esac
  done
  echo "unix:path=$out"
}

# peer_env NAME: `environment` becomes what the peer's programs get, and nothing of the
# caller's.
peer_env() {
  local p=$dir/$1
  environment=(HOME="$p/home" XDG_CONFIG_HOME="$p/config" XDG_DATA_HOME="$p/data"
    XDG_CACHE_HOME="$p/cache" XDG_RUNTIME_DIR="$p/runtime" TMPDIR="$p/tmp"
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8
    DBUS_SESSION_BUS_ADDRESS="$(bus_of "$1")" GSETTINGS_BACKEND=keyfile)
}

# launch NAME ROLE CMD...: starts CMD in the peer's namespace with the peer's environment,
# in a session of its own (a terminal's Ctrl-C does not reach it), in DIR/NAME; its output
# goes to DIR/NAME/ROLE.log, its pid to the state folder. setsid, `ip netns exec` and env
# replace themselves, so the pid is the program's.
launch() {
  local name=$1 role=$2 environment
  shift 2
  peer_env "$name"
  (cd "$dir/$name" && exec setsid ip netns exec "$(netns_of "$(index_of "$name")")" \
    env -i "${environment[@]}" "${extra_env[@]}" "$@") </dev/null >>"$dir/$name/$role.log" 2>&1 &
  echo $! >"$state/$name.$role.pid"
}
extra_env=()

# alive PID: the process exists and is not a zombie waiting for a parent to collect it.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# end PIDFILE: SIGTERM, then SIGKILL after a bound; removes the pid file.
end() {
  local pidfile=$1 pid i
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  if [ -n "$pid" ] && alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < stop_seconds * 20; i++)); do
      alive "$pid" || break
      sleep 0.05
    done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$pidfile"
}

# wait_for SECONDS WHAT CMD...: runs CMD every 0.1 s until it succeeds; fails naming WHAT.
wait_for() {
  local limit=$1 what=$2 i
  shift 2
  for ((i = 0; i < limit * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  die "$what (waited ${limit} s)"
}

# call NAME DEST PATH METHOD ARGS...: a D-Bus method call on the peer's bus; prints the reply.
call() {
  local name=$1 dest=$2 path=$3 method=$4
  shift 4
  timeout 10 gdbus call --address "$(bus_of "$name")" --dest "$dest" --object-path "$path" \
    --method "$method" "$@" 2>/dev/null
}

has_owner() {
  call "$1" org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "$2" |
    grep -q true
}

# --- the two kinds of peer --------------------------------------------------------------

# daemon_bus NAME: the well-known name the peer's daemon owns.
daemon_bus() {
  case ${kinds[$(index_of "$1")]} in
    kdeconnect) echo $kdc_bus ;;
    gsconnect) echo $gsc_bus ;;
  esac
}

# The identity a new peer starts with: its name on the link (and for GSConnect its id).
prepare_identity() {
  local name=$1 kind=$2 environment id
  case $kind in
    kdeconnect)
      mkdir -p "$dir/$name/config/kdeconnect"
      printf '[General]\nname=%s\n' "$name" >"$dir/$name/config/kdeconnect/config"
      ;;
    gsconnect)
      # KDE Connect drops file connections from ids with '-' (it stores them with '_'),
      # so the id is 32 hexadecimal digits.
      id=$(od -An -v -tx1 -N16 /dev/urandom | tr -d ' \n')
      peer_env "$name"
      env -i "${environment[@]}" gsettings set $gsc_bus name "$name"
      env -i "${environment[@]}" gsettings set $gsc_bus id "$id"
      if [ -n "${LINK_PEERS_DEBUG:-}" ]; then env -i "${environment[@]}" gsettings set $gsc_bus debug true; fi
      ;;
  esac
}

# launch_daemon NAME: starts the peer's daemon (for GSConnect, with a display of its own)
# on the peer's bus, without waiting for it.
launch_daemon() {
  local name=$1 display
  case ${kinds[$(index_of "$name")]} in
    kdeconnect)
      extra_env=(QT_QPA_PLATFORM=offscreen ${LINK_PEERS_DEBUG:+QT_LOGGING_RULES=kdeconnect.*.debug=true})
      launch "$name" daemon "$daemon_kdeconnect"
      ;;
    gsconnect)
      # A fresh X server with each start: one that served an earlier GSConnect can leave
      # the next one's first requests unread.
      end "$state/$name.xvfb.pid"
      rm -f "$dir/$name/display"
      extra_env=()
      launch "$name" xvfb sh -c 'exec Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>display'
      wait_for 10 "$name's X server did not start (see $dir/$name/xvfb.log)" test -s "$dir/$name/display"
      display=:$(cat "$dir/$name/display")
      extra_env=(DISPLAY="$display" NO_AT_BRIDGE=1 ${LINK_PEERS_DEBUG:+G_MESSAGES_DEBUG=all})
      launch "$name" daemon gjs "$daemon_gsconnect"
      ;;
  esac
  extra_env=()
}

# await_daemon NAME: waits until the peer's daemon has its name on the bus.
await_daemon() {
  local name=$1
  wait_for 30 "$name's daemon did not take $(daemon_bus "$name") on its bus (see $dir/$name/daemon.log)" \
    has_owner "$name" "$(daemon_bus "$name")"
  # GSConnect does not announce itself when it starts; its Shell extension asks it to.
  if [ "${kinds[$(index_of "$name")]}" = gsconnect ]; then refresh "$name"; fi
}

start_peer() {
  launch_daemon "$1"
  await_daemon "$1"
}

refresh() {
  call "$1" $gsc_bus $gsc_path org.gtk.Actions.Activate refresh '[]' '{}' >/dev/null || true
}

# announce NAME...: while waiting for each other, the GSConnect peers among NAME announce
# themselves about once a second (every tenth call).
announced=0
announce() {
  local name
  if ((announced++ % 10 == 0)); then
    for name in "$@"; do
      if [ "${kinds[$(index_of "$name")]}" = gsconnect ]; then refresh "$name"; fi
    done
  fi
}

# id_of NAME: the peer's device id on the link.
id_of() {
  local name=$1
  case ${kinds[$(index_of "$name")]} in
    kdeconnect)
      call "$name" $kdc_bus $kdc_path org.kde.kdeconnect.daemon.selfId | sed -n "s/^('\(.*\)',)$/\1/p"
      ;;
    gsconnect)
      sed -n 's/^id=.\(.*\).$/\1/p' "$dir/$name/config/glib-2.0/settings/keyfile" | head -n1
      ;;
  esac
}

# device_prop NAME ID PROPERTY: a property of the device ID as the peer NAME sees it
# (KDE Connect's names: isTrusted, isReachable; GSConnect's: Paired, Connected).
device_prop() {
  local name=$1 id=$2 property=$3
  case ${kinds[$(index_of "$name")]} in
    kdeconnect)
      call "$name" $kdc_bus "$kdc_path/devices/$id" org.freedesktop.DBus.Properties.Get \
        org.kde.kdeconnect.device "$property"
      ;;
    gsconnect)
      call "$name" $gsc_bus "$gsc_path/Device/$id" org.freedesktop.DBus.Properties.Get \
        $gsc_bus.Device "$property"
      ;;
  esac
}

# knows NAME ID OTHER: the peer NAME has discovered the device ID (of the peer OTHER).
knows() {
  announce "$1" "$3"
  case ${kinds[$(index_of "$1")]} in
    kdeconnect)
      call "$1" $kdc_bus $kdc_path org.kde.kdeconnect.daemon.devices false false | grep -q "'$2'"
      ;;
    gsconnect)
      device_prop "$1" "$2" Connected | grep -q true
      ;;
  esac
}

paired() {
  case ${kinds[$(index_of "$1")]} in
    kdeconnect) device_prop "$1" "$2" isTrusted | grep -q true ;;
    gsconnect) device_prop "$1" "$2" Paired | grep -q true ;;
  esac
}

reachable() {
  case ${kinds[$(index_of "$1")]} in
    kdeconnect) device_prop "$1" "$2" isReachable | grep -q true ;;
    gsconnect) device_prop "$1" "$2" Connected | grep -q true ;;
  esac
}

# reachable_again FIRST ID OTHER: as reachable, with GSConnect peers announcing themselves.
reachable_again() {
  announce "$1" "$3"
  reachable "$1" "$2"
}

# request_pair NAME ID: NAME asks the device ID to pair.
request_pair() {
  case ${kinds[$(index_of "$1")]} in
    kdeconnect) call "$1" $kdc_bus "$kdc_path/devices/$2" org.kde.kdeconnect.device.requestPair ;;
    gsconnect) call "$1" $gsc_bus "$gsc_path/Device/$2" org.gtk.Actions.Activate pair '[]' '{}' ;;
  esac
}

# accept_pair NAME ID: NAME accepts the request of the device ID once it has arrived.
accept_pair() {
  case ${kinds[$(index_of "$1")]} in
    kdeconnect)
      call "$1" $kdc_bus $kdc_path org.freedesktop.DBus.Properties.Get org.kde.kdeconnect.daemon \
        pairingRequests | grep -q "'$2'" &&
        call "$1" $kdc_bus "$kdc_path/devices/$2" org.kde.kdeconnect.device.acceptPairing
      ;;
    gsconnect)
      # GSConnect's "pair" accepts a pending request (and asks again when none is pending).
      call "$1" $gsc_bus "$gsc_path/Device/$2" org.gtk.Actions.Activate pair '[]' '{}'
      ;;
  esac
}

# both_paired A IDA B IDB
both_paired() { paired "$1" "$4" && paired "$3" "$2"; }

# pair FIRST FIRST_ID OTHER OTHER_ID: OTHER asks, FIRST accepts; waits until both report it.
# A request can get lost while the two are still connecting (seen once in about 40 runs on
# a loaded machine): it is asked again, up to four times, each given 10 s to arrive and
# 10 s to be taken by both sides.
pair() {
  local first=$1 first_id=$2 other=$3 other_id=$4 attempt i
  wait_for "$pair_seconds" "$first did not discover $other ($other_id)" knows "$first" "$other_id" "$other"
  wait_for "$pair_seconds" "$other did not discover $first ($first_id)" knows "$other" "$first_id" "$first"
  for ((attempt = 1; attempt <= 4; attempt++)); do
    both_paired "$first" "$first_id" "$other" "$other_id" && return 0
    request_pair "$other" "$first_id" >/dev/null ||
      die "$other could not ask $first to pair"
    for ((i = 0; i < 100; i++)); do
      if accept_pair "$first" "$other_id" >/dev/null 2>&1; then break; fi
      sleep 0.1
    done
    for ((i = 0; i < 100; i++)); do
      both_paired "$first" "$first_id" "$other" "$other_id" && return 0
      sleep 0.1
    done
  done
  die "$first and $other are not paired on both sides (asked 4 times)"
}

# --- peers.json ----------------------------------------------------------------------------

write_json() {
  local i name
  : >"$state/json"
  for i in "${!names[@]}"; do
    name=${names[$i]}
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "${kinds[$i]}" "$(cat "$state/$name.id")" \
      "$(bus_of "$name")" "$(netns_of "$i")" "$(cat "$state/$name.daemon.pid")" >>"$state/json"
  done
  "$python" - "$dir" "$state/json" <<'EOF' >"$dir/peers.json.new"
import json, sys
root, table = sys.argv[1], sys.argv[2]
peers = []
for line in open(table, encoding="utf-8"):
    name, kind, pid_id, bus, netns, pid = line.rstrip("\n").split("\t")
    folder = f"{root}/{name}"
    peers.append({"name": name, "kind": kind, "id": pid_id, "bus": bus, "netns": netns,
                  "pid": int(pid), "home": f"{folder}/home", "received": f"{folder}/received",
                  "cwd": folder, "notices": f"{folder}/notices.jsonl"})
json.dump(peers, sys.stdout, indent=2, ensure_ascii=False)
print()
EOF
  mv "$dir/peers.json.new" "$dir/peers.json"
}

# --- the commands ---------------------------------------------------------------------------

require() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces)"
  local program
  for program in ip dbus-daemon gdbus setsid timeout realpath sha1sum od "$python"; do
    command -v "$program" >/dev/null || skip "$program is not installed"
  done
  "$python" -c 'import gi' 2>/dev/null || skip "python3-gi is not installed"
  ip netns list >/dev/null 2>&1 || skip "ip cannot use network namespaces here"
}

require_kind() {
  case $1 in
    kdeconnect)
      [ -x "$daemon_kdeconnect" ] || skip "kdeconnectd is not installed (package kdeconnect)"
      ;;
    gsconnect)
      [ -f "$daemon_gsconnect" ] || skip "GSConnect is not installed (package gnome-shell-extension-gsconnect)"
      local program
      for program in gjs Xvfb gsettings; do
        command -v "$program" >/dev/null || skip "$program is not installed"
      done
      ;;
    *) die "unknown kind of peer '$1' (kdeconnect or gsconnect)" ;;
  esac
}

# A failed `up` leaves nothing running.
undo_on_failure() {
  local status=$?
  if [ $status -ne 0 ]; then cmd_down "$dir" >/dev/null 2>&1; fi
  exit $status
}

cmd_up() {
  [ $# -ge 2 ] || usage
  set_dir "$1"
  shift
  require
  local spec kind name i seen=" "
  for spec in "$@"; do
    kind=${spec%%:*}
    name=${spec#*:}
    if [ "$kind" = "$spec" ] || [ -z "$name" ]; then die "'$spec' is not KIND:NAME"; fi
    [[ $name =~ ^[A-Za-z0-9._-]+$ ]] || die "peer name '$name' is not letters, digits, '.', '_', '-'"
    [[ $seen != *" $name "* ]] || die "two peers are called '$name'"
    seen+="$name "
    require_kind "$kind"
  done
  # A run left in this folder is ended first.
  cmd_down "$dir" 2>/dev/null
  trap undo_on_failure EXIT

  mkdir -p "$state"
  : >"$state/peers"
  for spec in "$@"; do echo "${spec%%:*} ${spec#*:}" >>"$state/peers"; done
  load_peers
  cat >"$state/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<!-- A session bus without service activation: only what link-peers.sh starts runs. -->
<busconfig>
  <type>session</type>
  <keep_umask/>
  <!-- The address on the command line takes its place. -->
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <!-- As a desktop's session bus allows (the built-in bound is far lower): a program may
       wait for many replies at once. -->
  <limit name="max_replies_per_connection">50000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

  # The network: a bridge in a namespace of its own, one veth from each peer to it.
  ip netns add "$bridge_ns"
  ip -n "$bridge_ns" link set lo up
  ip -n "$bridge_ns" link add br0 type bridge
  ip -n "$bridge_ns" link set br0 up
  for i in "${!names[@]}"; do
    local ns
    ns=$(netns_of "$i")
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip link add name v0 netns "$ns" type veth peer name "p$i" netns "$bridge_ns"
    ip -n "$bridge_ns" link set "p$i" master br0 up
    ip -n "$ns" addr add "10.77.0.$((i + 1))/24" broadcast 10.77.0.255 dev v0
    ip -n "$ns" link set v0 up
    # Without a default route GLib reports no network, and broadcasts to
    # 255.255.255.255 fail as unreachable.
    ip -n "$ns" route add default dev v0
  done

  # Folders and buses, then notification servers, then daemons; the peers side by side.
  for name in "${names[@]}"; do
    local p=$dir/$name
    mkdir -p "$p"/{home,config,data,cache,tmp,received}
    mkdir -p "$p/runtime"
    chmod 0700 "$p/runtime"
    printf 'XDG_DOWNLOAD_DIR="%s"\n' "$p/received" >"$p/config/user-dirs.dirs"
    rm -f "$p/bus"
    launch "$name" bus dbus-daemon --nofork --config-file="$state/bus.conf" --address="$(bus_of "$name")"
  done
  for i in "${!names[@]}"; do
    name=${names[$i]}
    wait_for 10 "$name's session bus did not start (see $dir/$name/bus.log)" \
      call "$name" org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId
    launch "$name" notices "$python" "$here/link-peers-notices.py" "$dir/$name/notices.jsonl"
    prepare_identity "$name" "${kinds[$i]}"
  done
  for name in "${names[@]}"; do
    wait_for 10 "$name's notification server did not start (see $dir/$name/notices.log)" \
      has_owner "$name" org.freedesktop.Notifications
    launch_daemon "$name"
  done
  for name in "${names[@]}"; do
    await_daemon "$name"
    id_of "$name" >"$state/$name.id"
    [ -s "$state/$name.id" ] || die "$name's device id is unknown"
  done

  # Pairing: every other peer with the first.
  local first=${names[0]} first_id
  first_id=$(cat "$state/$first.id")
  for ((i = 1; i < ${#names[@]}; i++)); do
    name=${names[$i]}
    pair "$first" "$first_id" "$name" "$(cat "$state/$name.id")"
  done
  for ((i = 1; i < ${#names[@]}; i++)); do
    name=${names[$i]}
    wait_for "$pair_seconds" "$name is not reachable from $first" \
      reachable_again "$first" "$(cat "$state/$name.id")" "$name"
  done
  write_json
  trap - EXIT
}

cmd_stop() {
  [ $# -eq 2 ] || usage
  set_dir "$1"
  load_peers
  index_of "$2" >/dev/null || die "no peer '$2' in $dir"
  end "$state/$2.daemon.pid"
  end "$state/$2.xvfb.pid"
}

cmd_start() {
  [ $# -eq 2 ] || usage
  set_dir "$1"
  require
  load_peers
  local name=$2 i first id
  i=$(index_of "$name") || die "no peer '$name' in $dir"
  if [ -f "$state/$name.daemon.pid" ] && alive "$(cat "$state/$name.daemon.pid")"; then
    die "$name is running already"
  fi
  start_peer "$name"
  first=${names[0]}
  # Reachable again from the first peer (or, for the first, every other peer from it).
  for ((i = 1; i < ${#names[@]}; i++)); do
    [ "$name" = "$first" ] || [ "${names[$i]}" = "$name" ] || continue
    id=$(cat "$state/${names[$i]}.id")
    wait_for "$pair_seconds" "${names[$i]} is not reachable from $first again" \
      reachable_again "$first" "$id" "${names[$i]}"
  done
  write_json
}

cmd_down() {
  [ $# -eq 1 ] || usage
  set_dir "$1"
  load_peers
  local name role ns pid
  # Daemons first (they may still talk to their buses), then the rest.
  for name in "${names[@]}"; do end "$state/$name.daemon.pid"; done
  for role in notices xvfb bus; do
    for name in "${names[@]}"; do end "$state/$name.$role.pid"; done
  done
  # Whatever else runs in the run's namespaces (a dconf service, say) started from them.
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^qlp-$tag-" || true); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -f "$dir/peers.json"
  rm -rf "$state"
}

command=${1:-}
[ $# -ge 2 ] || usage
shift
case $command in
  up) cmd_up "$@" ;;
  down) cmd_down "$@" ;;
  stop) cmd_stop "$@" ;;
  start) cmd_start "$@" ;;
  *) usage ;;
esac
