#!/usr/bin/env python3
"""fill.py URL FIRST LAST CLIENTS SECONDS GRANTS_FILE

Asks TARN at URL for the token ids L<FIRST>..L<LAST> from CLIENTS clients at
once, one connection per request, and stops asking after SECONDS. Appends
each grant text to GRANTS_FILE and prints how many were granted and how long
it took."""
import http.client
import sys
import threading
import time
import urllib.parse

url, first, last, clients, seconds, grants_file = sys.argv[1:7]
first, last, clients, seconds = int(first), int(last), int(clients), float(seconds)
parsed = urllib.parse.urlparse(url)
deadline = time.monotonic() + seconds
lock = threading.Lock()
next_id = [first]
grants = []


def ask(token):
    body = "token=L%d&login=bench&computer=ws&version=1" % token
    connection = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=60)
    try:
        connection.request("POST", "/tarn/2", body,
                           {"Content-Type": "application/x-www-form-urlencoded",
                            "Connection": "close"})
        reply = connection.getresponse().read().decode(errors="replace").strip()
    except (OSError, http.client.HTTPException):
        return None
    finally:
        connection.close()
    return reply if len(reply) >= 20 and reply.replace("-", "").replace("_", "").isalnum() else None


def client():
    while time.monotonic() < deadline:
        with lock:
            token = next_id[0]
            if token > last:
                return
            next_id[0] += 1
        grant = None
        while grant is None and time.monotonic() < deadline:
            grant = ask(token)
        if grant is not None:
            with lock:
                grants.append(grant)


start = time.monotonic()
threads = [threading.Thread(target=client) for _ in range(clients)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
elapsed = time.monotonic() - start
with open(grants_file, "a") as out:
    out.write("".join(grant + "\n" for grant in grants))
print("%d %.1f" % (len(grants), elapsed))
