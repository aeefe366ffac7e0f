"""The rebuilt record (--write-rebuilt) read back by our own WFDB and EDF readers: the
values the evaluation reports, missing exactly where nothing was recovered."""

import json

import numpy as np
import pytest

import physio
from harness import tool
from test_figures import Signals


@pytest.fixture(scope="module", params=["16-two-files-I", "edfd-gap"])
def rebuilt(request, records, tmp_path_factory):
    c = records[request.param]
    out_dir = tmp_path_factory.mktemp("rebuilt")
    _, out, _ = tool("evaluate", c.path, "--channel", c.channel, "--json", "--write-rebuilt", out_dir)
    s = Signals(json.loads(out))
    stem = out_dir / f"{c.path.stem}_{c.channel}_rebuilt"
    return c, s, stem


def test_wfdb_rebuilt_holds_the_reported_signals(rebuilt):
    c, s, stem = rebuilt
    signals, rate, n = physio.read_wfdb16(stem.with_suffix(".hea"))
    assert (rate, n) == (c.rate, len(s.y))
    (y, y_units), (f, f_units) = signals["rebuilt"], signals["filtered"]
    assert y_units == f_units == header_units(c.units)
    # Unrecovered samples and gaps are missing in the reconstruction; only gaps and
    # skipped runs in the filtered signal, which the node did compute.
    np.testing.assert_array_equal(np.isnan(y), ~s.recovered)
    np.testing.assert_array_equal(np.isnan(f), np.isnan(s.f))
    for got, want in ((y, s.y), (f, s.f)):
        m = ~np.isnan(got)
        step = np.max(np.abs(want[m])) / 32767
        assert np.max(np.abs(got[m] - want[m])) <= step / 2 * (1 + 1e-5)


def header_units(units):
    """Both headers are ASCII: the degree sign is written as WFDB and EDF files spell it."""
    return units.replace("\u00b0", "deg")


def edf_step(values):
    return (np.nanmax(values) - np.nanmin(values)) / 65535


def test_edf_rebuilt_holds_the_reported_signals_to_half_a_step(rebuilt):
    c, s, stem = rebuilt
    signals, _ = physio.read_edf(stem.with_suffix(".edf"))
    for name, want, m in (("rebuilt", s.y, s.recovered), ("filtered", s.f, ~np.isnan(s.f))):
        got, _ = signals[name]
        # The header's 8-character physical range adds a little to the half step.
        assert np.max(np.abs(got[:len(want)][m] - want[m])) <= 0.6 * edf_step(want[m]), name


def test_edf_rebuilt_marks_each_unrecovered_run(rebuilt):
    c, s, stem = rebuilt
    signals, annotations = physio.read_edf(stem.with_suffix(".edf"))
    got, _ = signals["rebuilt"]
    marked = np.zeros(len(got), bool)
    for onset, duration, text in annotations:
        assert text == "samples missing"
        marked[round(onset * c.rate):round((onset + duration) * c.rate)] = True
    # The gaps and unrecovered runs, and the padding of the last data record.
    np.testing.assert_array_equal(marked[:len(s.y)], ~s.recovered)
    assert marked[len(s.y):].all()
    np.testing.assert_allclose(got[:len(s.y)][s.recovered], s.y[s.recovered], atol=1.1 * edf_step(s.y[s.recovered]))


def test_edf_rebuilt_keeps_the_units(records, tmp_path):
    c = records["edf-Temp"]
    tool("evaluate", c.path, "--channel", c.channel, "--write-rebuilt", tmp_path)
    signals, _ = physio.read_edf(tmp_path / f"{c.path.stem}_{c.channel}_rebuilt.edf")
    assert [units for _, units in signals.values()] == [header_units(c.units)] * 2


def test_edf_rebuilt_writes_missing_as_the_digital_minimum(tmp_path):
    # Whether the physical minimum lands on the digital one depends on the signal's
    # range, so several signals, each with a gap and unrecovered runs.
    for seed in range(1, 9):
        adc = physio.ecg_like(3000, 360, seed)
        adc[1500:1520] = physio.MISSING_MARK[16]
        header = physio.write_wfdb(tmp_path, f"s{seed}", 360, [
            dict(adc=adc, fmt=16, gain=200, baseline=0, units="mV", desc="I")])
        _, out, _ = tool("evaluate", header, "--json", "--write-rebuilt", tmp_path)
        s = Signals(json.loads(out))
        data = (tmp_path / f"s{seed}_I_rebuilt.edf").read_bytes()
        ns = int(data[252:256])
        head = 256 * (ns + 1)
        nsamp = [int(data[256 + 216 * ns + 8 * k:256 + 216 * ns + 8 * k + 8]) for k in range(ns)]
        frame = 2 * sum(nsamp)
        for k, missing in ((0, ~s.recovered), (1, np.isnan(s.f))):
            at = head + 2 * sum(nsamp[:k])
            # This signal's samples as stored, data record after data record.
            digital = np.concatenate([np.frombuffer(data[at + r * frame:at + r * frame + 2 * nsamp[k]], "<i2")
                                      for r in range((len(data) - head) // frame)])
            assert set(digital[:len(s.y)][missing].tolist()) == {-32768}, (seed, k)


def test_rebuilt_records_of_one_name_do_not_overwrite_each_other(tmp_path):
    for k, folder in enumerate(("a", "b")):
        (tmp_path / folder).mkdir()
        physio.write_wfdb(tmp_path / folder, "rec", 360, [
            dict(adc=physio.ecg_like(2000, 360, k + 1), fmt=16, gain=200, baseline=0, units="mV", desc="I")])
    out_dir = tmp_path / "out"
    status, _, err = tool("evaluate", tmp_path / "a" / "rec.hea", tmp_path / "b" / "rec.hea",
                          "--write-rebuilt", out_dir, check=False)
    # Refused before anything is written, naming both.
    assert status == 1 and "a/rec.hea" in err and "b/rec.hea" in err, err
    assert not out_dir.exists() or not list(out_dir.iterdir())
