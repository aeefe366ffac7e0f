"""The module and the tool under test come from tests/python's harness (the build tree's
sigcomp and sigcomp-host; a missing build stops the run rather than passing)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402,F401

from types import SimpleNamespace  # noqa: E402

import numpy as np  # noqa: E402
import pytest  # noqa: E402

import physio  # noqa: E402


def _case(path, channel, physical, rate, units, bits):
    return SimpleNamespace(path=path, channel=channel, samples=np.asarray(physical, float),
                           rate=rate, units=units, bits=bits)


@pytest.fixture(scope="session")
def records(tmp_path_factory):
    """Records as other programs write them, each channel with the values it holds:
    id -> case (path, channel, samples in physical units with NaN where missing, rate,
    units, stored bits)."""
    d = tmp_path_factory.mktemp("records")
    rate, n = 360, 5000
    a, b = physio.ecg_like(n, rate, 1), physio.ecg_like(n, rate, 2) // 2

    def marked(adc, fmt, first, last):
        adc = adc.copy()
        adc[first:last] = physio.MISSING_MARK[fmt]
        return adc

    def physical(adc, fmt, gain, baseline=0):
        v = (adc - baseline) / gain
        return np.where(adc == physio.MISSING_MARK[fmt], np.nan, v)

    cases = {}
    # MIT-BIH's layout: two signals interleaved in format 212, 11-bit ADCs, missing runs.
    a212, b212 = marked(a, 212, 2000, 2100), marked(b, 212, 4000, 4010)
    h = physio.write_wfdb(d, "r212", rate, [
        dict(adc=a212, fmt=212, gain=200, baseline=0, units="mV", desc="MLII", bits=11),
        dict(adc=b212, fmt=212, gain=200, baseline=0, units="mV", desc="V5", bits=11)])
    cases["212-MLII"] = _case(h, "MLII", physical(a212, 212, 200), rate, "mV", 11)
    cases["212-V5"] = _case(h, "V5", physical(b212, 212, 200), rate, "mV", 11)
    # Format 16 over two signal files, a baseline off zero.
    a16 = marked(a, 16, 3000, 3050)
    h = physio.write_wfdb(d, "r16", rate, [
        dict(adc=a16, fmt=16, gain=200, baseline=10, units="mV", desc="I"),
        dict(adc=b, fmt=16, gain=100, baseline=0, units="mV", desc="II")],
        files=["r16_1.dat", "r16_2.dat"])
    cases["16-two-files-I"] = _case(h, "I", physical(a16, 16, 200, 10), rate, "mV", 16)
    cases["16-two-files-II"] = _case(h, "II", physical(b, 16, 100), rate, "mV", 16)
    h = physio.write_wfdb(d, "r61", rate, [dict(adc=a16, fmt=61, gain=200, baseline=0, units="uV", desc="ECG")])
    cases["61"] = _case(h, "ECG", physical(a16, 61, 200), rate, "uV", 16)
    # One signal at twice the frame rate (two samples a frame), one at the frame rate.
    fast = physio.ecg_like(2 * n, 2 * rate, 3)
    h = physio.write_wfdb(d, "rspf", rate, [
        dict(adc=fast, fmt=16, gain=200, baseline=0, units="mV", desc="fast", spf=2),
        dict(adc=b, fmt=16, gain=200, baseline=0, units="mV", desc="slow")])
    cases["16x2-fast"] = _case(h, "fast", physical(fast, 16, 200), 2 * rate, "mV", 16)
    cases["16x2-slow"] = _case(h, "slow", physical(b, 16, 200), rate, "mV", 16)
    # EDF+ with a Latin-1 degree sign in a unit, continuous and with a 4 s gap.
    erate, seconds = 256, 20
    x = physio.ecg_like(erate * seconds, erate, 4)
    temp = (np.arange(erate * seconds) % 200) - 100
    ecg = dict(digital=x, label="ECG", units="uV", pmin=-32768, pmax=32767, dmin=-32768, dmax=32767)
    e = physio.write_edf(d / "e.edf", erate, [
        ecg, dict(digital=temp, label="Temp", units=b"\xb0C", pmin=-100, pmax=100, dmin=-100, dmax=100)])
    cases["edf-ECG"] = _case(e, "ECG", x.astype(float), erate, "uV", 16)
    cases["edf-Temp"] = _case(e, "Temp", temp.astype(float), erate, "\u00b0C", 16)
    onsets = list(range(8)) + list(range(12, 24))
    e = physio.write_edf(d / "ed.edf", erate, [dict(ecg, units=b"\xb0C")], onsets=onsets)
    gapped = np.concatenate([x[:8 * erate], np.full(4 * erate, np.nan), x[8 * erate:]])
    cases["edfd-gap"] = _case(e, "ECG", gapped, erate, "\u00b0C", 16)
    return cases
