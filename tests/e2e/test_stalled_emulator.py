"""QEMU starved by a loaded machine (here stopped outright) runs its timers late, all at
once: the node's pauses must still keep to the emulator's clock, which follows the
host's, since a host times its holds by the host's clock."""

import json
import subprocess

from qemu_node import HOST_TOOL, REPO, SHIPPED
from sigcomp_wire import INTAKE_DELAY

ECG = REPO / "data" / "ecg-208-1.txt"


def test_a_send_held_as_the_demo_holds_it_is_answered_after_a_stall(start_node, tmp_path):
    node = start_node(SHIPPED, drain=False)
    node.wait_display("LCD TEXT WAITING")
    # The demo's pattern: the tool starts as WAITING shows, sends its first ring-half at
    # once and the rest a little after the node's pause before intake.
    env = {"XDG_RUNTIME_DIR": str(tmp_path / "run"), "PATH": "/usr/bin:/bin"}
    send = subprocess.Popen(
        [str(HOST_TOOL), "send", str(ECG), "--port", node.pty, "--first-hold",
         f"{INTAKE_DELAY + 0.1:.1f}", "--json", "--retries", "0"],
        env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Most of the pause passes while QEMU is stopped: a node that lost those ticks would
    # still be pausing when the rest comes, and overflow its ring.
    node.stall(0.4)
    out, err = send.communicate(timeout=60)
    assert send.returncode == 0, err
    assert json.loads(out)[0]["verification"]["verdict"] == "verified", err
    node.wait_display("LCD TEXT END")
    texts = [line for _, line in node.display() if line.startswith("LCD TEXT ")]
    assert texts == ["LCD TEXT WAITING", "LCD TEXT WORKING", "LCD TEXT END"]
