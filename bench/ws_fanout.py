#!/usr/bin/python3
"""WebSocket fan-out benchmark driver.

Opens N "/ws/_all" viewers (spread over a few processes), then makes shots one after
another and measures, per shot, the time from the shot's answer to its receipt by the
last viewer and, over HTTP, from the moment its request is sent (inject to last frame).
Every viewer keeps up, so each must receive every shot, in id order.

  ws_fanout.py host --host-bin BIN --data-dir DIR --viewers N --shots S
      shots are added through the store by the in-process host (bench/ws_fanout_host)
  ws_fanout.py http --port P --viewers N --shots S [--emit FILE]
      shots are POSTed to /api/shots of a running broker (or of the floor server,
      bench/net_floor); --emit appends "INJECT_P50 INJECT_P99 ANSWER_P50" in ms

Times are CLOCK_MONOTONIC in every process. A shot that reaches the viewers before its
answer arrives counts as 0 ms.
"""
import argparse
import asyncio
import base64
import http.client
import json
import multiprocessing as mp
import multiprocessing.connection as mpc
import os
import re
import subprocess
import sys
import time
import zlib
import struct


def tiny_png():
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(b"\0\0\0\0\0")) + chunk(b"IEND", b""))


ENTRY_ID = re.compile(r'"entry":\{.*?"id":(\d+)')


# ---- viewer processes -------------------------------------------------------------------

def viewer_process(port, count, conn):
    asyncio.run(run_viewers(port, count, conn))


async def run_viewers(port, count, conn):
    import websockets

    uri = f"ws://127.0.0.1:{port}/ws/_all"
    pending = {}          # id -> [viewers that have it, latest receipt]
    received = [[] for _ in range(count)]
    sockets = []
    ready = asyncio.Event()
    connected = 0
    gate = asyncio.Semaphore(64)
    stop = asyncio.get_running_loop().create_future()

    async def viewer(index):
        nonlocal connected
        async with gate:
            ws = await websockets.connect(uri, ping_interval=None, compression=None,
                                          max_size=None, open_timeout=60, close_timeout=1)
            await ws.recv()  # welcome
        sockets.append(ws)
        connected += 1
        if connected == count:
            ready.set()
        mine = received[index]
        try:
            async for text in ws:
                now = time.monotonic_ns()
                # Only the id matters here; a full parse would make the clients the bottleneck.
                found = ENTRY_ID.search(text)
                if not found:
                    continue
                shot = int(found.group(1))
                mine.append(shot)
                seen = pending.setdefault(shot, [0, 0])
                seen[0] += 1
                seen[1] = max(seen[1], now)
                if seen[0] == count:
                    conn.send(("got", shot, seen[1]))
                    del pending[shot]
        except websockets.ConnectionClosed:
            pass

    tasks = [asyncio.create_task(viewer(i)) for i in range(count)]
    await ready.wait()
    conn.send(("ready",))

    loop = asyncio.get_running_loop()
    loop.add_reader(conn.fileno(), lambda: stop.done() or stop.set_result(conn.recv()))
    _, expected = await stop
    loop.remove_reader(conn.fileno())
    await asyncio.sleep(0.2)
    for ws in sockets:
        await ws.close()
    await asyncio.gather(*tasks, return_exceptions=True)

    want = set(expected)
    lost = sum(len(want - set(ids)) for ids in received)
    disorder = sum(sum(1 for a, b in zip(ids, ids[1:]) if b <= a) for ids in received)
    conn.send(("done", lost, disorder))


# ---- shot makers ------------------------------------------------------------------------

