"""Records written by other programs' rules, read and evaluated whole: the values, the
missing samples, and what every report says the channel is."""

import csv
import io
import json

import numpy as np
import pytest

from harness import sigcomp, tool

CASES = ["212-MLII", "212-V5", "16-two-files-I", "16-two-files-II", "61", "16x2-fast", "16x2-slow",
         "edf-ECG", "edf-Temp", "edfd-gap"]


def nan_array(values):
    return np.array([np.nan if v is None else v for v in values], float)


@pytest.mark.parametrize("case", CASES)
def test_read_record_gives_the_physical_values_and_missing(records, case):
    c = records[case]
    r = sigcomp.read_record(c.path, channel=c.channel)
    np.testing.assert_array_equal(r.samples, c.samples)
    assert (r.frequency_hz, r.units, r.bits_per_sample) == (c.rate, c.units, c.bits)
    assert r.missing_samples == np.isnan(c.samples).sum()


@pytest.mark.parametrize("case", CASES)
def test_evaluate_names_channel_and_units_in_every_output(records, case, tmp_path):
    c = records[case]
    table_csv = tmp_path / "rows.csv"
    _, out, table = tool("evaluate", c.path, "--channel", c.channel, "--json", "--csv", table_csv)
    d = json.loads(out)
    np.testing.assert_array_equal(nan_array(d["input"]), c.samples)
    assert (d["channel"], d["units"], d["frequency_hz"], d["bits_per_sample"]) == (c.channel, c.units, c.rate, c.bits)
    assert d["missing"]["samples"] == np.isnan(c.samples).sum()
    assert f"channel {c.channel}," in table and f"({c.units})" in table

    text = table_csv.read_text(encoding="utf-8")
    assert f"channel {c.channel}:" in text.splitlines()[0] and f"units {c.units}," in text.splitlines()[0]
    rows = list(csv.DictReader(io.StringIO("".join(l for l in text.splitlines(True) if not l.startswith("#")))))
    assert len(rows) == len(d["blocks"]) + 1
    for row in rows:
        assert (row["channel"], row["units"], float(row["rate_hz"]), int(row["bits"])) == \
            (c.channel, c.units, c.rate, c.bits)
    row = d["whole_record"]["row"]
    assert (row["channel"], row["units"], row["rate_hz"], row["bits"]) == (c.channel, c.units, c.rate, c.bits)


def test_module_evaluation_of_a_latin1_edf_channel_says_what_was_read(records):
    c = records["edf-Temp"]
    ev = sigcomp.evaluate(c.path, channel=c.channel)
    assert (ev.channel, ev.units, ev.frequency_hz, ev.bits_per_sample) == (c.channel, c.units, c.rate, c.bits)
    np.testing.assert_array_equal(ev.samples, c.samples)


def test_channel_all_covers_every_signal_with_its_own_units(records):
    c = records["edf-ECG"]
    _, out, _ = tool("evaluate", c.path, "--channel", "all", "--json")
    assert [(r["channel"], r["units"]) for r in json.loads(out)["rows"]] == [("ECG", "uV"), ("Temp", "\u00b0C")]


@pytest.mark.parametrize("case, coded_runs", [
    ("212-MLII", [(0, 1999), (2100, 4999)]),
    ("16-two-files-I", [(0, 2999), (3050, 4999)]),
    ("edfd-gap", [(0, 2047), (3072, 6143)]),
])
def test_gaps_split_the_record_and_no_block_holds_a_missing_sample(records, case, coded_runs):
    c = records[case]
    _, out, _ = tool("evaluate", c.path, "--channel", c.channel, "--json")
    d = json.loads(out)
    assert [(s["first"], s["last"]) for s in d["segments"]] == coded_runs
    for b in d["blocks"]:
        assert not np.isnan(c.samples[b["start"]:b["start"] + 1024]).any(), b["start"]
        assert any(first <= b["start"] and b["start"] + 1023 <= last for first, last in coded_runs)
    # Each run's last 105 samples are past the last block's recoverable span.
    assert [(r["first"], r["last"]) for r in d["unrecovered"]["ranges"]] == [(last - 104, last) for _, last in coded_runs]
