"""A host that gets more than a ring ahead of the node: the node drops the broken
request, says so on its display, and answers the next request sent at the right time
exactly as the model does, without a reset."""

import random

from qemu_node import ecg_samples, model
from sigcomp_wire import RECORD, RING, request, split_replies


def gauss(seed, n, sigma):
    rng = random.Random(seed)
    return [rng.gauss(0, sigma) for _ in range(n)]


def test_a_send_started_too_early_is_dropped_and_the_node_recovers_by_itself(start_node):
    node = start_node()
    first, second = request(ecg_samples()), request(gauss(21, 1024, 2.0))
    first_reply = model(first)

    node.wait_reading(1)
    node.send(first)
    assert node.read(len(first_reply), timeout=30) == first_reply

    # Straight after the reply the node shows END: all but 256 bytes of this are lost.
    node.send(second)
    node.wait_display("LCD TEXT LOST", timeout=10)
    node.wait_reading(3)
    assert node.quiet(0.2), "the broken request must get no reply"

    # A full block depends on nothing the node held before: a fresh node's answer.
    node.send(second)
    assert node.read(len(model(second)), timeout=30) == model(second)

    texts = [line[len("LCD TEXT "):] for _, line in node.display() if line.startswith("LCD TEXT ")]
    assert texts == ["WAITING", "WORKING", "END", "WAITING", "LOST", "WAITING", "WORKING", "END"]


def test_a_host_that_keeps_to_the_protocol_never_sees_lost(start_node):
    # Back-to-back requests of up to a ring each, sent while the node is busy: held and
    # answered in turn, as before.
    node = start_node()
    small = [request(gauss(30 + i, 28, 1.0)) for i in range(2)]
    assert all(len(r) <= RING for r in small)
    stream = small[0] + small[1]
    node.wait_reading(1)
    node.send(small[0])
    node.send(small[1])  # arrives while the node works on the first
    want = model(stream)
    got = node.read(len(want), timeout=30)
    assert got == want
    assert len(split_replies(got)) == 2 and len(got) % RECORD == 0
    assert not any(line == "LCD TEXT LOST" for _, line in node.display())
