#!/usr/bin/env bash
# Installs the Debian package on this computer as an administrator would, and
# removes it again, printing one verdict line per check:
#   lintian   lintian finds no error in the package (its remarks are shown)
#   install   dpkg -i without systemd as the service manager: the files, the
#             system user tarn and /var/lib/tarn owned by it
#   unit      systemd-analyze rates the installed unit's sandbox 2.0 or lower
#   configure tarn --install-pool and tarn configure run as root leave the
#             state to the tarn user
#   service   tarn-service started in the unit's sandbox as far as it can be
#             built here (below), with a notification socket of this script's
#             own; a token leased over HTTP, SIGTERM, exit status 0
#   purge     dpkg --purge removes the files and the state
# and then once more, as the quick start leads an administrator:
#   root console  the package's program, unpacked, served as root before any
#             install: /var/lib/tarn and all in it are root's; beside it, a
#             subdirectory, a link out of the directory and a second name of
#             a file outside
#   install over it  everything in /var/lib/tarn becomes the tarn user's,
#             modes kept; the link's target and the file with a second name
#             keep their owner
#   service, purge  as above: the service serves that state
# Without systemd as PID 1 the unit itself cannot be started, so its options
# are rebuilt with unshare, mount, setpriv and libseccomp. Not rebuilt:
# ProtectProc=, ProtectClock=, ProtectHostname=, ProtectKernelModules=,
# ProtectKernelLogs=, RestrictNamespaces=, RestrictRealtime=,
# RestrictSUIDSGID=, LockPersonality=, PrivateMounts=, RemoveIPC=.
#
# The run leaves the computer as it found it: it refuses to start when a tarn
# package that it did not install is present, puts an existing /var/lib/tarn
# aside and back, and deletes the tarn user when it created it. Markers in
# /var/tmp let a later run clean up after one that died.
#
# Usage (as root): tests/package/run.sh DEB
set -uo pipefail
deb=$(realpath "${1:?usage: tests/package/run.sh DEB}") || exit 2
[ "$(id -u)" = 0 ] || { echo "package test: must run as root"; exit 2; }
for tool in dpkg dpkg-deb lintian systemd-analyze unshare setpriv /usr/bin/python3 curl base64 \
            getent userdel; do
  command -v "$tool" >/dev/null || { echo "package test: $tool is missing"; exit 2; }
done

marks=/var/tmp/tarn-package-test
installed_mark=$marks.installed     # the tarn package on the computer is ours
user_mark=$marks.user               # the tarn user was made by our install
state_aside=$marks.state            # a /var/lib/tarn found before the run

# One run at a time on this computer (several work trees share it).
exec 9>"$marks.lock"
if ! flock -w 600 9; then echo "package test: another run holds $marks.lock"; exit 2; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-package.XXXXXX")
chmod 0755 "$work"
service_pid=
listener_pid=
console_pid=

# Takes the package, the user it made and the state it put in place away, and
# puts back what was there before; safe to run any number of times.
restore_computer() {
  if [ -f "$installed_mark" ]; then
    dpkg --purge tarn >"$work/purge-cleanup.out" 2>&1
    rm -f "$installed_mark"
  fi
  if [ -f "$user_mark" ]; then
    getent passwd tarn >/dev/null && userdel tarn
    getent group tarn >/dev/null && groupdel tarn
    rm -f "$user_mark"
  fi
  if [ -e "$state_aside" ]; then
    rm -rf /var/lib/tarn
    mv "$state_aside" /var/lib/tarn
  fi
}

cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null
  wait 2>/dev/null
  restore_computer
  rm -f "$marks.second-name"
  if [ "${TARN_PACKAGE_KEEP:-0}" = 1 ]; then echo "package test: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "    ok      $what"
  else
    echo "    FAILED  $what"
    failed=1
  fi
}
owner_is() { [ "$(stat -c %U:%G "$2")" = "$1" ]; }
mode_is() { [ "$(stat -c %a "$2")" = "$1" ]; }

# --- before ------------------------------------------------------------------------

restore_computer  # after a run that died
if dpkg -s tarn >/dev/null 2>&1; then
  echo "package test: a tarn package is installed that this test did not install; not touching it"
  exit 2
fi
if [ -e /var/lib/tarn ]; then mv /var/lib/tarn "$state_aside"; fi
user_existed=no
getent passwd tarn >/dev/null && user_existed=yes

