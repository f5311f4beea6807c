#!/usr/bin/python3
"""Mixed-load soak driver for bench/mixed_soak.sh.

Against a running broker on 127.0.0.1:PORT, for SECONDS:
  8 clients inject 2560x1440 screenshots (the PNGs of --images),
  4 clients inject small PNGs (not resized),
  2 clients paste a 1920x1080 PNG (fitted to 1400),
  2 clients inject screenshots into one channel that a further client clears every 5 s,
  2 clients list a channel that is being written,
  200 "/ws/_all" viewers, of which 20 read their welcome and then nothing more.
Every loop ends at the deadline; a client whose connection fails reconnects after a pause
(the broker may be restarting after a crash). Then every answered shot outside the cleared
channel must be listed, and every listed one must decode.

Writes one JSON object of figures to --result.
"""
import argparse
import base64
import http.client
import json
import multiprocessing as mp
import os
import socket
import struct
import threading
import time
import urllib.parse
import zlib

PER_CHANNEL = 150  # shots a client writes to one channel: below the default cap of 200
CLEARED = "soak-cleared"


# ---- images -----------------------------------------------------------------------------

def png_bytes(w, h, channels, pixel_row):
    """A PNG of w x h with 8-bit samples; pixel_row(y) gives the row's bytes."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    color = {3: 2, 4: 6}[channels]
    raw = b"".join(b"\0" + pixel_row(y) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, color, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def patterned_png(w, h, channels, seed):
    """Bands and gradients that a resample cannot pass through unchanged."""
    base = bytes((x * 7 + seed) & 0xFF for x in range(w * channels))
    return png_bytes(w, h, channels, lambda y: base[(y * 5) % 97:] + base[:(y * 5) % 97])


def data_url(png):
    return "data:image/png;base64," + base64.b64encode(png).decode()


def png_decodes(data):
    """True when `data` is a whole PNG: signature, chunk CRCs, IHDR, and IDAT inflating to
    exactly the rows the header promises (non-interlaced, as the broker writes them)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    pos, idat, header = 8, [], None
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            return False
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return False
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None or not idat:
        return False
    w, h, depth, color, _, _, interlace = header
    if interlace != 0:
        return False
    samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(color)
    if samples is None:
        return False
    row = 1 + (w * samples * depth + 7) // 8
    try:
        return len(zlib.decompress(b"".join(idat))) == row * h
    except zlib.error:
        return False


# ---- HTTP clients -----------------------------------------------------------------------

class Client:
    """One keep-alive connection; reconnects after a failure."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def request(self, method, path, body=None):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        try:
            self.conn.request(method, path, body=body, headers=headers)
            res = self.conn.getresponse()
            data = res.read()
            if res.getheader("Connection", "").lower() == "close":
                self.close()
            return res.status, data
        except (OSError, http.client.HTTPException):
            self.close()
            return None, b""

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.answered = []      # (channel, file name) of every shot answered 200
        self.counts = {}        # what -> count

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def shot(self, channel, name):
        with self.lock:
            self.answered.append((channel, name))


def until(deadline):
    return time.monotonic() < deadline


def shooter(port, deadline, tally, kind, index, route, key, images, channel_of):
    """Stores shots one after another until the deadline."""
    client = Client(port)
    n = 0
    while until(deadline):
        channel = channel_of(n)
        body = json.dumps({"channel": channel, "description": f"{kind} {index} {n}",
                           key: images[n % len(images)]})
        status, data = client.request("POST", route, body.encode())
        if status == 200:
            tally.count(kind)
            tally.shot(channel, json.loads(data)["name"])
            n += 1
        else:
            tally.count(f"{kind} failed")
            if status is None:
                time.sleep(0.2)
    client.close()


def clearer(port, deadline, tally):
    client = Client(port)
    while until(deadline):
        time.sleep(min(5.0, max(0.0, deadline - time.monotonic())))
        status, _ = client.request("DELETE", f"/api/clear-log?channel={CLEARED}")
        tally.count("clears" if status == 200 else "clears failed")
    client.close()


def lister(port, deadline, tally, channel):
    client = Client(port)
    while until(deadline):
        status, _ = client.request("GET", f"/api/shots?channel={urllib.parse.quote(channel)}")
        tally.count("lists" if status == 200 else "lists failed")
        time.sleep(0.01)
    client.close()


# ---- viewers (a process of their own) ---------------------------------------------------

def stalled_viewer(port):
    """A viewer that reads the handshake answer and then nothing: a small receive buffer
    that fills, so the broker's sends to it stop."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws/_all HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    got = b""
    while b"\r\n\r\n" not in got:
        more = s.recv(1)
        if not more:
            raise OSError("closed during the handshake")
        got += more
    return s


