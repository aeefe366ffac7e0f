#!/usr/bin/env python3
"""The demo's node side: starts the shipped image under QEMU, sends it one real
request with sigcomp-host, and prints the reply for a person."""

import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))
from sigcomp_wire import BAUD, COEFFICIENTS, INTAKE_DELAY  # noqa: E402

IMAGE = REPO / "build" / "qemu-an386" / "sigcomp.elf"
HOST = Path(os.environ.get("SIGCOMP_HOST", REPO / "build" / "sim" / "host" / "sigcomp-host"))
SIGNAL = REPO / "data" / "ecg-208-1.txt"
LEVELS = [("d1", "level 1 details", 0, 512), ("d2", "level 2 details", 512, 256),
          ("d3", "level 3 details", 768, 128), ("d4", "level 4 details", 896, 64),
          ("a4", "level 4 approximation", 960, 64)]


def wait_for(path, pattern, proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        m = re.search(pattern, path.read_text(errors="replace"))
        if m:
            return m
        if proc.poll() is not None:
            sys.exit(f"QEMU stopped: {path.read_text()}")
        time.sleep(0.02)
    sys.exit(f"timed out waiting for {pattern!r}")


def runs_by_level(runs):
    """Splits the runs at the level boundaries: {level: [(value, length), ...]}."""
    out = {key: [] for key, _, _, _ in LEVELS}
    index = 0
    for run in runs:
        left = run["length"]
        while left > 0:
            key, _, first, count = next(level for level in LEVELS if level[2] <= index < level[2] + level[3])
            take = min(left, first + count - index)
            out[key].append((run["value"], take))
            index += take
            left -= take
    return out


def show(result, node_lines, compare_note):
    print(f"\nSignal: {SIGNAL.relative_to(REPO)} ({result['samples']} samples of an ECG, millivolts)")
    print(f"Wire:   {result['request_bytes']:,} bytes to the node, {result['reply_bytes']:,} bytes back "
          f"(request/reply {result['ratio']:.2f})")
    zeros = sum(level["zeros"] for level in result["levels"].values())
    print(f"Reply:  {result['values']} values = {len(result['runs'])} runs (value x length) "
          f"for {COEFFICIENTS} coefficients, {zeros} of them zero")
    print(f"Node:   the display showed {' -> '.join(node_lines)}")
    if compare_note:
        print(f"Check:  {compare_note}")
    print("\nThe coefficients as runs, level by level (value×length; ×1 omitted):")
    split = runs_by_level(result["runs"])
    for key, title, _, count in LEVELS:
        runs = split[key]
        text = "  ".join(f"[{n}×0]" if v == 0 and n > 1 else f"{v:g}" + (f"×{n}" if n > 1 else "")
                         for v, n in runs)
        print(f"\n  {title}: {count} coefficients, {result['levels'][key]['zeros']} zero, {len(runs)} runs")
        print(textwrap.indent(textwrap.fill(text, 96), "    "))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        display, log = Path(tmp) / "display.txt", Path(tmp) / "qemu.log"
        display.write_text("")
        command = ["qemu-system-arm", "-M", "mps2-an386", "-nographic", "-kernel", str(IMAGE),
                   "-serial", "pty", "-serial", f"file:{display}"]
        print("Starting the emulated node:", " ".join(command))
        with open(log, "w") as out:
            qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            port = wait_for(log, r"char device redirected to (/dev/pts/\d+) \(label serial0\)", qemu, 10).group(1)
            wait_for(display, r"LCD TEXT WAITING", qemu, 10)
            print(f"Host link on {port}; the node shows WAITING. Sending the request at {BAUD} baud...")
            # The node starts reading a moment after WAITING: hold all but the first ring-full
            # until then, with a margin.
            send = subprocess.run([str(HOST), "send", str(SIGNAL), "--port", port,
                                   "--first-hold", f"{INTAKE_DELAY + 0.1:.1f}",
                                   "--compare", "--json"], capture_output=True, text=True, timeout=180)
            if send.returncode != 0:
                sys.exit(f"sigcomp-host send failed ({send.returncode}):\n{send.stderr}")
            wait_for(display, r"LCD TEXT END", qemu, 10)
        finally:
            qemu.kill()
            qemu.wait()
        node_lines = [line.removeprefix("LCD TEXT ") for line in display.read_text().splitlines()
                      if line.startswith("LCD TEXT")]
    result = json.loads(send.stdout)
    result = result[0] if isinstance(result, list) else result
    note = next((line.split(": ", 1)[-1] for line in send.stderr.splitlines() if "model" in line), "")
    show(result, node_lines, note)


if __name__ == "__main__":
    main()
