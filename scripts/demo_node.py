#!/usr/bin/env python3
"""The demo's node side: starts the shipped image under QEMU, evaluates the shipped
ECG block through it with sigcomp-host (the real exchange, the reply rebuilt into a
signal), and prints what it cost and how close the signal came back, for a person."""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))
from sigcomp_wire import BAUD, COEFFICIENTS, INTAKE_DELAY  # noqa: E402

IMAGE = REPO / "build" / "qemu-an386" / "sigcomp.elf"
HOST = Path(os.environ.get("SIGCOMP_HOST", REPO / "build" / "sim" / "host" / "sigcomp-host"))
SIGNAL = REPO / "data" / "ecg-208-1.txt"
PLOT = REPO / "build" / "demo" / "ecg-208-1.png"
LOST_RECORD = REPO / "build" / "demo" / "lost-record.txt"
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


class Display:
    """The node's display lines as they come, each with when it was seen (s after start):
    the record kept when the node shows LOST."""

    def __init__(self, path):
        self.path, self.lines, self.started = path, [], time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        consumed = 0
        while not self._stop.wait(0.005):
            data = self.path.read_bytes()
            end = data.rfind(b"\n") + 1
            if end > consumed:
                now = time.monotonic() - self.started
                self.lines += [(now, line.decode(errors="replace"))
                               for line in data[consumed:end].split(b"\n")[:-1]]
                consumed = end

    def stop(self):
        self._stop.set()
        self._thread.join()


def keep_record(display, command, run):
    """A LOST on the first request is answered by a resend, yet should not happen: keep
    what was seen for whoever looks into it."""
    LOST_RECORD.parent.mkdir(parents=True, exist_ok=True)
    LOST_RECORD.write_text(
        "command: " + " ".join(command) + "\n"
        + "".join(f"{t:8.3f} s  {line}\n" for t, line in display.lines)
        + "sigcomp-host's messages:\n" + run.stderr)
    return LOST_RECORD


def show(result, node_lines, plot):
    block = result["blocks"][0]
    costs, coding, total = block["costs"], block["coding"], block["total_aligned"]
    print(f"\nSignal: {SIGNAL.relative_to(REPO)} ({result['samples']} samples of an ECG, millivolts)")
    print(f"Node:   the display showed {' -> '.join(node_lines)}; its reply was verified against the model")
    print(f"Wire:   {costs['request_bytes']:,} bytes to the node, {costs['reply_bytes']:,} bytes back "
          f"(request/reply {costs['ratio']:.2f})")
    print(f"Reply:  {costs['values_sent']} values = {costs['values_sent'] // 2} runs (value x length) "
          f"for {COEFFICIENTS} coefficients; zeros per level "
          + ", ".join(f"{key} {costs['zeros'][key]}/{count}" for key, _, _, count in LEVELS))
    print(f"Span:   the reply determines {result['recoverable_span']['text']}; "
          f"unrecovered here: {result['unrecovered']['text']}")
    print(f"Error:  rebuilt against the node's filtered block: PRDN {coding['span']['prdn']:.2f} % "
          f"(SNR {coding['span']['snr_db']:.1f} dB) on the recoverable span, "
          f"PRDN {coding['whole']['prdn']:.2f} % on the whole block")
    print(f"        against the input {result['filter_delay']} samples earlier (the node's filters' delay; "
          f"their effect included): PRDN {total['span']['prdn']:.2f} % on the span")
    print(f"Plot:   {plot}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        display, log = Path(tmp) / "display.txt", Path(tmp) / "qemu.log"
        display.write_text("")
        command = ["qemu-system-arm", "-M", "mps2-an386", "-nographic", "-kernel", str(IMAGE),
                   "-serial", "pty", "-serial", f"file:{display}"]
        print("Starting the emulated node:", " ".join(command))
        with open(log, "w") as out:
            qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        shown = Display(display)
        try:
            port = wait_for(log, r"char device redirected to (/dev/pts/\d+) \(label serial0\)", qemu, 10).group(1)
            wait_for(display, r"LCD TEXT WAITING", qemu, 10)
            print(f"Host link on {port}; the node shows WAITING. Evaluating the ECG block through it at {BAUD} baud...")
            # The node starts reading a moment after WAITING: hold all but the first ring-full
            # until then, with a margin.
            plot = PLOT
            plot.parent.mkdir(parents=True, exist_ok=True)
            evaluate = [str(HOST), "evaluate", str(SIGNAL), "--port", port,
                        "--first-hold", f"{INTAKE_DELAY + 0.1:.1f}", "--json"]
            run = subprocess.run(evaluate + ["--plot", str(plot)], capture_output=True, text=True,
                                 timeout=180)
            if run.returncode != 0:
                sys.exit(f"sigcomp-host evaluate failed ({run.returncode}):\n{run.stderr}")
            wait_for(display, r"LCD TEXT END", qemu, 10)
        finally:
            qemu.kill()
            qemu.wait()
            shown.stop()
        node_lines = [line.removeprefix("LCD TEXT ") for _, line in shown.lines
                      if line.startswith("LCD TEXT")]
    show(json.loads(run.stdout), node_lines, plot)
    if "LOST" in node_lines:
        print(f"Note:   the node dropped a request (LOST) and the tool sent it again; what the "
              f"display showed and when, and the tool's messages: {keep_record(shown, evaluate, run)}")


if __name__ == "__main__":
    main()