def viewers_process(port, seconds, reading, stalled, conn):
    import asyncio
    import websockets

    received = [0]
    reconnects = [0]

    async def reader(deadline):
        while time.monotonic() < deadline:
            try:
                async with websockets.connect(f"ws://127.0.0.1:{port}/ws/_all", ping_interval=None,
                                              compression=None, max_size=None, open_timeout=30,
                                              close_timeout=1) as ws:
                    while True:
                        left = deadline - time.monotonic()
                        if left <= 0:
                            return
                        try:
                            await asyncio.wait_for(ws.recv(), left)
                        except asyncio.TimeoutError:
                            return
                        received[0] += 1
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                reconnects[0] += 1
                await asyncio.sleep(0.5)

    async def staller(deadline):
        loop = asyncio.get_running_loop()
        while time.monotonic() < deadline:
            try:
                s = await loop.run_in_executor(None, stalled_viewer, port)
            except OSError:
                reconnects[0] += 1
                await asyncio.sleep(0.5)
                continue
            # Held unread; a broker restart closes it, and the check below reconnects.
            while time.monotonic() < deadline:
                await asyncio.sleep(1)
                try:
                    if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                        break
                except BlockingIOError:
                    pass
                except OSError:
                    break
            s.close()

    async def main():
        deadline = time.monotonic() + seconds
        await asyncio.gather(*[reader(deadline) for _ in range(reading)],
                             *[staller(deadline) for _ in range(stalled)])

    asyncio.run(main())
    conn.send({"viewer messages": received[0], "viewer reconnects": reconnects[0]})


# ---- the check at the end ---------------------------------------------------------------

def check_channel(args):
    port, channel, names = args
    client = Client(port)
    status, data = client.request("GET", f"/api/shots?channel={urllib.parse.quote(channel)}")
    if status != 200:
        return len(names), 0, [f"{channel}: listing answered {status}"]
    listed = {e["filename"] for e in json.loads(data)}
    missing = [n for n in names if n not in listed]
    bad = 0
    for name in sorted(listed):
        status, png = client.request("GET", f"/shots/{urllib.parse.quote(channel)}/{urllib.parse.quote(name)}")
        if status != 200 or not png_decodes(png):
            bad += 1
    client.close()
    return len(missing), bad, [f"{channel}/{n}: answered, not listed" for n in missing[:3]]


def check_all(port, answered):
    by_channel = {}
    for channel, name in answered:
        if channel != CLEARED:
            by_channel.setdefault(channel, []).append(name)
    # What the cleared channel still lists must decode too.
    by_channel.setdefault(CLEARED, [])
    with mp.Pool(4) as pool:
        results = pool.map(check_channel, [(port, c, n) for c, n in by_channel.items()])
    missing = sum(r[0] for r in results)
    bad = sum(r[1] for r in results)
    notes = [note for r in results for note in r[2]][:10]
    return missing, bad, notes, sum(len(n) for n in by_channel.values())


# ---- main -------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--images", required=True, help="folder with the 2560x1440 PNGs")
    ap.add_argument("--result", required=True)
    ap.add_argument("--viewers", type=int, default=200)
    ap.add_argument("--stalled", type=int, default=20)
    args = ap.parse_args()

    shots = [data_url(open(os.path.join(args.images, f), "rb").read())
             for f in sorted(os.listdir(args.images)) if "2560x1440" in f and f.endswith(".png")]
    if not shots:
        raise SystemExit(f"no 2560x1440 PNGs in {args.images}")
    small = [data_url(patterned_png(w, h, c, w)) for w, h, c in ((120, 80, 4), (640, 400, 3), (400, 900, 4))]
    pastes = [data_url(patterned_png(1920, 1080, 3, 11)), data_url(patterned_png(1700, 1000, 4, 29))]

    tally = Tally()
    parent, child = mp.Pipe()
    viewers = mp.Process(target=viewers_process,
                         args=(args.port, args.seconds, args.viewers - args.stalled, args.stalled, child))
    viewers.start()
    start = time.monotonic()
    deadline = start + args.seconds

    def rotating(prefix):
        return lambda n: f"{prefix}-{n // PER_CHANNEL}"

    threads = []

    def spawn(target, *a):
        threads.append(threading.Thread(target=target, args=a, daemon=True))

    for i in range(8):
        spawn(shooter, args.port, deadline, tally, "screenshots", i, "/api/shots", "image", shots,
              rotating(f"soak-big{i}"))
    for i in range(4):
        spawn(shooter, args.port, deadline, tally, "small", i, "/api/shots", "image", small,
              rotating(f"soak-small{i}"))
    for i in range(2):
        spawn(shooter, args.port, deadline, tally, "pastes", i, "/api/paste", "dataUrl", pastes,
              rotating(f"soak-paste{i}"))
    for i in range(2):
        spawn(shooter, args.port, deadline, tally, "cleared-channel", i, "/api/shots", "image", shots,
              lambda n: CLEARED)
    spawn(clearer, args.port, deadline, tally)
    spawn(lister, args.port, deadline, tally, "soak-big0-0")
    spawn(lister, args.port, deadline, tally, CLEARED)
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=max(0.0, deadline - time.monotonic()) + 90)
    elapsed = time.monotonic() - start
    figures = dict(tally.counts)
    figures["viewers"] = args.viewers
    figures["stalled viewers"] = args.stalled
    if parent.poll(60):
        figures.update(parent.recv())
    viewers.join(timeout=10)
    if viewers.is_alive():
        viewers.terminate()

    stored = sum(figures.get(k, 0) for k in ("screenshots", "small", "pastes", "cleared-channel"))
    figures["answered shots"] = stored
    figures["seconds"] = round(elapsed, 1)
    figures["answered shots per second"] = round(stored / elapsed, 2)
    missing, bad, notes, checked = check_all(args.port, tally.answered)
    figures["checked shots"] = checked
    figures["answered but not listed"] = missing
    figures["listed but not decodable"] = bad
    figures["notes"] = notes
    with open(args.result, "w") as f:
        json.dump(figures, f)


if __name__ == "__main__":
    main()
