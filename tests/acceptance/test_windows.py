"""A two-hour record, evaluated whole and by windows given as sample numbers and as
times, by the tool and by the module."""

import csv
import json

import numpy as np
import pytest

import physio
from harness import sigcomp, tool
from test_records import nan_array

RATE = 360
HOURS = 2
GAP = (1_000_000, 1_000_500)


@pytest.fixture(scope="module")
def long_record(tmp_path_factory):
    adc = physio.ecg_like(RATE * 3600 * HOURS, RATE, 5)
    adc[GAP[0]:GAP[1]] = physio.MISSING_MARK[212]
    header = physio.write_wfdb(tmp_path_factory.mktemp("long"), "hours", RATE, [
        dict(adc=adc, fmt=212, gain=200, baseline=0, units="mV", desc="MLII", bits=11)])
    return header, np.where(adc == physio.MISSING_MARK[212], np.nan, adc / 200)


def blocks_for(run_length, hop=919):
    """Blocks every hop while one fits, and one more ending at the run's end if samples are left."""
    full = (run_length - 1024) // hop + 1
    return full + (1 if (full - 1) * hop + 1024 < run_length else 0)


def test_whole_long_record(long_record, tmp_path):
    header, samples = long_record
    rows_csv = tmp_path / "rows.csv"
    tool("evaluate", header, "--csv", rows_csv)
    with rows_csv.open() as f:
        record = [r for r in csv.DictReader(l for l in f if not l.startswith("#")) if r["row"] == "record"][0]
    n = len(samples)
    assert (int(record["samples"]), int(record["missing"]), int(record["unrecovered"])) == (n, GAP[1] - GAP[0], 210)
    assert int(record["blocks"]) == blocks_for(GAP[0]) + blocks_for(n - GAP[1])
    assert float(record["original_bits"]) == (n - (GAP[1] - GAP[0])) * 11


# The same windows as times and as sample numbers; the third holds the gap.
WINDOWS = [
    (("30:00", "40:00"), ("s648000", "s864000")),
    (("1:59:00", None), ("s2570400", None)),
    (("0:46:17.5", "0:46:30"), ("s999900", "s1004400")),
    (("2777.5", "2790"), ("s999900", "s1004400")),
]


def window_args(frm, to):
    return ["--from", frm] + (["--to", to] if to else [])


@pytest.mark.parametrize("as_time, as_samples", WINDOWS)
def test_window_as_time_and_as_samples(long_record, as_time, as_samples):
    header, samples = long_record
    by_time = tool("evaluate", header, "--json", *window_args(*as_time))[1]
    by_samples = tool("evaluate", header, "--json", *window_args(*as_samples))[1]
    assert by_time == by_samples
    d = json.loads(by_time)
    first = int(as_samples[0][1:])
    end = int(as_samples[1][1:]) if as_samples[1] else len(samples)
    # The window keeps the file's sample numbers and holds the file's values.
    assert d["first_sample"] == first and d["samples"] == end - first
    np.testing.assert_array_equal(nan_array(d["input"]), samples[first:end])
    assert all(first <= b["start"] and b["start"] + 1024 <= end for b in d["blocks"])
    assert d["missing"]["samples"] == np.isnan(samples[first:end]).sum()


def test_module_window_is_the_tools(long_record):
    header, samples = long_record
    ev = sigcomp.evaluate(header, from_="0:46:17.5", to="s1004400")
    _, out, _ = tool("evaluate", header, "--from", "s999900", "--to", "0:46:30", "--json")
    assert json.loads(ev.to_json()) == json.loads(out)
    r = sigcomp.read_record(header, start=999_900, stop=1_004_400)
    assert r.first_sample == 999_900
    np.testing.assert_array_equal(r.samples, samples[999_900:1_004_400])


@pytest.mark.parametrize("frm, to, says", [
    ("2:00:01", None, "not inside"),
    ("s10", "s5", "window"),
    ("10:00", "10:01", "block"),
    ("1:2:3:4", None, "not a time"),
])
def test_bad_window_is_refused_with_its_reason(long_record, frm, to, says):
    status, _, err = tool("evaluate", long_record[0], *window_args(frm, to), check=False)
    assert status == 1 and says in err, err


def test_window_by_time_into_an_edf_gap(records):
    # ed.edf holds 0..8 s and 12..24 s at 256 Hz: a window from 9 s starts in the gap.
    c = records["edfd-gap"]
    _, out, _ = tool("evaluate", c.path, "--from", "9", "--to", "20", "--json")
    d = json.loads(out)
    assert (d["first_sample"], d["samples"], d["missing"]["samples"]) == (9 * 256, 11 * 256, 3 * 256)
    assert [(s["first"], s["last"]) for s in d["segments"]] == [(12 * 256, 20 * 256 - 1)]
    np.testing.assert_array_equal(nan_array(d["input"]), c.samples[9 * 256:20 * 256])