# A TCP port on 127.0.0.1 that nothing listens on, as the system hands it out.
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# systemd's end of the notification protocol, one per service run: an
# abstract datagram socket (no file that the sandboxed service would need to
# reach), one line per datagram in $notify_log.
start_listener() {  # start_listener NAME
  notify="@tarn-package-test-$$-$1"
  notify_log="$work/notify-$1.log"
  /usr/bin/python3 -u - "$notify" >"$notify_log" 2>&1 <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("\0" + sys.argv[1][1:])
print("bound")
s.settimeout(1)
end = time.time() + 300
while time.time() < end:
    try:
        print(repr(s.recv(4096).decode()))
    except socket.timeout:
        pass
PY
  listener_pid=$!
  notified bound || echo "package test: the notification socket did not open"
}
stop_listener() {
  kill "$listener_pid" 2>/dev/null
  wait "$listener_pid" 2>/dev/null
  listener_pid=
}
notified() {  # notified TEXT: waits up to 60 s for a datagram that holds it
  local i
  for i in $(seq 1 120); do
    grep -qF -- "$1" "$notify_log" && return 0
    sleep 0.5
  done
  return 1
}

# The unit's sandbox, as far as this computer can build it without systemd:
# a mount namespace where everything but /proc, /dev and the state directory
# is read-only (ProtectSystem=strict, StateDirectory=, ProtectKernelTunables=,
# ProtectControlGroups=), /proc/sys too, empty home directories
# (ProtectHome=), a /tmp of its own (PrivateTmp=), a /dev with only the
# pseudo-devices (PrivateDevices=), then user tarn (User=, Group=) with no
# capabilities (CapabilityBoundingSet=, AmbientCapabilities=), no new
# privileges (NoNewPrivileges=), UMask=0077, and the unit's system-call
# filter, address families and MemoryDenyWriteExecute (seccomp_exec.py).
# Each step ends in exec, so $! is the service itself.
start_service() {  # start_service NAME, after start_listener
  unshare --mount --propagation private -- sh -c '
    set -e
    mount --bind /var/lib/tarn /var/lib/tarn
    mount --bind /proc/sys /proc/sys
    for m in $(awk "{ print \$5 }" /proc/self/mountinfo | sort -u); do
      case "$m" in /proc|/proc/[!s]*|/dev|/dev/*|/var/lib/tarn) continue ;; esac
      mount -o remount,bind,ro "$m"
    done
    for home in /home /root /run/user; do
      if [ -d "$home" ]; then mount -t tmpfs -o ro,mode=000 tmpfs "$home"; fi
    done
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mount -t tmpfs -o mode=1777 tmpfs /var/tmp
    mount -t tmpfs -o mode=755,nosuid tmpfs /dev
    mknod -m 666 /dev/null c 1 3; mknod -m 666 /dev/zero c 1 5; mknod -m 666 /dev/full c 1 7
    mknod -m 666 /dev/random c 1 8; mknod -m 666 /dev/urandom c 1 9
    umask 0077
    exec setpriv --reuid tarn --regid tarn --clear-groups --no-new-privs \
      --bounding-set -all --inh-caps -all \
      env -i TARN_STATE_DIR=/var/lib/tarn NOTIFY_SOCKET="$1" \
      /usr/bin/python3 -c "$2" /usr/bin/tarn-service
  ' sandbox "$notify" "$(cat "$(dirname "$0")/seccomp_exec.py")" >"$work/service-$1.out" 2>&1 &
  service_pid=$!
}

# Sets $status to the exit status of process PID, or "timeout" after 30 s.
wait_for_exit() {  # wait_for_exit PID
  local i
  status=timeout
  for i in $(seq 1 60); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1"; status=$?; return; fi
    sleep 0.5
  done
}

grant_is_for() {  # grant_is_for GRANT TOKEN_ID: base64url of TARN-<id>-LEASE-...
  local text
  text=$(printf '%s' "$1" | tr -- '-_' '+/')
  while [ $(( ${#text} % 4 )) != 0 ]; do text="$text="; done
  [[ "$1" =~ ^[A-Za-z0-9_-]+$ ]] && [[ "$(printf '%s' "$text" | base64 -d 2>/dev/null)" == "TARN-$2-LEASE-"* ]]
}
serving() {  # serving PORT PID: waits up to 60 s for the ping, while PID lives
  local i
  for i in $(seq 1 120); do
    [ "$(curl -s -m 2 "http://127.0.0.1:$1/tarn/ping")" = OK ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
lease() {  # lease PORT TOKEN_ID COMPUTER: prints the reply
  curl -s -m 10 -X POST "http://127.0.0.1:$1/tarn/2" --data-urlencode token="$2" \
    --data-urlencode login=package-test --data-urlencode computer="$3" --data-urlencode version=1.0
}
renewed() { [ "$(curl -s -m 10 -X PUT "http://127.0.0.1:$1/tarn/2/$2")" = OK ]; }

purge_checks() {
  check "dpkg --purge tarn" eval 'dpkg --purge tarn >"$work/purge.out" 2>&1'
  rm -f "$installed_mark"
  check "package gone" eval '! dpkg -s tarn >/dev/null 2>&1'
  local path
  for path in /usr/bin/tarn /usr/bin/tarn-service /lib/systemd/system/tarn.service \
              /usr/lib/sysusers.d/tarn.conf /usr/share/doc/tarn /var/lib/tarn; do
    check "removed $path" [ ! -e "$path" ]
  done
}

# --- lintian -----------------------------------------------------------------------

echo "--- lintian"
# Run as nobody, as lintian asks: it unpacks and reads the package, nothing
# more needs root.
mkdir -m 0700 "$work/lintian" && chown nobody "$work/lintian"
install -m 0644 "$deb" "$work/lintian/${deb##*/}"
setpriv --reuid nobody --regid nogroup --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$work/lintian" TMPDIR="$work/lintian" \
  lintian --fail-on error "$work/lintian/${deb##*/}" >"$work/lintian.out" 2>&1
lintian_status=$?
sed 's/^/            /' "$work/lintian.out"
check "lintian: no error (status $lintian_status)" [ "$lintian_status" = 0 ]

# --- install ----------------------------------------------------------------------

echo "--- install"
touch "$installed_mark"
[ "$user_existed" = no ] && touch "$user_mark"
check "dpkg -i ${deb##*/}" eval 'dpkg -i "$deb" >"$work/install.out" 2>&1'
for file in /usr/bin/tarn /usr/bin/tarn-service /lib/systemd/system/tarn.service \
            /usr/lib/sysusers.d/tarn.conf /usr/share/doc/tarn/examples/demo.pool \
            /usr/share/man/man1/tarn.1.gz; do
  check "installed $file" [ -e "$file" ]
done
check "tarn-service is the same program" [ "$(readlink -f /usr/bin/tarn-service)" = /usr/bin/tarn ]
check "system user tarn" eval '[ "$(getent passwd tarn | cut -d: -f3)" -lt 1000 ]'
check "/var/lib/tarn owned by tarn" owner_is tarn:tarn /var/lib/tarn
check "/var/lib/tarn owner-only" mode_is 700 /var/lib/tarn
check "the unit names the installed program" \
  grep -qx 'ExecStart=/usr/bin/tarn-service' /lib/systemd/system/tarn.service

echo "--- unit"
systemd-analyze security --offline=true --threshold=20 /lib/systemd/system/tarn.service \
  >"$work/security.out" 2>&1
security_status=$?
exposure=$(sed -n 's/.*Overall exposure level for tarn.service: \([0-9.]*\).*/\1/p' "$work/security.out")
check "systemd-analyze security: exposure ${exposure:-unknown}, at most 2.0" \
  eval '[ "$security_status" = 0 ] && [ -n "$exposure" ] && awk "BEGIN { exit !($exposure <= 2.0) }"'

# --- configure as root --------------------------------------------------------------

echo "--- configure"
state=/var/lib/tarn/tarn_token_pool
port=$(free_port)
check "tarn --install-pool as root" eval \
  'env -u TARN_STATE_DIR tarn --install-pool /usr/share/doc/tarn/examples/demo.pool >"$work/pool.out" 2>&1'
check "tarn configure --port $port --address 127.0.0.1 as root" eval \
  'env -u TARN_STATE_DIR tarn configure --port "$port" --address 127.0.0.1 >"$work/configure.out" 2>&1'
check "the state is stored" [ -f "$state" ]
check "the state stays the tarn user's" owner_is tarn:tarn "$state"

# --- the service ------------------------------------------------------------------

echo "--- service"
start_listener fresh
start_service fresh
check "READY=1 on the notification socket" notified "READY=1"
check "serves on 127.0.0.1:$port" serving "$port" "$service_pid"
in_status() { grep -qE "^$1:[[:space:]]+$2\$" "/proc/$service_pid/status"; }
check "the service is tarn-service" [ "$(readlink "/proc/$service_pid/exe")" = /usr/bin/tarn ]
check "runs as tarn" [ "$(stat -c %U "/proc/$service_pid")" = tarn ]
check "without capabilities" eval 'in_status CapEff 0+ && in_status CapBnd 0+'
check "no new privileges, a system-call filter" eval 'in_status NoNewPrivs 1 && in_status Seccomp 2'
check "in a mount namespace of its own" \
  [ "$(readlink "/proc/$service_pid/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ]
grant=$(lease "$port" PKG0001 PKG-PC)
check "token leased (reply '$grant')" grant_is_for "$grant" PKG0001
check "lease renewed" renewed "$port" "$grant"
kill -TERM "$service_pid" 2>/dev/null
check "STOPPING=1 after SIGTERM" notified "STOPPING=1"
wait_for_exit "$service_pid"
service_pid=
check "exit status 0 (got $status)" [ "$status" = 0 ]
check "the state is still the tarn user's" owner_is tarn:tarn "$state"
stop_listener

# --- purge ----------------------------------------------------------------------------

echo "--- purge"
purge_checks

# --- a console run as root before the package -------------------------------------

# The quick start's path: the program run as root from a build, serving from
# /var/lib/tarn, which it makes root's; the package comes later. The program
# is the package's own, unpacked.
echo "--- root console"
dpkg-deb -x "$deb" "$work/unpacked"
port=$(free_port)
check "tarn --install-pool as root, before the package" eval \
  'env -u TARN_STATE_DIR "$work/unpacked/usr/bin/tarn" \
     --install-pool "$work/unpacked/usr/share/doc/tarn/examples/demo.pool" >"$work/root-pool.out" 2>&1'
env -u TARN_STATE_DIR "$work/unpacked/usr/bin/tarn" --port "$port" --address 127.0.0.1 \
  </dev/null >"$work/root-console.out" 2>&1 &
console_pid=$!
check "the console serves on 127.0.0.1:$port" serving "$port" "$console_pid"
console_grant=$(lease "$port" PKG0001 ROOT-PC)
check "token leased from the console (reply '$console_grant')" grant_is_for "$console_grant" PKG0001
kill -TERM "$console_pid"
wait_for_exit "$console_pid"
console_pid=
check "the console stopped, exit status 0 (got $status)" [ "$status" = 0 ]
usage_log=$(ls /var/lib/tarn/usage-*.log 2>/dev/null | head -n 1)
check "the console wrote a usage log" [ -n "$usage_log" ]
for path in /var/lib/tarn /var/lib/tarn/admin.key /var/lib/tarn/usage.secret "$state" \
            "$state.lock" "$usage_log"; do
  check "root's: $path" owner_is root:root "$path"
done
# Beside the console's files: a subdirectory the administrator made (its
# modes are not the state's), a link to a file outside the directory, and a
# second name of a file outside it (where /var/tmp, which holds that file, and
# /var/lib are one file system).
mkdir -m 0750 /var/lib/tarn/kept
install -m 0640 "$state" /var/lib/tarn/kept/old-state
printf 'not the state\n' >"$work/outside"
ln -s "$work/outside" /var/lib/tarn/outside-link
hard_link=$marks.second-name
rm -f "$hard_link"
printf 'not the state either\n' >"$hard_link"
if ln "$hard_link" /var/lib/tarn/second-name 2>/dev/null; then
  has_hard_link=yes
else
  has_hard_link=no
  echo "    skipped the second name: /var/tmp and /var/lib are different file systems"
fi

echo "--- install over it"
touch "$installed_mark"
check "dpkg -i over root's /var/lib/tarn" eval 'dpkg -i "$deb" >"$work/install-over.out" 2>&1'
check "all in /var/lib/tarn is the tarn user's (the second name aside)" eval \
  '[ -z "$(find /var/lib/tarn ! -path /var/lib/tarn/second-name \( ! -user tarn -o ! -group tarn \))" ]'
for path in /var/lib/tarn/admin.key /var/lib/tarn/usage.secret "$state" "$state.lock" "$usage_log"; do
  check "the tarn user's, mode 600: $path" eval 'owner_is tarn:tarn "$path" && mode_is 600 "$path"'
done
check "modes kept: kept/ 750, kept/old-state 640" \
  eval 'mode_is 750 /var/lib/tarn/kept && mode_is 640 /var/lib/tarn/kept/old-state'
check "the link is the tarn user's, its target still root's" \
  eval 'owner_is tarn:tarn /var/lib/tarn/outside-link && owner_is root:root "$work/outside"'
if [ "$has_hard_link" = yes ]; then
  check "the file with a second name is still root's, and named" \
    eval 'owner_is root:root "$hard_link" && grep -q "second-name has other names" "$work/install-over.out"'
  rm -f /var/lib/tarn/second-name "$hard_link"
fi

echo "--- service over it"
start_listener over
start_service over
check "READY=1 on the notification socket" notified "READY=1"
check "serves on 127.0.0.1:$port" serving "$port" "$service_pid"
check "the console's lease renewed" renewed "$port" "$console_grant"
grant=$(lease "$port" PKG0002 PKG-PC)
check "token leased (reply '$grant')" grant_is_for "$grant" PKG0002
kill -TERM "$service_pid" 2>/dev/null
check "STOPPING=1 after SIGTERM" notified "STOPPING=1"
wait_for_exit "$service_pid"
service_pid=
check "exit status 0 (got $status)" [ "$status" = 0 ]
stop_listener

echo "--- purge"
purge_checks

if [ "$failed" != 0 ]; then
  for f in "$work"/*.out "$work"/*.log; do
    [ -f "$f" ] && { echo "----- ${f##*/}"; tail -n 20 "$f"; }
  done
  echo "FAIL: package"
  exit 1
fi
echo "PASS: package"
exit 0
