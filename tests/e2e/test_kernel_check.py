"""The Cortex-M4F FIR and maximum kernels against the portable ones on the emulated node: the
test-only image sigcomp-kernelcheck.elf (tests/kernels) runs both on the chain's call
sizes and random ones, over the production, random and order-of-arithmetic tables, and
compares every output and history by bits."""

from qemu_node import run_figure_image

IMAGE = "sigcomp-kernelcheck.elf"


def test_m4f_kernels_give_the_portable_kernels_bits():
    figures, out = run_figure_image(IMAGE)
    assert figures.get("done") == 1, f"the check image did not finish:\n{out}"
    assert figures["calls"] > 0 and figures["outputs.compared"] > 0, out
    assert figures["histories.compared"] > 0 and figures["maxima.compared"] > 0, out
    assert figures["mismatches"] == 0 and "verdict identical" in out, out
