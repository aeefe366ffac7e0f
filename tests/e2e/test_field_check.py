"""The intake's field conversion against the target's own C library: the test-only
image sigcomp-fieldcheck.elf compares newlib's strtod (rounded to float) with it on
the emulated Cortex-M4F, over the hard-case table and pseudo-random fields of every
form (tests/field), and prints its counts."""

import re
import subprocess

from qemu_node import QEMU, QEMU_BUILD

IMAGE = QEMU_BUILD / "sigcomp-fieldcheck.elf"
RANDOM_FIELDS = 300000


def run_check():
    assert IMAGE.exists(), f"{IMAGE} is missing: build the qemu-an386 preset"
    done = subprocess.run(
        [QEMU, "-M", "mps2-an386", "-nographic", "-monitor", "none", "-no-reboot",
         "-kernel", str(IMAGE), "-serial", "null", "-serial", "stdio"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=300, text=True)
    out = done.stdout + done.stderr
    figures = dict(m.groups() for m in re.finditer(r"^(\S+) (-?\d+)$", done.stdout, re.M))
    return {k: int(v) for k, v in figures.items()}, out


def test_newlib_strtod_and_the_intake_agree_on_every_field():
    figures, out = run_check()
    assert figures.get("done") == 1, f"the check image did not finish:\n{out}"
    assert figures["fields.hard"] > 100 and figures["fields.random"] == RANDOM_FIELDS, out
    assert figures["mismatches"] == 0, out
