"""Shared machinery of our stand-ins for the desktop tools (kevo-desktop, kevo-cli,
kevo-vscode). Never installed; tests put tests/fakes (or a directory of links to some of
these scripts) first on PATH.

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
<P> is KD (kevo-desktop), KC (kevo-cli) or KV (kevo-vscode); <KEY> is the verb in upper
case with "-" as "_" (BROWSER_LIST_TABS, VERSION, WORKSPACE_REMOVE_TAB, REVEAL).
"""

import contextlib
import fcntl
import json
import os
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