class HostShots:
    def __init__(self, host_bin, data_dir):
        self.proc = subprocess.Popen([host_bin, data_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.port = int(self.proc.stdout.readline().split()[1])

    def make(self, n):
        self.proc.stdin.write("add\n")
        self.proc.stdin.flush()
        _, shot, ns = self.proc.stdout.readline().split()
        return int(shot), int(ns), None

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class HttpShots:
    def __init__(self, port):
        self.port = port
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.image = "data:image/png;base64," + base64.b64encode(tiny_png()).decode()

    def make(self, n):
        body = json.dumps({"channel": "bench", "image": self.image,
                           "description": f"bench shot {n}", "source": "bench",
                           "filename": f"b{n}.png"})
        sent = time.monotonic_ns()
        self.conn.request("POST", "/api/shots", body, {"Content-Type": "application/json"})
        res = self.conn.getresponse()
        text = res.read()
        now = time.monotonic_ns()
        if res.status != 200:
            raise SystemExit(f"POST /api/shots answered {res.status}: {text[:200]!r}")
        return json.loads(text)["id"], now, sent

    def close(self):
        self.conn.close()


# ---- driver -----------------------------------------------------------------------------

def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, round(p / 100 * len(sorted_values) + 0.5) - 1))
    return sorted_values[k]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["host", "http"])
    ap.add_argument("--host-bin")
    ap.add_argument("--data-dir")
    ap.add_argument("--port", type=int)
    ap.add_argument("--viewers", type=int, default=100)
    ap.add_argument("--shots", type=int, default=200)
    ap.add_argument("--procs", type=int, default=0, help="viewer processes (0: one per 125)")
    ap.add_argument("--gap-ms", type=float, default=10)
    ap.add_argument("--emit", help="file to append the p50s and p99 to (http mode)")
    args = ap.parse_args()

    maker = HostShots(args.host_bin, args.data_dir) if args.mode == "host" else HttpShots(args.port)
    procs = args.procs or max(1, min(8, (args.viewers + 124) // 125))
    shares = [args.viewers // procs + (1 if i < args.viewers % procs else 0) for i in range(procs)]
    conns, children = [], []
    for share in shares:
        parent, child = mp.Pipe()
        p = mp.Process(target=viewer_process, args=(maker.port, share, child), daemon=True)
        p.start()
        conns.append(parent)
        children.append(p)
    for c in conns:
        if not c.poll(120):
            raise SystemExit("viewers did not connect")
        c.recv()

    latencies, injects, early, incomplete, ids = [], [], 0, 0, []
    for n in range(1, args.shots + 1):
        shot, answered, sent = maker.make(n)
        ids.append(shot)
        last, waiting = 0, set(conns)
        deadline = time.monotonic() + 10
        while waiting and time.monotonic() < deadline:
            for c in mpc.wait(list(waiting), timeout=deadline - time.monotonic()):
                kind, got, ns = c.recv()
                if got == shot:
                    last = max(last, ns)
                    waiting.discard(c)
        if waiting:
            incomplete += 1
            continue
        ms = (last - answered) / 1e6
        if ms < 0:
            early += 1
        latencies.append(max(0.0, ms))
        if sent is not None:
            injects.append((last - sent) / 1e6)
        time.sleep(args.gap_ms / 1000)

    lost = disorder = 0
    for c in conns:
        c.send(("stop", ids))
    for c in conns:
        while True:
            message = c.recv()
            if message[0] == "done":
                lost += message[1]
                disorder += message[2]
                break
    for p in children:
        p.join(timeout=30)
    maker.close()

    latencies.sort()
    injects.sort()
    label = "store" if args.mode == "host" else "broker"
    print(f"{label} viewers={args.viewers} shots={args.shots}: answer -> last viewer "
          f"p50 {percentile(latencies, 50):.2f} ms, p99 {percentile(latencies, 99):.2f} ms, "
          f"max {latencies[-1] if latencies else float('nan'):.2f} ms; "
          f"lost {lost}, out of order {disorder}, incomplete {incomplete}, "
          f"before the answer {early}")
    if injects:
        print(f"{label} viewers={args.viewers}: inject -> last viewer "
              f"p50 {percentile(injects, 50):.2f} ms, p99 {percentile(injects, 99):.2f} ms")
    if args.emit and injects:
        with open(args.emit, "a") as out:
            out.write(f"{percentile(injects, 50):.3f} {percentile(injects, 99):.3f} "
                      f"{percentile(latencies, 50):.3f}\n")
    return 0 if lost == 0 and disorder == 0 and incomplete == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
