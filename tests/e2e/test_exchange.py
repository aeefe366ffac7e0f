"""Replies of the emulated node, byte for byte against the same firmware on the sim
board (the model), for request streams sent over the serial line as a host would."""

import math
import random

import pytest

from qemu_node import ecg_samples, model
from sigcomp_wire import RECORD, RING, SAMPLE_FIELD, field, request, split_replies


def gauss(seed, n, sigma):
    rng = random.Random(seed)
    return [rng.gauss(0, sigma) for _ in range(n)]


def structured():
    """Sine at a tenth of the sampling rate on a baseline step, with one spike."""
    x = [50 * math.sin(2 * math.pi * 0.1 * i) + (20 if i >= 512 else -20) for i in range(1024)]
    x[300] += 900
    return x


def many_runs():
    """Full-scale noise that every threshold lets through: more than 512 runs."""
    rng = random.Random(7)
    return [(-1) ** i * rng.uniform(4000, 9999) for i in range(1024)]


def fields(count, texts):
    return count + b"".join(t.ljust(SAMPLE_FIELD)[:SAMPLE_FIELD] for t in texts)


# Each stream is a list of requests sent one per cycle; the node's arrays carry over.
STREAMS = {
    "ecg": [request(ecg_samples())],
    "random": [request(gauss(1, 1024, 1.0)), request(gauss(2, 1024, 3000.0))],
    "structured": [request(structured())],
    # The node must come through its largest reply intact: the next reply shows it.
    "largest reply": [request(many_runs()), request(gauss(14, 1024, 1.0))],
    # Short requests overwrite only their first samples: the rest come from the request before.
    "short counts": [
        request(gauss(3, 1024, 2.0)),
        b"0000",
        request([5.5]),
        fields(b" 100", [field(v) for v in gauss(4, 100, 1.0)]),
        fields(b"12  ", [field(v) for v in gauss(5, 12, 9.0)]),
        b"-001",
        b"abcd",
    ],
    # What the node's atof makes of odd texts; each request carries one odd field
    # so that a non-finite value spoils only its own reply.
    "malformed fields": [request(gauss(6, 1024, 1.0))] + [
        fields(b"0003", [b"0.5", text, b"-0.25"])
        for text in [b"   12.5ab", b" " * 9, b"12.5abcde", b"--5", b".", b"1,5", b"\t7", b" +1.5",
                     b"1e3", b"4.2E+01", b"+.5e-3", b"1e-45", b"1e-40", b"1.5e39", b"1e400", b"1e+",
                     b"0x1A", b"0X1aP+2", b"0x.8p1", b"-0", b"123456789", b"-inf", b"infinity",
                     b"nan", b"-nan", b"nan(12)"]
    ] + [request(gauss(8, 16, 1.0))],
    # More samples than the node holds: what it does with the surplus must match too.
    "count above 1024": [request(gauss(9, 1030, 1.0)), request([1.0, 2.0])],
}


def run_stream(node, stream):
    """Sends the stream, each request once the node reads, and returns the replies
    beside the model's."""
    expected = [want for _, want in split_replies(model(b"".join(stream)))]
    assert len(expected) == len(stream)
    replies = []
    for cycle, (req, want) in enumerate(zip(stream, expected), start=1):
        node.wait_reading(cycle)
        node.send(req)
        replies.append(node.read(len(want), timeout=30))
    assert node.quiet(0.2), "bytes after the last reply"
    return replies, expected


@pytest.mark.parametrize("name", STREAMS)
def test_reply_equals_model(start_node, name):
    replies, expected = run_stream(start_node(), STREAMS[name])
    for i, (got, want) in enumerate(zip(replies, expected)):
        assert got == want, f"request {i}: {first_difference(got, want)}"


def test_largest_reply_has_more_than_512_runs():
    (m, _), _ = split_replies(model(b"".join(STREAMS["largest reply"])))
    assert m > 1024


def test_bytes_sent_early_wait_for_the_next_request(start_node):
    """The next request's first ring-full goes out while the node is still sending
    and pausing; a whole short request and the start of another fit in it."""
    stream = [request(ecg_samples()), request(gauss(10, 8, 1.0)), request(gauss(11, 1024, 1.0))]
    node = start_node()
    expected = [want for _, want in split_replies(model(b"".join(stream)))]

    node.wait_reading(1)
    node.send(stream[0])
    early = stream[1] + stream[2][:RING - len(stream[1])]
    node.send(early)  # the node is working on, and then answering, the first request
    assert node.read(len(expected[0]), timeout=30) == expected[0]
    assert node.read(len(expected[1]), timeout=30) == expected[1]
    node.wait_reading(3)
    node.send(stream[2][len(early) - len(stream[1]):])
    assert node.read(len(expected[2]), timeout=30) == expected[2]


def first_difference(got, want):
    i = next((k for k, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    r = i // RECORD * RECORD
    return (f"byte {i} (record {i // RECORD}): node {got[r:r + RECORD]!r}, model {want[r:r + RECORD]!r}; "
            f"lengths {len(got)}, {len(want)}")
