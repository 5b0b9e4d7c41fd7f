#!/usr/bin/env python3
"""Connection flood against a running TARN: one host (127.0.0.1) holds many
idle or dribbling connections, reopening each one the server closes, while a
second host (127.0.0.2) sends probes and the script records how long each
probe takes and the server's resident memory and thread count.

    bench/connection_flood.py [--binary build/tarn] [--idle 10000]
                              [--dribble 200] [--spread 0] [--addresses 0]
                              [--unread 0] [--leases 1001] [--seconds 20]

--spread N opens N idle connections spread over many loopback addresses
instead (each address below its share), to measure what the server's total
of connections costs: over N/32 addresses, or over --addresses of them.
--unread N first grants --leases leases, then opens N connections (over
addresses of 32 each) that ask for /dashboard and never read the reply, and
reports the server's memory while they are held and after they are closed.
Linux only (reads /proc).
"""
import argparse
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PROBE = b"GET /tarn/ping HTTP/1.1\r\nHost: probe\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(binary, port, state_dir, env_extra):
    env = dict(os.environ, TARN_STATE_DIR=state_dir, NO_COLOR="1", **env_extra)
    proc = subprocess.Popen([binary, "--port", str(port), "--address", "127.0.0.1"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    for _ in range(200):
        if probe_seconds(port, timeout=1.0) is not None:
            return proc
        time.sleep(0.05)
    proc.kill()
    sys.exit("server did not start")


def probe_seconds(port, timeout=10.0, source="127.0.0.2"):
    """Seconds until a whole probe reply arrived, None when it failed."""
    started = time.monotonic()
    try:
        with socket.socket() as s:
            s.settimeout(timeout)
            s.bind((source, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(PROBE)
            reply = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
    except OSError:
        return None
    return time.monotonic() - started if reply.endswith(b"OK") else None


def server_figures(pid):
    rss_kib = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss_kib = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss_kib, threads


class Flood:
    """Keeps `count` connections open to the server, reopening closed ones;
    each sends `request` (if any) and never reads."""

    def __init__(self, port, count, dribble, sources, request=b""):
        self.port, self.count, self.dribble, self.sources = port, count, dribble, sources
        self.request = request
        self.replying = set()  # unread views whose reply has begun
        self.sel = selectors.DefaultSelector()
        self.socks = set()
        self.opened = self.closed_by_server = 0
        self.next_source = 0

    def open_one(self):
        s = socket.socket()
        if self.request:
            # A client that takes almost nothing of the reply.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        else:
            s.setblocking(False)
        try:
            s.bind((self.sources[self.next_source % len(self.sources)], 0))
            self.next_source += 1
            if self.request:
                s.settimeout(5)
                s.connect(("127.0.0.1", self.port))
                s.sendall(self.request)
                s.setblocking(False)
            else:
                s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            return
        self.sel.register(s, selectors.EVENT_READ)
        self.socks.add(s)
        self.opened += 1

    def drop(self, s):
        self.sel.unregister(s)
        self.socks.discard(s)
        s.close()

    def top_up(self, budget):
        while len(self.socks) < self.count and budget > 0:
            self.open_one()
            budget -= 1

    def poll(self, timeout):
        for key, _ in self.sel.select(timeout):
            s = key.fileobj
            try:
                # A reader of replies would drain them; an unread view only
                # looks whether the server closed the connection.
                data = s.recv(1, socket.MSG_PEEK) if self.request else s.recv(4096)
            except OSError:
                data = b""
            if not data:
                self.closed_by_server += 1
                self.drop(s)
            elif self.request:
                self.sel.unregister(s)  # reply bytes came: nothing more to watch
                self.replying.add(s)

    def drop_all(self):
        for s in list(self.socks):
            if s in self.replying:
                self.replying.discard(s)
                self.socks.discard(s)
                s.close()
            else:
                self.drop(s)

    def dribble_byte(self):
        # One byte of a head that never ends, on every connection.
        for s in list(self.socks):
            try:
                s.send(b"X" if self.dribble_started else b"GET / HTTP/1.1\r\nX-Slow: ")
            except OSError:
                pass
        self.dribble_started = True

    dribble_started = False


def grant_leases(port, count):
    for i in range(count):
        form = f"token=B{i:06d}&login=bench&computer=pc{i}&version=1".encode()
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"POST /tarn/2 HTTP/1.1\r\nHost: b\r\nContent-Type: "
                      b"application/x-www-form-urlencoded\r\nContent-Length: "
                      + str(len(form)).encode() + b"\r\n\r\n" + form)
            while s.recv(4096):
                pass


def install_pool(binary, state_dir, tokens):
    with tempfile.NamedTemporaryFile("w", suffix=".pool") as pool:
        pool.write(f"tokens = {tokens}\nmaintenance = 2099-12-31\n")
        pool.flush()
        subprocess.run([binary, "--install-pool", pool.name], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, TARN_STATE_DIR=state_dir))


def run(args, mode, count, sources):
    port = free_port()
    with tempfile.TemporaryDirectory() as state_dir:
        request = b""
        if mode == "unread":
            install_pool(args.binary, state_dir, args.leases)
        proc = start_server(args.binary, port, state_dir, {})
        if mode == "unread":
            grant_leases(port, args.leases)
            request = b"GET /dashboard HTTP/1.1\r\nHost: b\r\n\r\n"
        idle_rss, idle_threads = server_figures(proc.pid)
        flood = Flood(port, count, mode == "dribble", sources, request)
        latencies, failures = [], []
        peak_rss = peak_threads = 0
        started = time.monotonic()
        stop = threading.Event()

        def probe_loop():
            # Probes on a thread of their own, so that a slow one holds up
            # neither the flood nor the memory readings.
            while not stop.is_set():
                seconds = probe_seconds(port)
                if seconds is None:
                    failures.append(1)
                else:
                    latencies.append(seconds)
                stop.wait(0.25)

        prober = threading.Thread(target=probe_loop)
        prober.start()
        next_byte = started
        while time.monotonic() - started < args.seconds:
            flood.top_up(2000)
            flood.poll(0.01)
            now = time.monotonic()
            if flood.dribble and now >= next_byte:
                flood.dribble_byte()
                next_byte = now + 1.0
            rss, threads = server_figures(proc.pid)
            peak_rss, peak_threads = max(peak_rss, rss), max(peak_threads, threads)
        stop.set()
        prober.join()
        failures = len(failures)
        held = len(flood.socks)
        flood.drop_all()
        after = []
        if mode == "unread":
            # Memory once the clients are gone: 2 s, 10 s and 30 s later.
            closed_at = time.monotonic()
            for wait in (2, 10, 30):
                time.sleep(max(0.0, closed_at + wait - time.monotonic()))
                after.append((wait, server_figures(proc.pid)[0]))
        proc.terminate()
        proc.wait(timeout=30)
    latencies.sort()
    print(f"{mode}: {count} connections wanted from {len(sources)} address(es) for "
          f"{args.seconds:.0f} s; {flood.opened} opened, {flood.closed_by_server} closed "
          f"by the server, {held} held at the end")
    if latencies:
        print(f"  probes from 127.0.0.2: {len(latencies)} answered, {failures} failed; "
              f"median {statistics.median(latencies) * 1000:.1f} ms, "
              f"max {latencies[-1] * 1000:.1f} ms")
    else:
        print(f"  probes from 127.0.0.2: none answered, {failures} failed")
    print(f"  server: RSS {idle_rss / 1024:.1f} MiB at rest, peak {peak_rss / 1024:.1f} MiB; "
          f"threads {idle_threads} at rest, peak {peak_threads}")
    if after:
        print("  after the clients closed: " +
              ", ".join(f"{rss / 1024:.1f} MiB at {wait} s" for wait, rss in after))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/tarn")
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--dribble", type=int, default=200)
    parser.add_argument("--spread", type=int, default=0)
    parser.add_argument("--addresses", type=int, default=0)
    parser.add_argument("--unread", type=int, default=0)
    parser.add_argument("--leases", type=int, default=1001)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(args.idle, args.dribble, args.spread, args.unread) + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    if args.spread or args.unread:
        # Addresses 127.0.1.1 and on, 32 connections each or --addresses of them.
        count = args.spread or args.unread
        addresses = args.addresses or (count + 31) // 32
        sources = [f"127.0.{1 + i // 250}.{1 + i % 250}" for i in range(addresses)]
        run(args, "spread" if args.spread else "unread", count, sources)
        return
    if args.idle:
        run(args, "idle", args.idle, ["127.0.0.1"])
    if args.dribble:
        run(args, "dribble", args.dribble, ["127.0.0.1"])


if __name__ == "__main__":
    main()
