"""The offline HTML page (--report) says what the table and JSON say of the same run."""

import json
import re

import pytest

from harness import tool


@pytest.fixture(scope="module")
def report(records, tmp_path_factory):
    c = records["16-two-files-I"]
    out_dir = tmp_path_factory.mktemp("report")
    _, out, _ = tool("evaluate", c.path, "--channel", c.channel, "--json")
    # Without --json, as a page is usually made: the run then keeps fewer signals.
    tool("evaluate", c.path, "--channel", c.channel, "--report", out_dir)
    return c, json.loads(out), (out_dir / "index.html").read_text(encoding="utf-8")


def test_report_names_the_channel_and_units(report):
    c, _, page = report
    assert f"channel {c.channel}," in page and f"units {c.units}" in page


@pytest.mark.xfail(strict=True, reason="without --json the page's per-block sample ranges "
                   "end one before their start (block 1 as 0..18446744073709551615), but the block the plot shows")
def test_report_block_ranges_are_the_blocks(report):
    _, d, page = report
    got = [(int(a), int(b)) for a, b in re.findall(r"<tr><td>\d+</td><td>(\d+)\.\.(\d+)</td>", page)]
    assert got == [(b["start"], b["start"] + 1023) for b in d["blocks"]]


@pytest.mark.xfail(strict=True, reason="the page gives the wire ratio but neither CR in bits nor QS")
def test_report_states_cr_in_bits_and_qs(report):
    _, d, page = report
    row = d["whole_record"]["row"]
    assert "QS" in page and f"{row['qs']:.3f}" in page
    assert "CR" in page and f"{row['cr_bits']:.2f}" in page
