# The etcd-tls scenario of tests/wine/run.sh, which sources this file and
# whose helpers (win, check, logged, contains, exit_code_of, free_port,
# start_console, answer, kill_console, acquire, is_grant_for, renew_at,
# release_at, service_state_is, exit_codes_are, mark_events, new_events,
# entry_of_type) it uses:
#   etcd-tls  a real etcd member on loopback that speaks only TLS, with
#             users on, started here with certificates made by openssl in
#             this run's folder: tarn.exe --store with the members' CA and
#             the tarn user grants, renews and releases over https; a CA
#             that did not sign the member's certificate, a wrong password,
#             a client certificate (which this build cannot show yet) and
#             a cluster that nobody answers are refused with the Linux
#             build's messages, nothing stored; the service, whose user's
#             password was changed in etcd since, is refused at start (1066
#             with 10) with the reason in the event log.

tls_etcd_pid=
tls_etcd_port=
tls_dir=
# CA, another CA, the member's certificate for 127.0.0.1 from the CA, and a
# client certificate, in $tls_dir (copied where tarn.exe reads them).
make_etcd_certificates() {
  tls_dir=$work/etcd-tls
  mkdir -p "$tls_dir"
  (
    set -e
    cd "$tls_dir"
    k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    openssl req -x509 $k -keyout ca.key -out ca.pem -days 2 -subj /CN=tarn-test-ca
    openssl req -x509 $k -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca
    leaf() {  # leaf NAME SUBJECT EXTENSIONS
      openssl req $k -keyout "$1.key" -out "$1.csr" -subj "$2"
      printf "$3" >"$1.ext"
      openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
        -days 2 -extfile "$1.ext"
    }
    leaf server /CN=etcd 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n'
    leaf tarn /O=tarn 'extendedKeyUsage=clientAuth\n'
  ) >"$logs/etcd-tls-certificates.out" 2>&1 || return 1
  mkdir -p "$drive/tls"
  cp "$tls_dir"/ca.pem "$tls_dir"/other-ca.pem "$tls_dir"/tarn.pem "$tls_dir"/tarn.key "$drive/tls/"
}
tls_ectl() {
  ETCDCTL_API=3 timeout 30 etcdctl --endpoints "https://127.0.0.1:$tls_etcd_port" \
    --cacert "$tls_dir/ca.pem" "$@"
}
# One member, https only, on free loopback ports; waits (bounded) until it
# answers over TLS. The ports are picked below the range the system takes
# outgoing ports from; one that is taken all the same (the member ends at
# once) is tried again with others.
start_tls_etcd() {
  local peer attempt i
  for attempt in 1 2 3; do
    tls_etcd_port=$(free_port $((20000 + RANDOM % 12000)))
    peer=$(free_port $((tls_etcd_port + 1)))
    rm -rf "$work/etcd-tls/data"
    etcd --name wine-tls --data-dir "$work/etcd-tls/data" \
      --listen-client-urls "https://127.0.0.1:$tls_etcd_port" \
      --advertise-client-urls "https://127.0.0.1:$tls_etcd_port" \
      --listen-peer-urls "http://127.0.0.1:$peer" --initial-advertise-peer-urls "http://127.0.0.1:$peer" \
      --initial-cluster "wine-tls=http://127.0.0.1:$peer" \
      --cert-file "$tls_dir/server.pem" --key-file "$tls_dir/server.key" \
      --log-level error >"$logs/etcd-tls.out" 2>&1 &
    tls_etcd_pid=$!
    background_pids+=("$tls_etcd_pid")
    for i in $(seq 1 60); do
      kill -0 "$tls_etcd_pid" 2>/dev/null || break
      tls_ectl endpoint health >/dev/null 2>&1 && return 0
      sleep 0.5
    done
    kill "$tls_etcd_pid" 2>/dev/null
    wait "$tls_etcd_pid" 2>/dev/null
  done
  return 1
}
# The users of docs/cluster.md: root, and tarn with a role on /tarn/ only.
enable_tls_etcd_users() {
  tls_ectl user add root --new-user-password root-pw &&
    tls_ectl user grant-role root root &&
    tls_ectl role add tarn &&
    tls_ectl role grant-permission tarn --prefix=true readwrite /tarn/ &&
    tls_ectl user add tarn --new-user-password tarn-pw &&
    tls_ectl user grant-role tarn tarn &&
    tls_ectl auth enable
} >"$logs/etcd-tls-users.out" 2>&1

# tarn.exe --store for the TLS member with OPTIONS; its exit code, the
# output in the log.
store_tls() {  # store_tls LOG OPTION...
  local log=$1
  shift
  exit_code_of "$logs/$log" 'C:\tarn\tarn.exe' --store "etcd://https://127.0.0.1:$tls_etcd_port/tls" "$@"
}
refused_with() {  # refused_with LOG CODE TEXT: exit code 1, TEXT and "nothing was stored" shown
  [ "$2" = 1 ] && contains "$logs/$1" "$3" && contains "$logs/$1" "nothing was stored"
}

