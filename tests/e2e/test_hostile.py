"""The hostile-request table (tests/hostile/requests.json) on the emulated node: for
each case, on a fresh node and again after a normal request, then a normal request,
every reply byte for byte what the same firmware on the sim board (sigcomp-host model)
sends for the same bytes. The images have the kit's RAM layout, so a heap or stack
fault here is one on the kit."""

import json
import time

import pytest

from qemu_node import REPO, model
from sigcomp_wire import RECORD, split_replies

TABLE = json.loads((REPO / "tests" / "hostile" / "requests.json").read_text())


def chunk_bytes(chunk):
    one = chunk["text"].encode("ascii") if "text" in chunk else bytes.fromhex(chunk["hex"])
    return one * chunk.get("repeat", 1)


def stream(chunks):
    return b"".join(chunk_bytes(c) for c in chunks)


def first_difference(got, want):
    n = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    at = n // RECORD * RECORD
    return (f"{len(got)} bytes, expected {len(want)}; first difference in record {n // RECORD}: "
            f"{got[at:at + RECORD]!r} != {want[at:at + RECORD]!r}")


NORMAL = stream(TABLE["normal"])
# Overflow depends on when bytes arrive, which differs between a host that waits for
# the reader (the model) and one on a line; those cases run on the sim board only.
CASES = [c for c in TABLE["cases"] if not c.get("overflow")]


# The soak image: the fast-pause firmware that also says "RX OVERFLOW" when its
# receive ring overflows. None of these cases overflows it; when the host machine is
# loaded, QEMU can still hand over a backlog of a paced send faster than the node reads,
# and such a run is repeated once rather than taken for the node's fault.
IMAGE = "sigcomp-soak.elf"


def run_case(start_node, case, expected, normal_reply, after_normal):
    node = start_node(IMAGE)
    node.scale = 0.1
    node.wait_reading(1)
    lead = 0
    if after_normal:
        node.send(NORMAL)
        got = node.read(len(normal_reply), timeout=30)
        lead = 1
        node.wait_reading(2)
    else:
        got = b""
    for chunk in case["send"]:
        if "later_ms" in chunk:
            time.sleep(node.pause(chunk["later_ms"] / 1000))
        node.send(chunk_bytes(chunk))
    # Read the replies as they come: a pty that nobody reads stalls the node's line.
    got += node.read(len(expected) - len(normal_reply) - len(got), timeout=30)
    # The normal request only once the node reads again: more than 256 bytes early
    # would overflow its receive ring.
    try:
        node.wait_reading(lead + case["requests"] + 1, timeout=30)
    except TimeoutError:
        pass
    else:
        node.send(NORMAL)
        got += node.read(len(normal_reply), timeout=30)
    lines = [line for _, line in node.display()]
    overflowed = "RX OVERFLOW" in lines
    assert "LCD TEXT NOMEM" not in lines, "the node ran out of memory"
    quiet = node.quiet(0.2)
    node.close()
    return got, overflowed, quiet


RUNS = [(c, after) for c in CASES for after in (False, True)]


@pytest.mark.parametrize("case,after_normal", RUNS,
                         ids=[c["name"] + (" after a normal request" if after else "") for c, after in RUNS])
def test_emulated_node_answers_hostile_requests_like_the_model(start_node, case, after_normal):
    lead = NORMAL if after_normal else b""
    expected = model(lead + stream(case["send"]) + NORMAL)
    replies = split_replies(expected)
    assert len(replies) == bool(after_normal) + case["requests"] + 1
    normal_reply = replies[-1][1]

    got, overflowed, quiet = run_case(start_node, case, expected, normal_reply, after_normal)
    if overflowed:
        got, overflowed, quiet = run_case(start_node, case, expected, normal_reply, after_normal)
    assert not overflowed, "the receive ring overflowed twice"
    assert got == expected, first_difference(got, expected)
    assert quiet
