"""The intake's field conversion against the target's own C library: the test-only
image sigcomp-fieldcheck.elf compares newlib's strtod (rounded to float) with it on
the emulated Cortex-M4F, over the hard-case table and pseudo-random fields of every
form (tests/field), and prints its counts."""

from qemu_node import run_figure_image

IMAGE = "sigcomp-fieldcheck.elf"
RANDOM_FIELDS = 300000


def test_newlib_strtod_and_the_intake_agree_on_every_field():
    figures, out = run_figure_image(IMAGE)
    assert figures.get("done") == 1, f"the check image did not finish:\n{out}"
    assert figures["fields.hard"] > 100 and figures["fields.random"] == RANDOM_FIELDS, out
    assert figures["mismatches"] == 0, out