scenario_etcd_tls() {
  local port code first dead store_key
  store_key='HKLM\Software\Classes\CLSID\{tarn_token_pool_store}'
  check "certificates made by openssl" make_etcd_certificates || return
  if ! start_tls_etcd; then
    check "an etcd member answers over TLS on loopback" false
    return
  fi
  check "etcd users and authentication enabled" enable_tls_etcd_users
  printf 'tarn-pw\r\n' >"$drive/tls/tarn.password"
  printf 'not-the-password\r\n' >"$drive/tls/wrong.password"
  local user=(--etcd-user tarn --etcd-password-file 'C:\tarn\tls\tarn.password')

  code=$(store_tls etcd-tls-other-ca.out --etcd-ca 'C:\tarn\tls\other-ca.pem' "${user[@]}")
  check "a CA that did not sign the member's certificate is refused (exit code $code)" \
    refused_with etcd-tls-other-ca.out "$code" "is not signed by the CA given for etcd"
  code=$(store_tls etcd-tls-no-ca.out "${user[@]}")
  check "without the CA, Windows' own CAs refuse the member (exit code $code)" \
    refused_with etcd-tls-no-ca.out "$code" "is not signed by the CA given for etcd"
  code=$(store_tls etcd-tls-password.out --etcd-ca 'C:\tarn\tls\ca.pem' \
    --etcd-user tarn --etcd-password-file 'C:\tarn\tls\wrong.password')
  check "a wrong password is refused (exit code $code)" \
    refused_with etcd-tls-password.out "$code" 'refused the user "tarn"'
  check "the password is not shown" eval '! contains "$logs/etcd-tls-password.out" not-the-password'
  code=$(store_tls etcd-tls-client-cert.out --etcd-ca 'C:\tarn\tls\ca.pem' \
    --etcd-cert 'C:\tarn\tls\tarn.pem' --etcd-key 'C:\tarn\tls\tarn.key')
  check "a client certificate is refused as not possible in this build yet (exit code $code)" \
    refused_with etcd-tls-client-cert.out "$code" "cannot yet show a client certificate"
  dead=$(free_port $((tls_etcd_port + 10)))
  code=$(exit_code_of "$logs/etcd-tls-dead.out" 'C:\tarn\tarn.exe' \
    --store "etcd://https://127.0.0.1:$dead/tls" --etcd-ca 'C:\tarn\tls\ca.pem' --require-answer)
  check "with --require-answer a cluster nobody answers is refused (exit code $code)" \
    refused_with etcd-tls-dead.out "$code" "no member of etcd://https://127.0.0.1:$dead/tls answers now"
  check "none of them stored a choice" eval "! win 60 reg query '$store_key' >/dev/null 2>&1"

  code=$(store_tls etcd-tls-store.out --etcd-ca 'C:\tarn\tls\ca.pem' "${user[@]}")
  check "the CA and the user are taken (exit code $code)" [ "$code" = 0 ]
  check "the pool is installed in etcd over TLS" \
    logged etcd-tls-pool.out win 60 'C:\tarn\tarn.exe' --install-pool 'C:\tarn\demo.pool'
  port=$(free_port $((console_port + 50)))
  start_console "$logs/etcd-tls-console.out"
  answer "$port" 127.0.0.1
  check "serves on port $port from etcd over TLS" wait_until_serving "$port"
  first=$(acquire "$port" WINETLS)
  check "granted (reply '$first')" is_grant_for "$first" WINETLS
  check "renewed" [ "$(renew_at "$port" "$first")" = OK ]
  check "the lease is in etcd" eval \
    'tls_ectl --user root:root-pw get --prefix /tarn/tls/lease --keys-only | grep -q .'
  check "released" [ "$(release_at "$port" "$first")" = OK ]
  kill_console

  # The password changes in the cluster; the service still has the old one.
  check "tarn's password changed in etcd" eval \
    'printf "changed-pw\n" | tls_ectl --user root:root-pw user passwd tarn --interactive=false \
       >"$logs/etcd-tls-passwd.out" 2>&1'
  check "sc create" logged etcd-tls-sc-create.out win 60 sc create tarn binPath= 'C:\tarn\service\tarn.exe'
  mark_events
  logged etcd-tls-net-start.out win 120 net start tarn
  check "the service stops by itself" service_state_is STOPPED
  check "exit code 1066 with the worker's result 10" exit_codes_are 1066 10
  check "event log: an error entry" entry_of_type 1
  check "event log: the refusal names the user" eval \
    'new_events | grep -F "ReportEventW L" | grep -qF "refused the user"'
  check "sc delete" logged etcd-tls-sc-delete.out win 60 sc delete tarn

  code=$(exit_code_of "$logs/etcd-tls-file.out" 'C:\tarn\tarn.exe' --store file)
  check "tarn --store file goes back to the registry (exit code $code)" [ "$code" = 0 ]
  kill "$tls_etcd_pid" 2>/dev/null
  wait "$tls_etcd_pid" 2>/dev/null
  rm -rf "$WINEPREFIX/drive_c/ProgramData/TARN"
}
