# The installer scenario of tests/wine/run.sh, which sources this file and
# whose helpers (win, check, logged, contains, service_state_is,
# wait_until_serving, acquire, is_grant_for, state_is_stored, state_is_gone,
# free_port) it uses:
#   installer   dist/tarn-setup-*.exe run silently with a store (a real etcd
#               on loopback, started here), a pool, a port and an address;
#               the files in Program Files, the uninstaller in Add/Remove
#               Programs, the service registered for automatic start; net
#               start, a token over HTTP from the pool in etcd;
#               the uninstaller run silently: the service gone (sc query
#               fails), the files and the entry removed, the state kept,
#               the pool and its lease still in etcd; a
#               second install given a store that does not answer (and a
#               pool): exit code 2, the reason in install.log, neither the
#               store nor the pool stored; an uninstall with /PURGE removes
#               the state, the store choice and the log.

installer_dir='C:\tarn\setup'
program_dir=$WINEPREFIX/drive_c/Program\ Files/TARN
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TARN'
service_key='HKLM\SYSTEM\CurrentControlSet\Services\tarn'

# Copies the installer into the prefix; its Windows path, or nothing when the
# installer has not been built.
stage_installer() {
  local built
  # The installer of the build under test: beside a 64-bit build (made where
  # 32-bit code cannot run), else the product's in dist/.
  built=$(ls "$build_dir"/tarn-setup-*.exe 2>/dev/null | tail -n 1)
  [ -n "$built" ] || built=$(ls "$source_dir"/dist/tarn-setup-*.exe 2>/dev/null | tail -n 1)
  [ -n "$built" ] || return 1
  mkdir -p "$WINEPREFIX/drive_c/tarn/setup"
  cp "$built" "$WINEPREFIX/drive_c/tarn/setup/"
  echo "$installer_dir\\${built##*/}"
}

# A silent NSIS uninstaller copies itself away and returns at once; the copy
# removes the files. Waits up to 60 s for the folder to go.
wait_until_removed() {
  local i
  for i in $(seq 1 120); do
    [ ! -e "$program_dir" ] && return 0
    sleep 0.5
  done
  return 1
}

registry_has() {  # registry_has LOG KEY PATTERN...: the key exists and shows each pattern
  local log=$1 key=$2
  shift 2
  win 60 reg query "$key" >"$logs/$log" 2>&1 || return 1
  local pattern
  for pattern in "$@"; do grep -qE -- "$pattern" "$logs/$log" || return 1; done
}

