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


def test_report_block_ranges_are_the_blocks(report):
    _, d, page = report
    got = [(int(a), int(b)) for a, b in re.findall(r"<tr><td>\d+</td><td>(\d+)\.\.(\d+)</td>", page)]
    assert got == [(b["start"], b["start"] + 1023) for b in d["blocks"]]


def test_report_states_cr_in_bits_and_qs(report):
    _, d, page = report
    row = d["whole_record"]["row"]
    # The page writes its figures to four significant digits.
    assert "QS" in page and f"<td>{row['qs']:.4g}</td>" in page
    assert "CR (bits)" in page and f"<td>{row['cr_bits']:.4g}</td>" in page
