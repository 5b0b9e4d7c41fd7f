#!/usr/bin/env bash
# Runs the 32-bit Windows build under Wine, in a fresh 32-bit prefix that is
# thrown away afterwards, and prints one PASS or FAIL line per scenario:
#   backend         the Win32 backend's own tests (tarn_win32_tests.exe)
#   service-path    tarn.exe under a path that contains "service", started from
#                   a console, ends with 1063 and has registered its event source
#   console         the pool command, the port and address dialogue on standard
#                   input, a token acquired and renewed and the status page read
#                   over HTTP from Linux, the state in the registry, a restart
#                   that asks nothing, and the uninstall command
#   admin           a one-token pool: a lease released by its client and
#                   granted to the next at once, a force-release, the lease
#                   list and the admin key from tarn.exe, refused keys; the
#                   usage log in ProgramData verified, then tampered with
#   policy          a two-token pool with a policy of one reservation and one
#                   deny rule, checked and stored in the registry by tarn.exe:
#                   the reservation keeps the last token for its login, the
#                   deny rule refuses a computer, and the usage log says why
#   etcd            a real etcd on loopback, started here: tarn.exe --store
#                   etcd://... grants, renews and releases; a grant made by
#                   tarn.exe renews at the native Linux server (build/tarn)
#                   on the same pool and the other way round; with etcd
#                   stopped (SIGSTOP) a request is closed without a reply and
#                   the probe stops answering, and both come back with it
#   etcd-tls        etcd over TLS with users (tests/wine/etcd_tls.sh): the
#                   CA and the user taken, grants and renewals over https; a
#                   wrong CA, a wrong password, a client certificate and an
#                   unanswered cluster refused; the service's refusal in the
#                   event log
#   service         sc create, net start, RUNNING, a token over HTTP, net stop
#                   with exit code 0; a refused stored port stops with 1066;
#                   the event-log calls of both runs
#   installer       the Windows installer (dist/tarn-setup-*.exe, built by
#                   scripts/package-windows.sh) and its uninstaller, run
#                   silently (tests/wine/installer.sh)
# Only loopback is used and every step has a time-out. Exits 1 when a
# scenario failed. TARN_WINE_KEEP=1 keeps the prefix and the logs.
#
# Usage: tests/wine/run.sh [BUILD_DIR [SCENARIO...]]
#   BUILD_DIR defaults to build-win32; without scenario names all of them run.
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=$(cd "${1:-build-win32}" && pwd) || exit 2
shift $(( $# > 0 ? 1 : 0 ))
all_scenarios=(backend service-path console admin policy etcd etcd-tls service installer)
selected=("${@:-${all_scenarios[@]}}")
source_dir=$PWD

for tool in wine wineboot wineserver curl base64 mkfifo timeout script openssl; do
  command -v "$tool" >/dev/null || { echo "wine tests: $tool is missing (scripts/setup.sh --windows)"; exit 2; }
done
for exe in tarn.exe tarn_win32_tests.exe tarn_store_listening.exe; do
  [ -f "$build_dir/$exe" ] || { echo "wine tests: $build_dir/$exe is missing (scripts/build-windows.sh)"; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-wine.XXXXXX")
# The prefix matches the build. A 64-bit build of the same sources (made by
# scripts/build-windows.sh --x64 where this machine cannot run 32-bit code)
# runs under wine64 in a 64-bit prefix; `wine` then means wine64.
wine_arch=win32
if grep -qs 'mingw-x86_64' "$build_dir/CMakeCache.txt"; then
  wine_arch=win64
  mkdir -p "$work/bin"
  for name in wine wine-stable; do
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' >"$work/bin/$name"
    chmod +x "$work/bin/$name"
  done
  export PATH=$work/bin:$PATH WINELOADER=/usr/lib/wine/wine64
fi
export WINEPREFIX=$work/prefix WINEARCH=$wine_arch WINEDEBUG=-all DISPLAY=
# No .NET or HTML engine: nothing here needs them, and their installers would
# wait for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
logs=$work/logs
mkdir -p "$logs"

background_pids=()
cleanup() {
  local pid
  # A stopped process (the etcd scenario stops etcd) ends once continued.
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null; done
  exec 4>&- 2>/dev/null
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  if [ "${TARN_WINE_KEEP:-0}" = 1 ]; then echo "wine tests: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- helpers --------------------------------------------------------------------

# Runs a Windows program with a time-out (seconds, first argument).
win() {
  local seconds=$1
  shift
  timeout "$seconds" wine "$@"
}

scenario_failed=0
# check DESCRIPTION COMMAND...: one verdict line of the running scenario.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "    ok      $what"
  else
    echo "    FAILED  $what"
    scenario_failed=1
  fi
}

failures=0
# scenario NAME FUNCTION: runs the function and prints its PASS or FAIL line.
scenario() {
  local name=$1 fn=$2 started=$SECONDS
  scenario_failed=0
  echo "--- RUN   $name"
  "$fn"
  if [ "$scenario_failed" = 0 ]; then
    echo "PASS: $name ($((SECONDS - started)) s)"
  else
    echo "FAIL: $name ($((SECONDS - started)) s)"
    failures=$((failures + 1))
  fi
}

contains() { grep -qF -- "$2" "$1"; }
# logged LOG COMMAND...: runs the command with its output in the log.
logged() {
  local log=$1
  shift
  "$@" >"$logs/$log" 2>&1
}
# Waits up to 60 s until the server's probe path answers on the port.
wait_until_serving() {
  local port=$1 i
  for i in $(seq 1 120); do
    [ "$(curl -s -m 2 "http://127.0.0.1:$port/tarn/ping")" = OK ] && return 0
    sleep 0.5
  done
  return 1
}
# Waits up to 30 s until nothing listens on the port any more.
wait_until_closed() {
  local port=$1 i
  for i in $(seq 1 60); do
    curl -s -m 2 -o /dev/null "http://127.0.0.1:$port/" || return 0
    sleep 0.5
  done
  return 1
}
# Waits up to 60 s for a background process of ours to end; its status is
# left in $waited_status.
waited_status=
wait_for_exit() {
  local pid=$1 i
  for i in $(seq 1 120); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      waited_status=$?
      return 0
    fi
    sleep 0.5
  done
  return 1
}
# The first port from $1 on that nothing on loopback answers.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}
# A grant text decoded: base64url without padding.
decode_grant() {
  local text
  text=$(printf '%s' "$1" | tr -- '-_' '+/')
  while [ $(( ${#text} % 4 )) != 0 ]; do text="$text="; done
  printf '%s' "$text" | base64 -d 2>/dev/null
}
is_grant_for() {  # is_grant_for GRANT TOKEN_ID
  [[ "$1" =~ ^[A-Za-z0-9_-]+$ ]] && [[ "$(decode_grant "$1")" == "TARN-$2-LEASE-"* ]]
}
acquire() {  # acquire PORT TOKEN_ID: prints the reply body
  curl -s -m 10 -X POST "http://127.0.0.1:$1/tarn/2" --data-urlencode "token=$2" \
    --data-urlencode login=wine-test --data-urlencode computer=WINE-PC \
    --data-urlencode version=1.0
}

state_key='HKLM\Software\Classes\CLSID\{tarn_token_pool}'
state_is_stored() { win 60 reg query "$state_key" >"$logs/reg.out" 2>&1 && contains "$logs/reg.out" REG_BINARY; }
state_is_gone() { ! win 60 reg query "$state_key" >/dev/null 2>&1; }

# Windows exit codes do not fit a Unix exit status, so programs whose code
# matters run through a batch file that prints it.
exit_code_of() {  # exit_code_of LOG WINDOWS_COMMAND...
  local log=$1
  shift
  win 120 cmd /c 'C:\tarn\exitcode.bat' "$@" >"$log" 2>&1
  sed -n 's/^exit code \([0-9-]*\).*/\1/p' "$log" | tr -d '\r' | tail -n 1
}

# --- console runs -----------------------------------------------------------------

console_pid=
console_fifo=$work/console.in
# Starts tarn.exe in console mode with standard input from a pipe that stays
# open (descriptor 3) until the run is told to end.
start_console() {  # start_console LOG
  rm -f "$console_fifo"
  mkfifo "$console_fifo"
  timeout 300 wine 'C:\tarn\tarn.exe' <"$console_fifo" >"$1" 2>&1 &
  console_pid=$!
  background_pids+=("$console_pid")
  exec 3>"$console_fifo"
}
answer() { printf '%s\r\n' "$@" >&3; }
# Ends a console run as closing its window would: the process is killed and
# its stored state stays.
kill_console() {
  kill "$console_pid" 2>/dev/null
  wait_for_exit "$console_pid"
  exec 3>&-
}

# --- scenarios ----------------------------------------------------------------------

# Certificates for the backend's check of a server's chain, made by openssl
# for this run into C:\tarn\tests\tls: a CA and another one, a server
# certificate for 127.0.0.1 and etcd.test from each, and an expired one.
make_tls_fixtures() {
  local dir=$drive/tests/tls
  mkdir -p "$dir"
  (
    set -e
    cd "$dir"
    k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    openssl req -x509 $k -keyout ca.key -out ca.pem -days 2 -subj /CN=tarn-test-ca
    openssl req -x509 $k -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca
    cat other-ca.pem ca.pem >both-cas.pem
    printf 'subjectAltName=IP:127.0.0.1,DNS:etcd.test\nextendedKeyUsage=serverAuth\n' >server.ext
    leaf() {  # leaf NAME CA DAYS
      openssl req $k -keyout "$1.key" -out "$1.csr" -subj /CN=etcd
      openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" \
        -days "$3" -extfile server.ext
    }
    leaf server ca 2
    leaf stranger other-ca 2
    leaf expired-server ca -1
  ) >"$logs/tls-fixtures.out" 2>&1
}

scenario_backend() {
  check "certificates made by openssl" make_tls_fixtures
  check "tarn_win32_tests.exe passes" \
    logged backend.out win 300 'C:\tarn\tests\tarn_win32_tests.exe' --gtest_filter=-ConsoleTest.*
  grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$logs/backend.out" | sed 's/^/            /'
  # Wine gives a program a console only on a terminal, so the console tests
  # run on a pseudo-terminal; their verdicts come back in a report file.
  local report=$WINEPREFIX/drive_c/tarn/tests/console.xml
  (cd "$WINEPREFIX/drive_c/tarn/tests" && logged backend-console.out timeout 120 script -qec \
    "wine tarn_win32_tests.exe --gtest_filter=ConsoleTest.* --gtest_output=xml:console.xml" \
    /dev/null </dev/null)
  check "console tests pass on a terminal" \
    grep -qE '<testsuites tests="[1-9][0-9]*" failures="0" disabled="0" errors="0"' "$report"
  check "no console test skipped" eval '[ -f "'"$report"'" ] && ! grep -q "<skipped" "'"$report"'"'
}

scenario_service_path() {
  local code
  code=$(exit_code_of "$logs/service-path.out" 'C:\tarn\service\tarn.exe')
  check "exit code is 1063 (got '$code')" [ "$code" = 1063 ]
  check "says it is the service and how to run the console" \
    contains "$logs/service-path.out" "this program is the TARN service"
  win 60 reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\tarnd' \
    >"$logs/source.out" 2>&1
  check "event source registered with the path as started" \
    contains "$logs/source.out" 'C:\tarn\service\tarn.exe'
  check "event source supports error, warning and information" \
    grep -qE 'TypesSupported[[:space:]]+REG_DWORD[[:space:]]+0x7' "$logs/source.out"
}

console_port=18180
scenario_console() {
  local port grant
  port=$(free_port 18181)
  console_port=$port
  check "pool command installs examples/demo.pool" \
    logged pool.out win 60 'C:\tarn\tarn.exe' --install-pool 'C:\tarn\demo.pool'
  check "state stored by the pool command" state_is_stored

  # First start: the answers to the port and address questions wait in the
  # pipe; an empty address means all addresses.
  start_console "$logs/console-1.out"
  answer "$port" ""
  check "serves on port $port after the dialogue" wait_until_serving "$port"
  grant=$(acquire "$port" WINE001)
  check "token acquired (reply '$grant')" is_grant_for "$grant" WINE001
  check "lease renewed" [ "$(curl -s -m 10 -X PUT "http://127.0.0.1:$port/tarn/2/$grant")" = OK ]
  curl -s -m 10 "http://127.0.0.1:$port/" >"$logs/status-1.html"
  check "status page lists the lease" contains "$logs/status-1.html" WINE001
  check "state in the registry" state_is_stored
  kill_console
  check "killed run has stopped serving" wait_until_closed "$port"
  check "lists this computer's addresses for other computers" \
    grep -qE "^From other computers: (http://[0-9.]+:$port|this computer has no)" "$logs/console-1.out"

  # Second start: nothing in the pipe. A run that asked a question would wait
  # for an answer and never serve.
  start_console "$logs/console-2.out"
  check "restart serves without asking" wait_until_serving "$port"
  curl -s -m 10 "http://127.0.0.1:$port/" >"$logs/status-2.html"
  check "lease survived the restart" contains "$logs/status-2.html" WINE001
  check "lease renewed after the restart" \
    [ "$(curl -s -m 10 -X PUT "http://127.0.0.1:$port/tarn/2/$grant")" = OK ]

  answer uninstall
  if wait_for_exit "$console_pid"; then
    check "run ended with exit status 0 (got $waited_status)" [ "$waited_status" = 0 ]
  else
    check "run ended after the uninstall command" false
  fi
  exec 3>&-
  check "uninstall reported success" contains "$logs/console-2.out" " succeded."
  check "port closed" wait_until_closed "$port"
  check "state deleted from the registry" state_is_gone
}

usage_dir=
# The usage log tampered with by CHANGE (a sed program) is found at LINE.
tamper_found() {  # tamper_found FILE CHANGE LINE
  local file=$1 change=$2 line=$3 code
  cp "$file" "$work/usage.orig"
  sed -i "$change" "$file"
  code=$(exit_code_of "$logs/verify-tampered.out" 'C:\tarn\tarn.exe' --verify-usage-log)
  cp "$work/usage.orig" "$file"
  [ "$code" = 1 ] && grep -q "line $line: " "$logs/verify-tampered.out"
}

scenario_admin() {
  local port first second key code file
  port=$(free_port $((console_port + 10)))
  usage_dir=$WINEPREFIX/drive_c/ProgramData/TARN
  rm -rf "$usage_dir"
  printf 'tokens = 1\r\nmaintenance = 2030-12-31\r\n' >"$drive/one.pool"
  check "one-token pool installed" \
    logged admin-pool.out win 60 'C:\tarn\tarn.exe' --install-pool 'C:\tarn\one.pool'
  start_console "$logs/admin-console.out"
  answer "$port" ""
  check "serves on port $port" wait_until_serving "$port"
  first=$(acquire "$port" WINEA)
  check "first client granted" is_grant_for "$first" WINEA
  check "lease renewed" [ "$(curl -s -m 10 -X PUT "http://127.0.0.1:$port/tarn/2/$first")" = OK ]
  check "second client refused" [ "$(acquire "$port" WINEB)" = "NO TOKEN" ]
  check "released by its client" \
    [ "$(curl -s -m 10 -X DELETE "http://127.0.0.1:$port/tarn/2/$first")" = OK ]
  second=$(acquire "$port" WINEB)
  check "second client granted the freed token" is_grant_for "$second" WINEB

  code=$(exit_code_of "$logs/leases.out" 'C:\tarn\tarn.exe' leases)
  check "tarn leases lists WINEB (exit code $code)" \
    eval '[ "'"$code"'" = 0 ] && grep -q "^WINEB .*127.0.0.1" "'"$logs/leases.out"'"'
  code=$(exit_code_of "$logs/release.out" 'C:\tarn\tarn.exe' release WINEB --as boss)
  check "tarn release WINEB (exit code $code)" \
    eval '[ "'"$code"'" = 0 ] && grep -q "Released the lease of WINEB" "'"$logs/release.out"'"'
  check "the released client's renewal gets NO TOKEN" \
    [ "$(curl -s -m 10 -X PUT "http://127.0.0.1:$port/tarn/2/$second")" = "NO TOKEN" ]
  win 60 'C:\tarn\tarn.exe' admin-key >"$logs/admin-key.out" 2>&1
  key=$(tr -d '\r\n' <"$logs/admin-key.out")
  check "tarn admin-key prints 64 hex digits" eval '[[ "'"$key"'" =~ ^[0-9a-f]{64}$ ]]'
  check "the key is a value of the state's registry key" \
    eval 'win 60 reg query "'"$state_key"'" /v admin.key | grep -q "'"$key"'"'
  check "a wrong key gets 401" [ "$(curl -s -o /dev/null -w '%{http_code}' -m 10 \
    -H "Authorization: Bearer ${key%?}" -X POST -d token=WINEB "http://127.0.0.1:$port/admin/release")" = 401 ]
  check "the right key lists the leases" eval 'curl -s -m 10 -H "Authorization: Bearer '"$key"'" \
    "http://127.0.0.1:$port/admin/leases" | grep -q "\"in_use\":0"'
  check "the key is in no console output" eval '! grep -q "'"$key"'" "'"$logs/admin-console.out"'"'
  kill_console

  file=$(ls "$usage_dir"/usage-*.log 2>/dev/null | tail -n 1)
  check "usage log in C:\\ProgramData\\TARN" [ -n "$file" ]
  check "usage log holds the events in order" eval 'grep -o "\"event\":\"[a-z_]*\"" "'"$file"'" |
    tr -d "\"" | sed "s/event://" | tr "\n" " " |
    grep -qx "start grant renew deny release grant force_release renew_refused "'
  check "force-release names the administrator" grep -q '"admin":"boss"' "$file"
  check "the key is not in the usage log" eval '! grep -q "'"$key"'" "'"$file"'"'
  code=$(exit_code_of "$logs/verify.out" 'C:\tarn\tarn.exe' --verify-usage-log)
  check "verify says intact (exit code $code)" \
    eval '[ "'"$code"'" = 0 ] && grep -q "intact, 8 entries" "'"$logs/verify.out"'"'
  check "one byte changed in line 4 is found" tamper_found "$file" '4s/"in_use":1/"in_use":2/' 4
  check "line 4 deleted is found" tamper_found "$file" '4d' 4
  check "lines 4 and 5 swapped are found" tamper_found "$file" '4{h;d};5G' 4

  start_console "$logs/admin-console-2.out"
  check "restart serves" wait_until_serving "$port"
  answer uninstall
  wait_for_exit "$console_pid"
  exec 3>&-
  check "state deleted" state_is_gone
  rm -rf "$usage_dir"
}

acquire_as() {  # acquire_as PORT TOKEN_ID LOGIN COMPUTER: prints the reply body
  curl -s -m 10 -X POST "http://127.0.0.1:$1/tarn/2" --data-urlencode "token=$2" \
    --data-urlencode "login=$3" --data-urlencode "computer=$4" --data-urlencode version=1.0
}

scenario_policy() {
  local port first lead file code
  port=$(free_port $((console_port + 20)))
  usage_dir=$WINEPREFIX/drive_c/ProgramData/TARN
  rm -rf "$usage_dir"
  printf 'tokens = 2\r\nmaintenance = 2030-12-31\r\n' >"$drive/two.pool"
  printf '# the lead always finds a token\r\nreserve 1 for login wine-lead\r\ndeny computer KIOSK-*\r\n' \
    >"$drive/wine.policy"
  printf 'reserve 1 for group leads\r\n' >"$drive/bad.policy"
  code=$(exit_code_of "$logs/policy-check.out" 'C:\tarn\tarn.exe' --check-policy 'C:\tarn\wine.policy')
  check "tarn --check-policy explains both rules (exit code $code)" \
    eval '[ "'"$code"'" = 0 ] && grep -q "^line 2: reserve 1 for login wine-lead" "'"$logs/policy-check.out"'" &&
      grep -q "never granted a token: computer KIOSK-\*" "'"$logs/policy-check.out"'"'
  code=$(exit_code_of "$logs/policy-bad.out" 'C:\tarn\tarn.exe' --install-policy 'C:\tarn\bad.policy')
  check "a policy with an unknown group is refused with its line (exit code $code)" \
    eval '[ "'"$code"'" = 1 ] && grep -q "bad.policy:1: unknown group .leads." "'"$logs/policy-bad.out"'"'
  check "two-token pool installed" \
    logged policy-pool.out win 60 'C:\tarn\tarn.exe' --install-pool 'C:\tarn\two.pool'
  check "policy stored" \
    logged policy-install.out win 60 'C:\tarn\tarn.exe' --install-policy 'C:\tarn\wine.policy'
  check "the policy is a value of the state's registry key" \
    eval 'win 60 reg query "'"$state_key"'" /v policy | grep -q REG_BINARY'
  start_console "$logs/policy-console.out"
  answer "$port" ""
  check "serves on port $port" wait_until_serving "$port"
  first=$(acquire "$port" WINEA)
  check "first client granted" is_grant_for "$first" WINEA
  check "the last token is kept for the lead" [ "$(acquire "$port" WINEB)" = "NO TOKEN" ]
  lead=$(acquire_as "$port" LEAD wine-lead LEAD-PC)
  check "the lead is granted it" is_grant_for "$lead" LEAD
  check "the first client renews" \
    [ "$(curl -s -m 10 -X PUT "http://127.0.0.1:$port/tarn/2/$first")" = OK ]
  check "released by the lead" \
    [ "$(curl -s -m 10 -X DELETE "http://127.0.0.1:$port/tarn/2/$lead")" = OK ]
  check "a kiosk is denied" [ "$(acquire_as "$port" KIOSK wine-lead KIOSK-7)" = "NO TOKEN" ]
  check "the metrics count two policy denials" eval 'curl -s -m 10 "http://127.0.0.1:'"$port"'/metrics" |
    grep -q "^tarn_lease_denials_total{reason=\"policy\"} 2\$"'
  answer uninstall
  wait_for_exit "$console_pid"
  exec 3>&-
  file=$(ls "$usage_dir"/usage-*.log 2>/dev/null | tail -n 1)
  check "the usage log names the reservation" \
    grep -q '"token":"WINEB".*"reason":"policy","rule_line":2,"rule":"reserve 1 for login wine-lead"' "$file"
  check "the usage log names the deny rule" \
    grep -q '"token":"KIOSK".*"reason":"policy","rule_line":3,"rule":"deny computer KIOSK-\*"' "$file"
  check "state deleted" state_is_gone
  rm -rf "$usage_dir"
}

# --- the pool in etcd ----------------------------------------------------------------

etcd_pid=
etcd_port=
linux_pid=
linux_port=
# Starts one etcd member on free loopback ports with its data in this run's
# folder ($etcd_pid, $etcd_port); waits up to 60 s until its gateway answers.
# The ports are taken below the range the system gives outgoing connections
# (which a probe cannot see), and other ones are tried when etcd could not
# bind them.
start_etcd() {
  local client peer i attempt
  for attempt in 1 2 3; do
    client=$(free_port $((20000 + RANDOM % 12000)))
    peer=$(free_port $((client + 1)))
    etcd --name wine --data-dir "$work/etcd" \
      --listen-client-urls "http://127.0.0.1:$client" --advertise-client-urls "http://127.0.0.1:$client" \
      --listen-peer-urls "http://127.0.0.1:$peer" --initial-advertise-peer-urls "http://127.0.0.1:$peer" \
      --initial-cluster "wine=http://127.0.0.1:$peer" --log-level error >>"$logs/etcd.out" 2>&1 &
    etcd_pid=$!
    background_pids+=("$etcd_pid")
    for i in $(seq 1 120); do
      curl -s -m 2 -X POST "http://127.0.0.1:$client/v3/kv/range" -d '{"key":"AA=="}' |
        grep -q '"header"' && { etcd_port=$client; return 0; }
      kill -0 "$etcd_pid" 2>/dev/null || break
      sleep 0.5
    done
    kill "$etcd_pid" 2>/dev/null
    wait "$etcd_pid" 2>/dev/null
    rm -rf "$work/etcd"  # it names the ports it was started on
  done
  return 1
}
# The keys are read whole before they are looked at: a grep that ends at its
# first match would cut etcdctl's output short, and pipefail would count that.
etcd_holds_key() {  # etcd_holds_key KEY
  local keys
  keys=$(ETCDCTL_API=3 etcdctl --endpoints "127.0.0.1:$etcd_port" get --prefix /tarn/ --keys-only) &&
    grep -qxF -- "$1" <<<"$keys"
}
renew_at() { curl -s -m 30 -X PUT "http://127.0.0.1:$1/tarn/2/$2"; }
release_at() { curl -s -m 30 -X DELETE "http://127.0.0.1:$1/tarn/2/$2"; }
# True when the request is closed without a reply: curl's "empty reply" (52),
# not a time-out, within 30 s.
closed_without_reply() {  # closed_without_reply PORT GRANT
  curl -s -m 30 -o /dev/null -X PUT "http://127.0.0.1:$1/tarn/2/$2"
  [ $? = 52 ]
}
# Waits up to 60 s until the probe path does not answer OK.
wait_until_probe_silent() {
  local i
  for i in $(seq 1 120); do
    [ "$(curl -s -m 2 "http://127.0.0.1:$1/tarn/ping")" = OK ] || return 0
    sleep 0.5
  done
  return 1
}

# The native Linux server of the same pool, from the native build of these
# sources (scripts/test.sh builds it first): $linux_pid, $linux_port.
start_linux_server() {
  local port state=$work/linux-state
  port=$(free_port $((console_port + 40)))
  mkdir -p "$state"
  TARN_STATE_DIR=$state "$linux_tarn" --store "etcd://127.0.0.1:$etcd_port/wine" \
    >"$logs/linux-store.out" 2>&1 </dev/null || return 1
  TARN_STATE_DIR=$state NO_COLOR=1 timeout 300 "$linux_tarn" --port "$port" --address 127.0.0.1 \
    >"$logs/linux-server.out" 2>&1 </dev/null &
  linux_pid=$!
  linux_port=$port
  background_pids+=("$linux_pid")
}

linux_tarn=$source_dir/build/tarn
scenario_etcd() {
  local port code first second
  if ! command -v etcd >/dev/null || ! command -v etcdctl >/dev/null; then
    check "etcd and etcdctl are installed (scripts/setup.sh)" false
    return
  fi
  rm -rf "$work/etcd"
  start_etcd
  check "etcd answers on loopback" [ -n "$etcd_port" ]
  [ -n "$etcd_port" ] || return
  port=$(free_port $((console_port + 30)))
  code=$(exit_code_of "$logs/etcd-store.out" 'C:\tarn\tarn.exe' --store "etcd://127.0.0.1:$etcd_port/wine")
  check "tarn --store etcd://... is taken (exit code $code)" [ "$code" = 0 ]
  code=$(exit_code_of "$logs/etcd-pool.out" 'C:\tarn\tarn.exe' --install-pool 'C:\tarn\demo.pool')
  check "the pool is installed in etcd (exit code $code)" [ "$code" = 0 ]
  check "the terms are in etcd" etcd_holds_key /tarn/wine/terms
  start_console "$logs/etcd-console.out"
  answer "$port" 127.0.0.1
  check "serves on port $port from etcd" wait_until_serving "$port"
  first=$(acquire "$port" WINEETCD)
  check "granted by tarn.exe (reply '$first')" is_grant_for "$first" WINEETCD
  check "renewed at tarn.exe" [ "$(renew_at "$port" "$first")" = OK ]
  check "the lease is in etcd" etcd_holds_key /tarn/wine/lease/WINEETCD

  if [ -x "$linux_tarn" ]; then
    start_linux_server
    check "the native Linux server serves the same pool" \
      eval '[ -n "$linux_port" ] && wait_until_serving "$linux_port"'
    check "tarn.exe's grant renews at the Linux server" [ "$(renew_at "$linux_port" "$first")" = OK ]
    second=$(acquire "$linux_port" LINUX1)
    check "granted by the Linux server (reply '$second')" is_grant_for "$second" LINUX1
    check "the Linux server's grant renews at tarn.exe" [ "$(renew_at "$port" "$second")" = OK ]
    check "released at the Linux server" [ "$(release_at "$linux_port" "$second")" = OK ]
    check "the released lease is gone at tarn.exe" [ "$(renew_at "$port" "$second")" = "NO TOKEN" ]
    kill "$linux_pid" 2>/dev/null
    wait_for_exit "$linux_pid"
  else
    echo "    skipped the Linux half: $linux_tarn is missing (the native build makes it)"
  fi

  # The cluster stops answering: SIGSTOP keeps its connections open and
  # silent, the hardest case for a client.
  kill -STOP "$etcd_pid"
  check "with etcd stopped a renewal is closed without a reply" closed_without_reply "$port" "$first"
  check "with etcd stopped the probe stops answering" wait_until_probe_silent "$port"
  kill -CONT "$etcd_pid"
  check "with etcd back the probe answers" wait_until_serving "$port"
  check "with etcd back the lease renews" [ "$(renew_at "$port" "$first")" = OK ]
  check "released at tarn.exe" [ "$(release_at "$port" "$first")" = OK ]
  kill_console
  # The next scenarios keep their pool in the registry again.
  code=$(exit_code_of "$logs/etcd-file.out" 'C:\tarn\tarn.exe' --store file)
  check "tarn --store file goes back to the registry (exit code $code)" [ "$code" = 0 ]
  kill "$etcd_pid" 2>/dev/null
  wait "$etcd_pid" 2>/dev/null
  rm -rf "$WINEPREFIX/drive_c/ProgramData/TARN"
}

# Wine's event log only traces the calls made to it. The service manager,
# and so the service, write their traces to the session keeper's standard
# error (see below), which is this file.
events=$logs/events.log
events_mark=0
mark_events() { events_mark=$(wc -l <"$events"); }
new_events() { tail -n +"$((events_mark + 1))" "$events"; }
# An entry of the given type (4 information, 1 error) written as TARN writes
# every entry: category 0, event 0xC0020100, no user SID, one string, no data.
entry_of_type() {
  # The user SID pointer is traced as 8 or 16 hex digits (32- or 64-bit build).
  new_events | grep -qE "ReportEventA \(.*,0x000$1,0x0000,0xc0020100,0{8}(0{8})?,0x0001,0x00000000,"
}
entry_reads() { new_events | grep -qF "ReportEventW L\"$1\""; }

service_query() { win 60 sc query tarn >"$logs/sc-query.out" 2>&1; }
service_state_is() {  # service_state_is STATE: waits up to 30 s for it
  local i
  for i in $(seq 1 60); do
    service_query && grep -qE "STATE +: [0-9]+ +$1" "$logs/sc-query.out" && return 0
    sleep 0.5
  done
  return 1
}
exit_codes_are() {  # exit_codes_are WIN32 SERVICE_SPECIFIC
  grep -qE "WIN32_EXIT_CODE +: $1 " "$logs/sc-query.out" &&
    grep -qE "SERVICE_EXIT_CODE +: $2 " "$logs/sc-query.out"
}

scenario_service() {
  local port grant
  port=$(free_port $((console_port + 1)))
  # Stored beforehand, as an earlier console run leaves them: the pool, the
  # port and the address.
  check "pool installed" \
    logged pool-2.out win 60 'C:\tarn\tarn.exe' --install-pool 'C:\tarn\demo.pool'
  check "port $port and all addresses stored" \
    logged state-1.out win 60 'C:\tarn\tests\tarn_store_listening.exe' "$port" anywhere

  check "sc create" logged sc-create.out win 60 sc create tarn binPath= 'C:\tarn\service\tarn.exe'
  mark_events
  check "net start" logged net-start.out win 120 net start tarn
  check "sc query shows RUNNING" service_state_is RUNNING
  check "serves on port $port" wait_until_serving "$port"
  grant=$(acquire "$port" WINESVC)
  check "token acquired (reply '$grant')" is_grant_for "$grant" WINESVC
  check "net stop" logged net-stop.out win 120 net stop tarn
  check "sc query shows STOPPED" service_state_is STOPPED
  check "exit code 0 after a normal stop" exit_codes_are 0 0
  check "port closed" wait_until_closed "$port"
  check "event log: information entries" entry_of_type 4
  check "event log: \"Service is running.\"" entry_reads "Service is running."
  check "event log: \"Service is stopped.\"" entry_reads "Service is stopped."

  # A refused port stored: the worker refuses, the service reports stopped
  # with the service-specific error 1066 and its own result.
  check "refused port 6667 stored" \
    logged state-2.out win 60 'C:\tarn\tests\tarn_store_listening.exe' 6667 anywhere
  mark_events
  # net start may see the service running or already stopped again; the
  # state that counts is the one it ends in.
  logged net-start-2.out win 120 net start tarn
  check "sc query shows STOPPED" service_state_is STOPPED
  check "exit code 1066 with the worker's result 1" exit_codes_are 1066 1
  check "event log: an error entry" entry_of_type 1
  check "event log: no \"Service is running.\"" eval '! entry_reads "Service is running."'
  check "sc delete" logged sc-delete.out win 60 sc delete tarn
}

source "$source_dir/tests/wine/etcd_tls.sh"
source "$source_dir/tests/wine/installer.sh"

# --- run ---------------------------------------------------------------------------------

# A console run that has ended must not take this script with it when an
# answer is written to its pipe.
trap '' PIPE

echo "Wine tests: $(wine --version), $wine_arch prefix $WINEPREFIX"
started=$SECONDS
mkdir -p "$WINEPREFIX"
if ! timeout 300 wineboot -i >"$logs/wineboot.out" 2>&1; then
  echo "wine tests: wineboot failed"
  cat "$logs/wineboot.out"
  exit 1
fi
# The set-up's own server and system processes end first: a service manager
# that is still shutting down while the next command starts a new one gives
# two service managers, each with its own idea of which services exist.
timeout 120 wineserver -w
# Then one persistent server for the whole run, and one session keeper: a
# command interpreter waiting on a pipe that stays open until the end. While
# it lives the service manager (which it starts) stays up between the
# commands; it traces the event-log calls of everything that the service
# manager starts, TARN's service included.
# (Its output goes nowhere: a server that kept this script's standard output
# open would hold up whoever reads it until the server ends.)
timeout 60 wineserver -p >/dev/null 2>&1
mkfifo "$work/keeper.in"
WINEDEBUG=-all,+eventlog,fixme+advapi timeout 3600 wine cmd <"$work/keeper.in" \
  >"$logs/keeper.out" 2>"$events" &
background_pids+=("$!")
exec 4>"$work/keeper.in"
# The keeper, and not the next command, must be the process that starts the
# service manager: its banner shows that it has got that far.
keeper_started() {
  local i
  for i in $(seq 1 120); do
    grep -q Windows "$logs/keeper.out" && return 0
    sleep 0.5
  done
  return 1
}
if ! keeper_started || ! timeout 60 wine sc query eventlog >"$logs/sc-eventlog.out" 2>&1; then
  echo "wine tests: the service manager does not answer"
  cat "$logs/sc-eventlog.out"
  exit 1
fi
echo "prefix ready in $((SECONDS - started)) s"

drive=$WINEPREFIX/drive_c/tarn
mkdir -p "$drive/service" "$drive/tests"
cp "$build_dir/tarn.exe" "$drive/tarn.exe"
cp "$build_dir/tarn.exe" "$drive/service/tarn.exe"
# The backend tests read the message table of the tarn.exe next to them.
cp "$build_dir/tarn.exe" "$build_dir/tarn_win32_tests.exe" "$build_dir/tarn_store_listening.exe" \
  "$drive/tests/"
cp "$source_dir/examples/demo.pool" "$drive/demo.pool" 2>/dev/null
printf '@echo off\r\n%%*\r\necho exit code %%errorlevel%%\r\n' >"$drive/exitcode.bat"

for name in "${selected[@]}"; do
  case "$name" in
    backend) scenario backend scenario_backend ;;
    service-path) scenario service-path scenario_service_path ;;
    console) scenario console scenario_console ;;
    admin) scenario admin scenario_admin ;;
    policy) scenario policy scenario_policy ;;
    etcd) scenario etcd scenario_etcd ;;
    etcd-tls) scenario etcd-tls scenario_etcd_tls ;;
    service) scenario service scenario_service ;;
    installer) scenario installer scenario_installer ;;
    *) echo "FAIL: $name (no such scenario)"; failures=$((failures + 1)) ;;
  esac
done

echo
echo "Wine tests: $((${#selected[@]} - failures)) of ${#selected[@]} scenarios passed in $((SECONDS - started)) s"
if [ "$failures" != 0 ]; then
  for f in "$logs"/*; do
    echo "----- ${f##*/}"
    tail -n 30 "$f"
  done
  exit 1
fi
exit 0
