"""The Cortex-M4F FIR and maximum kernels against the portable ones on the emulated node: the
test-only image sigcomp-kernelcheck.elf (tests/kernels) runs both on the chain's call
sizes and random ones, over the production, random and order-of-arithmetic tables, and
compares every output and history by bits."""

import re
import subprocess

from qemu_node import QEMU, QEMU_BUILD

IMAGE = QEMU_BUILD / "sigcomp-kernelcheck.elf"


def test_m4f_kernels_give_the_portable_kernels_bits():
    assert IMAGE.exists(), f"{IMAGE} is missing: build the qemu-an386 preset"
    done = subprocess.run(
        [QEMU, "-M", "mps2-an386", "-nographic", "-monitor", "none", "-no-reboot",
         "-kernel", str(IMAGE), "-serial", "null", "-serial", "stdio"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=300, text=True)
    out = done.stdout + done.stderr
    figures = {k: int(v) for k, v in re.findall(r"^(\S+) (\d+)$", done.stdout, re.M)}
    assert figures.get("done") == 1, f"the check image did not finish:\n{out}"
    assert figures["calls"] > 0 and figures["outputs.compared"] > 0, out
    assert figures["histories.compared"] > 0 and figures["maxima.compared"] > 0, out
    assert figures["mismatches"] == 0 and "verdict identical" in done.stdout, out