scenario_installer() {
  local setup port grant code file etcd_port
  if ! setup=$(stage_installer); then
    check "installer built (scripts/package-windows.sh)" false
    return
  fi
  port=$(free_port $((console_port + 20)))
  # The state of the earlier scenarios goes first: the installer starts from
  # a computer that has never run TARN.
  win 60 reg delete "$state_key" /f >/dev/null 2>&1

  rm -rf "$work/etcd"
  etcd_port=
  start_etcd
  check "etcd answers on loopback" [ -n "$etcd_port" ]

  # wine waits for the installer and ends with its exit code (0 to 3 fit a
  # Unix exit status).
  win 300 "$setup" /S "/STORE=etcd://127.0.0.1:$etcd_port/setup" '/POOL=C:\tarn\demo.pool' \
    "/PORT=$port" /ADDRESS=127.0.0.1 >"$logs/setup-1.out" 2>&1
  code=$?
  check "silent install ends with exit code 0 (got $code)" [ "$code" = 0 ]
  for file in tarn.exe service/tarn.exe uninstall.exe docs/README.md docs/windows.md \
              docs/protocol.md examples/demo.pool; do
    check "installed $file" [ -f "$program_dir/$file" ]
  done
  check "the service copy is the program" cmp -s "$program_dir/tarn.exe" "$program_dir/service/tarn.exe"
  check "Add/Remove Programs entry with a silent uninstall" \
    registry_has uninstall-key.out "$uninstall_key" 'DisplayName +REG_SZ +TARN token server' \
    'QuietUninstallString +REG_SZ +.*uninstall\.exe" /S'
  # (The restart-on-failure settings of `sc failure` are not checked: this
  # test does not rely on Wine's service manager storing them as Windows does.)
  check "service registered for the service copy, automatic start" \
    registry_has service-key.out "$service_key" \
    'ImagePath +REG_(EXPAND_)?SZ +"C:\\Program Files\\TARN\\service\\tarn\.exe"' \
    'Start +REG_DWORD +0x2'
  check "pool, port and address stored" state_is_stored

  check "net start" logged net-start-3.out win 120 net start tarn
  check "sc query shows RUNNING" service_state_is RUNNING
  check "serves on port $port" wait_until_serving "$port"
  grant=$(acquire "$port" WINESET)
  check "token acquired (reply '$grant')" is_grant_for "$grant" WINESET
  check "the pool and the lease are in etcd" eval 'ETCDCTL_API=3 etcdctl --endpoints \
    "127.0.0.1:'"$etcd_port"'" get --prefix /tarn/setup/ --keys-only >"$logs/setup-etcd.out" &&
    grep -q "^/tarn/setup/terms" "$logs/setup-etcd.out" &&
    grep -q "^/tarn/setup/lease" "$logs/setup-etcd.out"'

  check "silent uninstall started" \
    logged uninstall-1.out win 120 "C:\\Program Files\\TARN\\uninstall.exe" /S
  check "files removed" wait_until_removed
  check "sc query fails: the service is gone" eval '! win 60 sc query tarn >"$logs/sc-query-gone.out" 2>&1'
  check "port closed" wait_until_closed "$port"
  check "Add/Remove Programs entry removed" eval "! win 60 reg query '$uninstall_key' >/dev/null 2>&1"
  check "state kept without /PURGE" state_is_stored
  # Every key there before is still there (the pool's history may have
  # gained an hour or a day meanwhile).
  check "the pool and the lease stay in etcd" eval 'ETCDCTL_API=3 etcdctl --endpoints \
    "127.0.0.1:'"$etcd_port"'" get --prefix /tarn/setup/ --keys-only | grep -v "^\$" \
      >"$logs/setup-etcd-2.out" &&
    grep -v "^\$" "$logs/setup-etcd.out" >"$logs/setup-etcd-1.out" &&
    grep -q lease "$logs/setup-etcd-1.out" && ! grep -vxFf "$logs/setup-etcd-2.out" "$logs/setup-etcd-1.out"'
  kill "$etcd_pid" 2>/dev/null
  wait "$etcd_pid" 2>/dev/null

  # A second install given a cluster that does not answer: refused with its
  # reason, and the pool that came with it is not put into this computer's
  # own state instead. Removed with /PURGE.
  local dead store_key
  dead=$(free_port $((port + 1)))
  store_key='HKLM\Software\Classes\CLSID\{tarn_token_pool_store}'
  printf 'tokens = 7\r\nmaintenance = 2030-12-31\r\n' >"$WINEPREFIX/drive_c/tarn/cluster.pool"
  win 60 reg query "$state_key" /ve >"$logs/state-before.out" 2>&1
  win 60 reg query "$store_key" /ve >"$logs/store-before.out" 2>&1
  win 300 "$setup" /S "/STORE=etcd://127.0.0.1:$dead/office" '/POOL=C:\tarn\cluster.pool' \
    >"$logs/setup-2.out" 2>&1
  code=$?
  check "an unanswered store: the install ends with exit code 2 (got $code)" [ "$code" = 2 ]
  tr -d '\r' <"$program_dir/install.log" >"$logs/install-log.out" 2>&1
  check "install.log names the store and says nothing was stored" eval \
    'grep -qF "Choosing the store etcd://127.0.0.1:$dead/office failed (tarn.exe exit code 1)" \
       "$logs/install-log.out" && grep -q "nothing was stored" "$logs/install-log.out"'
  check "install.log says the pool was not installed" \
    grep -qF 'The pool C:\tarn\cluster.pool was not installed' "$logs/install-log.out"
  win 60 reg query "$store_key" /ve >"$logs/store-after.out" 2>&1
  check "the first install's store choice is kept" eval \
    'grep -q REG_BINARY "$logs/store-before.out" && cmp -s "$logs/store-before.out" "$logs/store-after.out"'
  win 60 reg query "$state_key" /ve >"$logs/state-after.out" 2>&1
  check "the stored state is unchanged" cmp -s "$logs/state-before.out" "$logs/state-after.out"
  check "silent uninstall with /PURGE started" \
    logged uninstall-2.out win 120 "C:\\Program Files\\TARN\\uninstall.exe" /S /PURGE
  check "files removed" wait_until_removed
  check "state deleted with /PURGE" state_is_gone
  check "the store choice deleted with /PURGE" eval "! win 60 reg query '$store_key' >/dev/null 2>&1"
}
