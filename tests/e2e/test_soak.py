"""Soak: the emulated node (with the kit's RAM layout) answers many consecutive requests
of random signals and random counts (0 to 1100, some above 1024), some with odd fields
among the numbers (tiny and huge exponents, subnormals, hexadecimal, inf/nan, blanks,
junk), every reply byte for byte what sigcomp-host model gives for the same stream. The
node never shows NOMEM, the filter slot is free after every stage, the heap (only the
C library's blocks) stays inside its region without a refused growth, and the stack peak
does not grow.

The short run is a test; scripts/soak runs the long one with the same code."""

import math
import random
import re
from pathlib import Path
from dataclasses import dataclass, field as dc_field

from qemu_node import Node, model
from sigcomp_wire import SAMPLE_FIELD, request, split_replies

# Fast pauses, plus on the display UART a MEM line after every display change, an RX
# line with the intake's ring indices every 1000 ticks, and RX OVERFLOW when it happens.
SOAK_IMAGE = "sigcomp-soak.elf"
MEM_LINE = re.compile(r"MEM HEAP (\d+) TOP (\d+) REGION (\d+) REFUSED (\d+) SLOT (\d+) STACK (\d+)")


def random_count(rng):
    roll = rng.random()
    if roll < 0.1:
        return rng.randint(1025, 1100)
    if roll < 0.2:
        return rng.randint(0, 3)
    return rng.randint(0, 1024)


# Fields a host may well send that are not plain decimals: they send the C library's
# conversion down its big-number paths (and leave its blocks on the heap) or stop it early.
ODD_FIELDS = [f.ljust(SAMPLE_FIELD).encode() for f in (
    "1e-23", "1e-30", "1e-45", "-1e-45", "3.4e38", "-3.4e38", "1e-40", "4.9e-324", "2.47e-324",
    "7.006e-46", "1e39", "1e999", "-1e-999", "1.797e308", "2.225e-38", "123456789",
    "0x1p-149", "0x1p3", "-0x.8p1", "0xA", "0x", "inf", "-inf", "nan", "-NaN", "INFINITY",
    "", "abcdefghi", "12.5abcde", "1e", ".5e", "--1", "3.5.6.7.8")] + [b"\t\n\x0b\x0c\r2.5 "]


def random_fields(rng, n):
    """A random signal of n samples; in about a third of them some samples are odd fields."""
    samples = random_signal(rng, n)
    if rng.random() < 0.35:
        share = rng.choice([0.01, 0.1, 0.5])
        samples = [rng.choice(ODD_FIELDS) if rng.random() < share else v for v in samples]
    return samples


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


# Every node of a soak first answers these: an empty intake, surplus fields, a full
# block and every odd field take every path before its memory figures count as warmed up.
WARMUP_COUNTS = [0, 1100, 1024]
WARMUP_REQUESTS = len(WARMUP_COUNTS) + 1
MAX_RESTARTS = 10


@dataclass
class Segment:
    """The figures of one node, from its MEM lines (three per cycle)."""
    heap_after_stages: set = dc_field(default_factory=set)
    heap_top: list = dc_field(default_factory=list)
    heap_region: set = dc_field(default_factory=set)
    heap_refused: set = dc_field(default_factory=set)
    slot_after_stages: set = dc_field(default_factory=set)
    stack_peak: list = dc_field(default_factory=list)
    nomem: bool = False

    # By the END of the last warm-up cycle every path has run.
    WARM = 3 * WARMUP_REQUESTS - 1
    # The stack peak also depends on where interrupts land: a frame with FP context
    # (104 B), a nested one (32 B) and the handlers' own words may sit on the deepest
    # thread frame in one run and not in another (runs of one seed differ by 32 B).
    STACK_INTERRUPT_SLACK = 160
    STACK_BUDGET = 1024

    def warmed(self):
        return len(self.stack_peak) > self.WARM

    def heap_sound(self):
        """One region size, never a refused growth, use and high-water inside the region."""
        if len(self.heap_region) != 1:
            return False
        region = next(iter(self.heap_region))
        return (self.heap_refused <= {0} and max(self.heap_after_stages, default=0) <= region
                and max(self.heap_top, default=0) <= region)

    def steady(self):
        """No NOMEM, the filter slot free after every stage, a sound heap; after warm-up the
        stack peak grows by no more than interrupt timing explains, within its budget."""
        return (not self.nomem and self.slot_after_stages <= {0} and self.heap_sound()
                and (not self.warmed()
                     or self.stack_peak[-1] - self.stack_peak[self.WARM] <= self.STACK_INTERRUPT_SLACK)
                and all(p < self.STACK_BUDGET for p in self.stack_peak))

    def describe(self):
        text = (f"{'NOMEM shown, ' if self.nomem else ''}"
                f"filter slot held after a stage: {'yes' if 1 in self.slot_after_stages else 'no'}, "
                f"heap in use after stages at most {max(self.heap_after_stages, default=0)} B, "
                f"high-water {max(self.heap_top, default=0)} B of region {sorted(self.heap_region)} B, "
                f"refused growths {max(self.heap_refused, default=0)}")
        if not self.warmed():
            return text + " (not warmed up)"
        return (text + f", stack peak after warm-up/end "
                f"{self.stack_peak[self.WARM]}/{self.stack_peak[-1]} B")


