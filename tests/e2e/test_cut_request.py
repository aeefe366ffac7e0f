"""A host that goes silent mid-request, as a killed send leaves the line: the node drops
the request after its time-out, says LOST, and answers the next short request exactly as
the model does given the input the node already held."""

import subprocess
import sys
import time

from qemu_node import ecg_samples, model
from sigcomp_wire import REQUEST_TIMEOUT, request

# Opens the link as a second writer, sends part of a request, says so and waits to be killed.
PARTIAL_SENDER = """
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY)
data = bytes.fromhex(sys.argv[2])
while data:
    data = data[os.write(fd, data):]
print("sent", flush=True)
time.sleep(600)
"""


def test_a_request_cut_off_by_a_killed_sender_is_dropped_and_a_short_one_answered(start_node):
    node = start_node()
    earlier = request(ecg_samples())
    short = request([1.5, -0.25, 3.0])
    # Five whole fields and part of the sixth of a 40-sample request of 9s: a node that kept
    # them would answer `short` with 9s behind its three samples.
    cut = request([9.0] * 40)[:4 + 5 * 9 + 4]
    replies = model(earlier + short)
    first_reply = model(earlier)

    node.wait_reading(1)
    node.send(earlier)
    assert node.read(len(first_reply), timeout=30) == first_reply

    node.wait_reading(2)
    sender = subprocess.Popen([sys.executable, "-c", PARTIAL_SENDER, node.pty, cut.hex()],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert sender.stdout.readline().strip() == "sent"
        sent_at = time.monotonic() - node.started
        sender.kill()
    finally:
        sender.wait(timeout=10)
        sender.stdout.close()

    lost_at = node.wait_display("LCD TEXT LOST", timeout=20)
    assert lost_at >= sent_at + node.pause(REQUEST_TIMEOUT) - 0.01, "dropped before its time-out"
    node.wait_reading(3)
    assert node.quiet(0.1), "the cut request must get no reply"

    node.send(short)
    want = replies[len(first_reply):]
    assert node.read(len(want), timeout=30) == want

    node.wait_display("LCD TEXT END", 2)
    texts = [line[len("LCD TEXT "):] for _, line in node.display() if line.startswith("LCD TEXT ")]
    assert texts[:8] == ["WAITING", "WORKING", "END", "WAITING", "LOST", "WAITING", "WORKING", "END"]
