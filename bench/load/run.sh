#!/usr/bin/env bash
# The load harness. In one run it starts a bare dlib server_http answering
# "OK" (bench/bare_http_server.cc) and TARN, both on loopback, and drives
# both with wrk at 2 threads and 50 connections, one connection per request:
#   probe          GET /tarn/ping
#   renewal        PUT of 1 000 held grants, rotating over them
#   acquisition    POST for the 1 000 held token ids (each grant replaces one)
#   status page    GET / with 1 000 leases held
# It prints each rate and its ratio to the bare server, then fills the pool to
# 10 000 leases, drives both servers once more and prints their resident
# memory.
#   bench/load/run.sh [--etcd] [SECONDS per measurement, default 10]
# With --etcd, TARN keeps its pool in a one-member etcd cluster started for the
# run (on loopback, its own data directory), and the yardstick is that etcd
# itself: compared transactions sent straight to its JSON gateway (compare a
# key's version and put it, rotating over 1 000 keys). Then it measures
# renewal and acquisition at 1 000 held (and the share of acquisitions closed
# without a reply), fills the pool to 10 000 leases from 16 clients (timed,
# given up after $FILL_SECONDS, default 300) and measures renewal again. The
# memory part is left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
use_etcd=no
if [ "${1:-}" = --etcd ]; then use_etcd=yes; shift; fi
seconds=${1:-10}
command -v wrk >/dev/null || { apt-get update -qq && apt-get install -y -qq wrk >/dev/null; }
command -v curl >/dev/null || apt-get install -y -qq curl >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarn bare_http_server >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do curl -s -m 1 "$1" >/dev/null && return 0; sleep 0.1; done; return 1; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# wrk's whole report goes to $work/wrk.out; the rate is printed. A reply
# slower than 10 s counts as none.
rate() {
  wrk -t2 -c50 -d"${seconds}s" --timeout 10s -H 'Connection: close' "$@" >"$work/wrk.out"
  awk '/^Requests\/sec/ {print $2}' "$work/wrk.out"
}
# Of the last wrk run: the requests left without a reply (closed, refused or
# timed out) as a percentage of all it sent, then the two counts.
unanswered() {
  awk '/requests in/ { done = $1 }
       /Socket errors/ { gsub(",", ""); lost = $4 + $6 + $8 + $10 }
       END { sent = done + lost
             printf "%.2f %d %d\n", sent ? 100 * lost / sent : 0, lost, sent }' "$work/wrk.out"
}
# A counter of TARN's /metrics (summed over its labels).
counter() {
  curl -s "$tarn_url/metrics" | awk -v name="$1" '$1 ~ "^" name "({|$)" { sum += $2 } END { printf "%d", sum }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

bare_port=$(free_port)
build/bare_http_server "$bare_port" >/dev/null &
pids+=($!)
bare_pid=$!

export TARN_STATE_DIR=$work/state
if [ "$use_etcd" = yes ]; then
  command -v etcd >/dev/null || scripts/setup.sh
  etcd_port=$(free_port)
  etcd_peer=$(free_port)
  etcd --name bench --data-dir "$work/etcd" --logger zap --log-level error \
    --listen-client-urls "http://127.0.0.1:$etcd_port" \
    --advertise-client-urls "http://127.0.0.1:$etcd_port" \
    --listen-peer-urls "http://127.0.0.1:$etcd_peer" \
    --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer" \
    --initial-cluster "bench=http://127.0.0.1:$etcd_peer" >"$work/etcd.out" 2>&1 &
  pids+=($!)
  wait_for "http://127.0.0.1:$etcd_port/health"
  build/tarn --store "etcd://127.0.0.1:$etcd_port/bench" >/dev/null
  echo "store: etcd, one member on loopback"
fi
printf 'tokens = 10000\nmaintenance = 2030-12-31\n' >"$work/load.pool"
build/tarn --install-pool "$work/load.pool" >/dev/null
tarn_port=$(free_port)
build/tarn --port "$tarn_port" --address 127.0.0.1 </dev/null >"$work/tarn.out" 2>&1 &
pids+=($!)
tarn_pid=$!
wait_for "http://127.0.0.1:$bare_port/"
wait_for "http://127.0.0.1:$tarn_port/tarn/ping"
tarn_url=http://127.0.0.1:$tarn_port

# Leases L1..L<n>; their grant texts go to $work/grants.
lease() {
  # A grant that times out under load is simply not held; the count printed
  # below says how many are.
  # Each reply is written with its line end in one write: curl's body and
  # its -w text are two, and 16 of them at once would interleave.
  seq "$1" "$2" | xargs -P 16 -I{} sh -c 'printf "%s\n" "$(curl -s -m 60 \
    -d "token=L$1&login=bench&computer=ws&version=1" "$2/tarn/2")"' lease {} "$tarn_url" \
    >>"$work/grants.raw" || true
}
lease 1 1000
grep -E '^[A-Za-z0-9_-]{20,}$' "$work/grants.raw" >"$work/grants" || true
echo "leases held: $(wc -l <"$work/grants")"

if [ "$use_etcd" = yes ]; then
  etcd_url=http://127.0.0.1:$etcd_port
  python3 bench/load/etcd_txn_bodies.py >"$work/bodies"
  bare=$(BODIES=$work/bodies rate -s bench/load/etcd_txn.lua "$etcd_url")
  renewed=$(counter tarn_lease_renewals_total)
  renew=$(GRANTS=$work/grants rate -s bench/load/renew.lua "$tarn_url")
  renewed=$(($(counter tarn_lease_renewals_total) - renewed))
  renew_answered=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  granted=$(counter tarn_lease_grants_total)
  acquire=$(HELD=1000 rate -s bench/load/acquire.lua "$tarn_url")
  granted=$(($(counter tarn_lease_grants_total) - granted))
  read -r lost_share lost sent < <(unanswered)
  fill_seconds=${FILL_SECONDS:-300}
  read -r filled fill_time < <(python3 bench/load/fill.py "$tarn_url" 1001 10000 16 \
    "$fill_seconds" "$work/filled")
  held=$(curl -s "$tarn_url/metrics" | awk '/^tarn_tokens_in_use/ {print $2}')
  renew_full=$(GRANTS=$work/filled rate -s bench/load/renew.lua "$tarn_url")
  bare_again=$(BODIES=$work/bodies rate -s bench/load/etcd_txn.lua "$etcd_url")
  bare=$(awk -v a="$bare" -v b="$bare_again" 'BEGIN { printf "%.0f", (a + b) / 2 }')
  printf '\n%-44s %12s %14s\n' "request" "requests/s" "x bare etcd"
  printf '%-44s %12s %14s\n' "bare etcd: compared txn, 1 000 keys" "$bare" "1.00"
  printf '%-44s %12s %14s\n' "renewal, 1 000 held, rotating" "$renew" "$(ratio "$renew" "$bare")"
  printf '%-44s %12s %14s\n' "acquisition, 1 000 held, replacing" "$acquire" \
    "$(ratio "$acquire" "$bare")"
  printf '%-44s %12s %14s\n' "renewal, $held held, rotating" "$renew_full" \
    "$(ratio "$renew_full" "$bare")"
  printf '\nacquisition: %s of %s requests (%s %%) left without a reply\n' "$lost" "$sent" \
    "$lost_share"
  # The counters show that the answers were grants and renewals, not refusals.
  printf 'granted during the acquisition run: %s; renewed during the renewal run: %s of %s answered\n' \
    "$granted" "$renewed" "$renew_answered"
  printf 'fill from 1 000 to 10 000 leases, 16 clients: %s granted in %s s (limit %s s)\n' \
    "$filled" "$fill_time" "$fill_seconds"
  printf 'renewal at %s held / at 1 000 held: %s\n' "$held" "$(ratio "$renew_full" "$renew")"
  exit 0
fi

bare=$(rate "http://127.0.0.1:$bare_port/tarn/ping")
probe=$(rate "$tarn_url/tarn/ping")
renew=$(GRANTS=$work/grants rate -s bench/load/renew.lua "$tarn_url")
acquire=$(HELD=1000 rate -s bench/load/acquire.lua "$tarn_url")
page=$(rate "$tarn_url/")
bare_again=$(rate "http://127.0.0.1:$bare_port/tarn/ping")
bare=$(awk -v a="$bare" -v b="$bare_again" 'BEGIN { printf "%.0f", (a + b) / 2 }')

printf '\n%-34s %12s %10s\n' "request" "requests/s" "x bare"
printf '%-34s %12s %10s\n' "bare dlib server_http (\"OK\")" "$bare" "1.00"
printf '%-34s %12s %10s\n' "probe /tarn/ping" "$probe" "$(ratio "$probe" "$bare")"
printf '%-34s %12s %10s\n' "renewal, 1 000 held, rotating" "$renew" "$(ratio "$renew" "$bare")"
printf '%-34s %12s %10s\n' "acquisition, 1 000 held, replacing" "$acquire" "$(ratio "$acquire" "$bare")"
printf '%-34s %12s %10s\n' "status page, 1 000 leases" "$page" "$(ratio "$page" "$bare")"

# Memory: 10 000 leases held, then the same probe load on both servers.
: >"$work/grants.raw"
lease 1001 10000
rate "http://127.0.0.1:$bare_port/tarn/ping" >/dev/null
rate "$tarn_url/tarn/ping" >/dev/null
rate "$tarn_url/" >/dev/null
printf '\nresident memory after the load: TARN with %s leases %s kB, bare %s kB\n' \
  "$(curl -s "$tarn_url/" | grep -o '[0-9]* token(s)' | cut -d' ' -f1)" "$(rss_kb "$tarn_pid")" \
  "$(rss_kb "$bare_pid")"