@dataclass
class SoakResult:
    done: int = 0
    mismatches: list = dc_field(default_factory=list)  # request indices (None: warm-up)
    overflows: list = dc_field(default_factory=list)   # requests lost to a ring overflow
    segments: list = dc_field(default_factory=list)
    notes: list = dc_field(default_factory=list)      # what the node showed at each fault

    def steady(self):
        return all(seg.steady() for seg in self.segments)

    def summary(self):
        lines = [f"requests done {self.done}, mismatches {len(self.mismatches)}, "
                 f"lost to receive overflow (node restarted) {len(self.overflows)}"]
        lines += [f"  node {i}: {seg.describe()}" for i, seg in enumerate(self.segments)]
        lines += [f"  {note}" for note in self.notes]
        return "\n".join(lines)


def read_figures(node):
    seg = Segment()
    for _, line in node.display():
        seg.nomem |= line == "LCD TEXT NOMEM"
        m = MEM_LINE.fullmatch(line)
        if m:
            seg.heap_after_stages.add(int(m.group(1)))
            seg.heap_top.append(int(m.group(2)))
            seg.heap_region.add(int(m.group(3)))
            seg.heap_refused.add(int(m.group(4)))
            seg.slot_after_stages.add(int(m.group(5)))
            seg.stack_peak.append(int(m.group(6)))
    return seg


def soak(workdir, count, seed=1, progress=None):
    """Runs `count` random requests, each node starting with the warm-up requests. A
    request whose reply does not come because the receive ring overflowed (QEMU can
    hand over a backlog faster than the node reads when the host machine is loaded) is
    counted apart and the rest go on on a fresh node; any other wrong reply is a
    mismatch."""
    rng = random.Random(seed)
    warmup = [request(random_signal(rng, n)) for n in WARMUP_COUNTS] + [request(ODD_FIELDS)]
    requests = [request(random_fields(rng, random_count(rng))) for _ in range(count)]
    result = SoakResult()
    nxt = 0
    while nxt < count and len(result.segments) <= MAX_RESTARTS:
        todo = warmup + requests[nxt:]
        expected = [reply for _, reply in split_replies(model(b"".join(todo)))]
        assert len(expected) == len(todo), "the model answers every request"
        nodedir = Path(workdir) / f"node{len(result.segments)}"
        nodedir.mkdir(parents=True, exist_ok=True)
        node = Node(SOAK_IMAGE, nodedir)
        node.scale = 0.1
        try:
            for k, req in enumerate(todo):
                index = nxt if k >= len(warmup) else None
                node.wait_reading(k + 1, timeout=60)
                node.send(req)
                got = node.read(len(expected[k]), timeout=30)
                if got == expected[k]:
                    if index is not None:
                        result.done += 1
                        nxt += 1
                        if progress and result.done % progress == 0:
                            print(f"  {result.done} requests, {len(result.mismatches)} mismatches, "
                                  f"{len(result.overflows)} lost to overflow", flush=True)
                    continue
                lines = [line for _, line in node.display()]
                overflowed = "RX OVERFLOW" in lines
                (result.overflows if overflowed else result.mismatches).append(index)
                rx = [line for line in lines if line.startswith("RX ")]
                result.notes.append(
                    f"request {index}: {len(got)} of {len(expected[k])} reply bytes; "
                    f"the node shows {lines[-1:]}, its intake (pending rdI wrI uart-state) "
                    f"{rx[-1:]}")
                if index is not None:
                    nxt += 1
                break
            else:
                node.wait_display("LCD TEXT WAITING", len(todo) + 1, timeout=60)
        finally:
            result.segments.append(read_figures(node))
            node.close()
    return result


def test_short_soak_matches_the_model_and_keeps_its_memory_figures(tmp_path):
    result = soak(tmp_path, 50, seed=20261230)
    print(result.summary())
    assert result.mismatches == [], result.summary()
    assert result.done + len(result.overflows) == 50, result.summary()
    # A paced host never gets 256 bytes ahead of a node that keeps up; only a stalled
    # emulator handing over its backlog does, and that is rare.
    assert len(result.overflows) <= 2, result.summary()
    assert result.steady(), result.summary()
