"""Soak: the emulated node answers many consecutive requests of random signals and
random counts (0 to 1100, some above 1024), every reply byte for byte what
sigcomp-host model gives for the same stream, the heap is empty after every stage and
its high-water mark and the stack peak do not grow.

The short run is a test; scripts/soak runs the long one with the same code."""

import math
import random
import re
from dataclasses import dataclass, field as dc_field

from qemu_node import Node, model, request, split_replies

SOAK_IMAGE = "sigcomp-soak.elf"  # fast pauses, plus a MEM line after every display change
MEM_LINE = re.compile(r"MEM HEAP (\d+) TOP (\d+) STACK (\d+)")


def random_count(rng):
    roll = rng.random()
    if roll < 0.1:
        return rng.randint(1025, 1100)
    if roll < 0.2:
        return rng.randint(0, 3)
    return rng.randint(0, 1024)


def random_signal(rng, n):
    scale = 10 ** rng.uniform(-3, 4)
    kind = rng.choice(["sine", "noise", "spikes", "constant", "steps"])
    f = rng.uniform(0.001, 0.45)
    out = []
    for i in range(n):
        if kind == "sine":
            v = math.sin(2 * math.pi * f * i) + rng.gauss(0, 0.05)
        elif kind == "noise":
            v = rng.gauss(0, 1)
        elif kind == "spikes":
            v = 5.0 if i % 97 == 3 else rng.gauss(0, 0.01)
        elif kind == "constant":
            v = 1.0
        else:
            v = float(i // 64 % 3)
        out.append(v * scale)
    return out


def random_requests(rng, count):
    # The first few make sure a short run holds an empty and an oversized request.
    counts = [0, 1100, 1024] + [random_count(rng) for _ in range(max(0, count - 3))]
    return [request(random_signal(rng, n)) for n in counts[:count]]


@dataclass
class SoakResult:
    done: int = 0
    mismatches: list = dc_field(default_factory=list)
    heap_after_stages: set = dc_field(default_factory=set)
    heap_top: list = dc_field(default_factory=list)
    stack_peak: list = dc_field(default_factory=list)

    # Three MEM lines per cycle (WAITING, WORKING, END). By the END of the third cycle
    # the requests 0, 1100 and 1024 have taken every path: empty intake, surplus
    # fields, sample conversion, the whole chain and a reply.
    WARM = 3 * 3 - 1

    # The stack peak also depends on where interrupts land: a frame with FP context
    # (104 B), a nested one (32 B) and the handlers' own words may sit on the deepest
    # thread frame in one run and not in another (runs of one seed differ by 32 B).
    STACK_INTERRUPT_SLACK = 160
    STACK_BUDGET = 1024

    def steady(self):
        """The heap top after warm-up equals the one at the end; the stack peak grew by no
        more than interrupt timing explains and stays within its budget."""
        return (len(self.stack_peak) > self.WARM
                and self.heap_top[self.WARM] == self.heap_top[-1]
                and self.stack_peak[-1] - self.stack_peak[self.WARM] <= self.STACK_INTERRUPT_SLACK
                and self.stack_peak[-1] < self.STACK_BUDGET)

    def summary(self):
        return (f"requests done {self.done}, mismatches {len(self.mismatches)}, "
                f"heap in use after stages {sorted(self.heap_after_stages)} B, "
                f"heap top after warm-up/end {self.heap_top[self.WARM:self.WARM + 1]}/{self.heap_top[-1:]} B, "
                f"stack peak after warm-up/end {self.stack_peak[self.WARM:self.WARM + 1]}/"
                f"{self.stack_peak[-1:]} B")


def soak(workdir, count, seed=1, progress=None):
    rng = random.Random(seed)
    requests = random_requests(rng, count)
    expected = split_replies(model(b"".join(requests)))
    assert len(expected) == count, "the model answers every request"

    result = SoakResult()
    node = Node(SOAK_IMAGE, workdir)
    node.scale = 0.1
    try:
        for i, req in enumerate(requests):
            node.wait_reading(i + 1, timeout=60)
            node.send(req)
            want = expected[i][1]
            got = node.read(len(want), timeout=60)
            if got != want:
                result.mismatches.append(i)
            result.done = i + 1
            if progress and (i + 1) % progress == 0:
                print(f"  {i + 1} requests, {len(result.mismatches)} mismatches", flush=True)
        node.wait_display("LCD TEXT WAITING", count + 1, timeout=60)
        for _, line in node.display():
            m = MEM_LINE.fullmatch(line)
            if m:
                result.heap_after_stages.add(int(m.group(1)))
                result.heap_top.append(int(m.group(2)))
                result.stack_peak.append(int(m.group(3)))
    finally:
        node.close()
    return result


def test_short_soak_matches_the_model_and_keeps_its_memory_figures(tmp_path):
    result = soak(tmp_path, 50, seed=20261230)
    print(result.summary())
    assert result.done == 50
    assert result.mismatches == []
    assert result.heap_after_stages == {0}
    assert result.steady(), result.summary()
