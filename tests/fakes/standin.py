"""Shared machinery of our stand-ins for the desktop tools (kevo-desktop, kevo-cli,
kevo-vscode) and for the broker's own executable (kevo-vistrel). Never installed; tests put
tests/fakes (or a directory of links to some of these scripts) first on PATH.

Every run:
  1. appends one JSON line {"tool": NAME, "args": [...]} to $FAKE_TOOLS_LOG (when set);
  2. waits $FAKE_<P>_DELAY seconds (when set);
  3. hangs for good when its key is listed in $FAKE_<P>_HANG (comma separated, "*" = all);
  4. fails (exit 1, printing $FAKE_<P>_<KEY>_FAIL_OUT and _FAIL_ERR, by default
     {"error":"stand-in told to fail"}) while $FAKE_<P>_<KEY>_FAILS runs of that key have
     not failed yet (counted in the state directory);
  5. answers $FAKE_<P>_<KEY>_OUT / _ERR / _EXIT when any of them is set;
  6. otherwise does what the real tool would, on the state kept in $FAKE_TOOLS_STATE
     (a directory; one JSON file per tool), so that a live mode can open real pages on
     top of the same state.
<P> is KD (kevo-desktop), KC (kevo-cli), KV (kevo-vscode) or KS (kevo-vistrel); <KEY> is the
verb in upper case with "-" as "_" (BROWSER_LIST_TABS, VERSION, WORKSPACE_REMOVE_TAB, OPEN).

Live mode ($FAKE_LIVE_DESKTOP names the Unix socket of tests/browser/lib/live-desktop.mjs,
a long-lived process holding one headless Chromium): the tabs and panels in the state are
real pages. Every run first drops from its state what the desktop no longer shows (a page
the user closed), then applies its verb, then hands the desktop the whole set of pages its
tool should show, still under the state lock, so the pages follow the state in run order.
One JSON line goes each way per connection:
  {"op": "ping"}                                  -> {"ok": true}
  {"op": "list", "tool": T}                       -> {"ok": true, "pages": {KEY: {"url": ...}}}
  {"op": "sync", "tool": T, "pages": {KEY: {"url", "width", "height"}}, "reload": [KEY]}
KEY is T, a colon and the tab's id (kevo-desktop, T "kd") or name (kevo-cli, T "kc").
Without the desktop the tools answer as when their app is not connected.
"""

import contextlib
import fcntl
import json
import os
import socket
import sys
import time


def key_of(words):
    return "_".join(w.strip("-").upper().replace("-", "_") for w in words)


def log_call(tool, args):
    path = os.environ.get("FAKE_TOOLS_LOG")
    if not path:
        return
    line = json.dumps({"tool": tool, "args": args}) + "\n"
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


def state_dir():
    path = os.environ.get("FAKE_TOOLS_STATE")
    if not path:
        return None
    os.makedirs(path, exist_ok=True)
    return path


@contextlib.contextmanager
def locked_state(name, seed):
    """The tool's state as a dict, written back when the block ends; one run at a time."""
    directory = state_dir()
    if directory is None:
        state = seed()
        yield state
        return
    path = os.path.join(directory, name + ".json")
    with open(os.path.join(directory, name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path) as f:
                state = json.load(f)
        except (OSError, ValueError):
            state = seed()
        yield state
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(state, f, indent=1)
        os.replace(tmp, path)


def answer(out="", err="", status=0):
    if out:
        sys.stdout.write(out if out.endswith("\n") else out + "\n")
    if err:
        sys.stderr.write(err if err.endswith("\n") else err + "\n")
    sys.stdout.flush()
    sys.stderr.flush()
    sys.exit(status)


def run_scenario(prefix, key):
    """Steps 2 to 5 of the module's description; returns when the state decides."""
    env = os.environ
    delay = env.get(f"FAKE_{prefix}_DELAY")
    if delay:
        time.sleep(float(delay))
    hang = [k.strip() for k in env.get(f"FAKE_{prefix}_HANG", "").split(",") if k.strip()]
    if key in hang or "*" in hang:
        while True:
            time.sleep(3600)
    fails = env.get(f"FAKE_{prefix}_{key}_FAILS")
    if fails:
        with locked_state(f"fails-{prefix}-{key}", lambda: {"failed": 0}) as counter:
            failing = counter["failed"] < int(fails)
            if failing:
                counter["failed"] += 1
        if failing:
            answer(env.get(f"FAKE_{prefix}_{key}_FAIL_OUT", '{"error":"stand-in told to fail"}'),
                   env.get(f"FAKE_{prefix}_{key}_FAIL_ERR", "stand-in: failing as told"), 1)
    out = env.get(f"FAKE_{prefix}_{key}_OUT")
    err = env.get(f"FAKE_{prefix}_{key}_ERR")
    status = env.get(f"FAKE_{prefix}_{key}_EXIT")
    if out is not None or err is not None or status is not None:
        answer(out or "", err or "", int(status or 0))


def json_argument(text):
    try:
        value = json.loads(text)
    except ValueError:
        answer('{"error":"argument is not JSON"}', "", 2)
    if not isinstance(value, dict):
        answer('{"error":"argument is not a JSON object"}', "", 2)
    return value


def options(args):
    """--name value pairs after the command words, as a dict (a flag without value: True)."""
    opts = {}
    i = 0
    while i < len(args):
        word = args[i]
        if word.startswith("-"):
            if i + 1 < len(args) and not args[i + 1].startswith("--"):
                opts[word.lstrip("-")] = args[i + 1]
                i += 2
                continue
            opts[word.lstrip("-")] = True
        i += 1
    return opts


class DesktopDown(Exception):
    """The live desktop does not answer."""


def live_mode():
    return bool(os.environ.get("FAKE_LIVE_DESKTOP"))


def live_call(request):
    """One request to the live desktop and its answer; DesktopDown when it does not answer."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(60)
            conn.connect(os.environ["FAKE_LIVE_DESKTOP"])
            conn.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
        reply = json.loads(data)
    except (OSError, ValueError, KeyError) as err:
        raise DesktopDown(str(err)) from err
    if not reply.get("ok"):
        raise DesktopDown(reply.get("error", "refused"))
    return reply


def live_up():
    try:
        live_call({"op": "ping"})
        return True
    except DesktopDown:
        return False


def live_open_ids(tool):
    """The ids (or names) of the pages of `tool` the live desktop shows."""
    prefix = tool + ":"
    pages = live_call({"op": "list", "tool": tool})["pages"]
    return {key[len(prefix):] for key in pages if key.startswith(prefix)}


def live_sync(tool, pages, reload=()):
    """Makes the desktop show exactly `pages` ({id: {"url", "width", "height"}}) for `tool`."""
    live_call({"op": "sync", "tool": tool, "reload": [f"{tool}:{i}" for i in reload],
               "pages": {f"{tool}:{i}": spec for i, spec in pages.items()}})
