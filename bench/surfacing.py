#!/usr/bin/python3
"""Inject answer time with and without surfacing jobs, side by side.

Alternates POST /api/shots between two brokers: QUIET (no job can start) and BUSY (every
inject goes to a channel nobody watches, so each one forces a webview open through the
stand-in tools, which take seconds to answer). Prints the median answer time of each and
their ratio.
Usage: surfacing.py QUIET_PORT BUSY_PORT ROUNDS IMAGE...
"""
import base64
import http.client
import json
import statistics
import sys
import time


def inject(port, channel, data_url):
    body = json.dumps({"channel": channel, "image": data_url, "description": "bench shot"})
    conn = http.client.HTTPConnection("127.0.0.1", port)
    start = time.perf_counter()
    conn.request("POST", "/api/shots", body, {"Content-Type": "application/json"})
    reply = conn.getresponse()
    answer = json.loads(reply.read())
    elapsed = time.perf_counter() - start
    conn.close()
    return elapsed, answer


def main():
    quiet, busy, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    urls = []
    for path in sys.argv[4:]:
        with open(path, "rb") as f:
            urls.append("data:image/png;base64," + base64.b64encode(f.read()).decode())
    times = {quiet: [], busy: []}
    forced = 0
    for i in range(rounds):
        url = urls[i % len(urls)]
        # Alternate which broker goes first, so that neither always follows the other.
        order = (quiet, busy) if i % 2 == 0 else (busy, quiet)
        for port in order:
            elapsed, answer = inject(port, f"bench-{i}", url)
            times[port].append(elapsed)
            if port == busy:
                actions = answer["surfacing"]["actions"]
                forced += 1 if actions and actions[0]["action"] == "force_open" else 0
    q, b = statistics.median(times[quiet]) * 1000, statistics.median(times[busy]) * 1000
    print(json.dumps({"quiet_ms": q, "busy_ms": b, "ratio": b / q, "rounds": rounds, "forced": forced}))


main()
