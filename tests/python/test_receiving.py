"""The receiving side from Python: reconstruct() against sigcomp-host decode --reconstruct,
evaluate() against sigcomp-host evaluate, and the figures recomputed here from the
signals the evaluation returns."""

import json
import warnings

import numpy as np
import pytest

from harness import REPO, ecg, sigcomp, tool, write_signal


def record(rng, blocks=3):
    """An ECG-like record: the shipped block repeated with noise and a drift."""
    n = 1024 * blocks + 300
    x = np.resize(ecg(), n) + rng.normal(0, 0.02, n) + np.linspace(0, 0.3, n)
    return np.round(x, 4)  # values a 9-character field carries exactly


def figures(x, y):
    """PRD, PRDN (percent), SNR (dB), largest error: computed here, not by the module."""
    x, y = np.asarray(x, float), np.asarray(y, float)
    err = np.sum((x - y) ** 2)
    centred = np.sum((x - x.mean()) ** 2)
    return (100 * np.sqrt(err / np.sum(x ** 2)), 100 * np.sqrt(err / centred),
            10 * np.log10(centred / err), np.max(np.abs(x - y)))


def assert_figures(got, x, y):
    assert got.samples == len(x)
    np.testing.assert_allclose([got.prd, got.prdn, got.snr_db, got.largest], figures(x, y),
                               rtol=1e-9)


def test_reconstruct_is_the_tools(rng):
    for samples in (ecg(), record(rng)[:1024] * 1e-3, rng.normal(0, 1, 1024)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
            reply = sigcomp.Node().compress(samples)
        _, out, _ = tool("decode", "--reconstruct", "-", stdin=reply.wire)
        want = np.array([float(v) for v in out.split()])
        signal, span = sigcomp.reconstruct(reply)
        np.testing.assert_array_equal(signal, want)
        np.testing.assert_array_equal(sigcomp.reconstruct(reply.coefficients)[0], want)
        np.testing.assert_array_equal(
            sigcomp.reconstruct(reply.coefficients.astype(np.float32))[0].shape, (1024,))
        assert span.dtype == bool and span.shape == (1024,)
        assert np.flatnonzero(span).tolist() == list(range(919))


@pytest.mark.parametrize("hop", [1024, 919, 300])
def test_evaluate_is_the_tools(tmp_path, rng, hop):
    samples = record(rng)
    path = write_signal(tmp_path / "record.txt", samples)
    _, out, _ = tool("evaluate", path, "--hop", hop, "--json")
    want = json.loads(out)
    got = sigcomp.evaluate(samples, hop=hop)
    assert json.loads(got.to_json())["blocks"] == want["blocks"]
    np.testing.assert_array_equal(got.rebuilt, want["rebuilt"])
    np.testing.assert_array_equal(got.filtered, want["filtered"])
    assert [b.start for b in got.blocks] == [b["start"] for b in want["blocks"]]
    whole = want["whole_record"]
    for name in ("coding", "total"):
        for part in ("span", "whole"):
            mine = getattr(getattr(got, name), part)
            theirs = whole[name][part]
            assert [mine.samples, mine.prd, mine.prdn, mine.snr_db, mine.largest] == \
                [theirs[k] for k in ("samples", "prd", "prdn", "snr_db", "largest")]
    assert got.costs.request_bytes == whole["costs"]["request_bytes"]
    assert got.costs.ratio == whole["costs"]["ratio"]
    # The same from a Record read by the module as from the array.
    again = sigcomp.evaluate(sigcomp.read_record(str(path)), hop=hop)
    np.testing.assert_array_equal(again.rebuilt, got.rebuilt)


def test_evaluate_figures_recomputed_from_its_signals(rng):
    samples = record(rng)
    ev = sigcomp.evaluate(samples, hop=919)
    span = np.flatnonzero(sigcomp.reconstruct(np.zeros(1024))[1])
    for b in ev.blocks:
        x = samples[b.start:b.start + 1024]
        np.testing.assert_array_equal(b.input, x)
        reply = sigcomp.Node().compress(x)  # a full block's reply needs nothing before it
        np.testing.assert_array_equal(b.coefficients, reply.coefficients)
        np.testing.assert_array_equal(b.rebuilt, sigcomp.reconstruct(reply)[0])
        assert_figures(b.coding.span, b.filtered[span], b.rebuilt[span])
        assert_figures(b.coding.whole, b.filtered, b.rebuilt)
        assert_figures(b.total.span, x[span], b.rebuilt[span])
        assert b.costs.request_bytes == reply.request_bytes
        assert b.costs.reply_bytes == reply.reply_bytes and b.costs.ratio == reply.ratio
    # The record: every sample but the last 105 recovered at this hop.
    n = len(samples)
    assert ev.unrecovered == [(n - 105, n - 1)]
    recovered = slice(0, n - 105)
    assert_figures(ev.coding.span, ev.filtered[recovered], ev.rebuilt[recovered])
    assert_figures(ev.total.whole, samples, ev.rebuilt)
    assert ev.costs.request_bytes == sum(b.costs.request_bytes for b in ev.blocks)
    assert ev.costs.ratio == pytest.approx(
        ev.costs.request_bytes / sum(b.costs.reply_bytes for b in ev.blocks))
    assert "record" in ev.table()


@pytest.mark.parametrize("samples,hop,exception,words", [
    (np.zeros(1023), 1024, ValueError, "1023 samples, fewer than one block of 1024"),
    (np.r_[np.zeros(2000), np.inf], 1024, ValueError, "sample 2000 is inf"),
    (np.zeros(2048), 0, ValueError, "hop: expected 1 to 1024"),
    (np.zeros(2048), 1025, ValueError, "hop: expected 1 to 1024"),
    (np.zeros(2048, dtype=np.int16), 1024, TypeError, "dtype int16"),
    (np.zeros((2, 2048)), 1024, ValueError, "1-D array"),
])
def test_evaluate_bad_arguments(samples, hop, exception, words):
    with pytest.raises(exception, match=words):
        sigcomp.evaluate(samples, hop=hop)


def test_compare_is_the_formulas(rng):
    x = rng.normal(0, 1, 500)
    y = x + rng.normal(0, 0.1, 500)
    assert_figures(sigcomp.compare(x, y), x, y)
    mask = np.zeros(500, bool)
    mask[100:300] = True
    assert_figures(sigcomp.compare(x, y, mask), x[mask], y[mask])
    exact = sigcomp.compare(x, x)
    assert (exact.prd, exact.snr_db) == (0, np.inf)
    with pytest.raises(ValueError, match="expected 500 values, got 499"):
        sigcomp.compare(x, y[:499])


def test_read_record_errors_name_the_file(tmp_path):
    with pytest.raises(sigcomp.RecordError, match="nope.hea"):
        sigcomp.read_record(str(tmp_path / "nope.hea"))
    (tmp_path / "bad.txt").write_text("1.0\nabc\n")
    with pytest.raises(sigcomp.RecordError, match="bad.txt:2"):
        sigcomp.read_record(str(tmp_path / "bad.txt"))


def test_evaluate_warns_of_inexact_samples_as_the_tool_does():
    samples = np.r_[ecg(), ecg()]
    samples[1500] = 1.23456789e-20
    with pytest.warns(sigcomp.InexactSampleWarning,
                      match=r'sample 1500: 1\.23456789e-20 is sent as "12346e-24"'):
        sigcomp.evaluate(samples)


def test_evaluate_takes_the_tools_options(tmp_path, rng):
    """Paths (str or pathlib.Path, one or several), windows and gaps, as the CLI takes them."""
    samples = record(rng)
    gapped = samples.copy()
    gapped[2000:2010] = np.nan
    path = write_signal(tmp_path / "gaps.txt", gapped)
    _, out, _ = tool("evaluate", path, "--from", "s100", "--to", "s3200", "--bits", "12", "--json")
    want = json.loads(out)
    got = sigcomp.evaluate(path, from_=100, to="s3200", bits=12)
    assert json.loads(got.to_json())["blocks"] == want["blocks"]
    assert (got.first_sample, got.missing, got.bits_per_sample) == (100, 10, 12)
    # Indices into got.samples; first_sample makes them the file's numbers.
    assert got.segments == [(0, 1899), (1910, 3099)]
    assert all(not np.isnan(got.samples[b.start:b.start + 1024]).any() for b in got.blocks)
    assert [b.start + 100 for b in got.blocks] == [b["start"] for b in want["blocks"]]
    several = sigcomp.evaluate([path, str(path)], hop=1024)
    assert [e.hop for e in several] == [1024, 1024]
    with pytest.raises(sigcomp.RecordError, match="cannot open"):
        sigcomp.evaluate(tmp_path / "none.txt")
    with pytest.raises(ValueError, match="sampling rate is unknown"):
        sigcomp.evaluate(samples, from_="0:01")


def test_read_record_takes_paths_channel_numbers_and_windows(tmp_path):
    # Two signals in one file, frames (Temp, Raw); the header holds a Latin-1 unit (0xB0,
    # degrees), and Raw a missing sample and no gain.
    values = [10, -32768, 30, 40, 50, 60]
    (tmp_path / "t.dat").write_bytes(b"".join(v.to_bytes(2, "little", signed=True) for v in values))
    (tmp_path / "t.hea").write_bytes(
        b"t 2 100 3\nt.dat 16 10/\xb0C 16 0 0 90 0 Temp\nt.dat 16 0 16 0 0 -32668 0 Raw\n")
    temp = sigcomp.read_record(tmp_path / "t.hea")
    assert (temp.units, temp.channel, temp.bits_per_sample) == ("\u00b0C", "Temp", 16)
    assert list(temp.samples) == [1.0, 3.0, 5.0]
    with pytest.warns(sigcomp.ToolWarning, match="uncalibrated"):
        raw = sigcomp.read_record(tmp_path / "t.hea", channel=2)
    assert (raw.units, raw.missing_samples) == ("adu", 1)
    assert np.isnan(raw.samples[0]) and list(raw.samples[1:]) == [40.0, 60.0]
    part = sigcomp.read_record(str(tmp_path / "t.hea"), channel="Temp", start=1, stop=3)
    assert (list(part.samples), part.first_sample) == ([3.0, 5.0], 1)
    with pytest.raises(TypeError, match="channel"):
        sigcomp.read_record(tmp_path / "t.hea", channel=1.5)


def test_an_evaluation_is_named_after_its_record(rng, tmp_path):
    # A Record read from a file names its results, and its rows in a summary, as the
    # file's own path does; an array has no name of its own.
    samples = record(rng)
    path = write_signal(tmp_path / "rec.txt", samples)
    cases = [(samples, "samples"),
             (str(path), str(path)),
             (sigcomp.read_record(str(path)), str(path)),
             (sigcomp.read_record(path), str(path)),
             (sigcomp.read_record(path, start=100, stop=3300), str(path))]
    for given, name in cases:
        ev = sigcomp.evaluate(given)
        assert ev.name == name
        assert sigcomp.summary([ev])["rows"][0]["record"] == name


def test_a_summary_over_mixed_units_warns_of_its_totals(tmp_path):
    # Summed squared errors of records in mV and in uV are not comparable; one unit is.
    (tmp_path / "100.dat").write_bytes((REPO / "data" / "mitdb-100" / "100.dat").read_bytes())
    for units, gain in (("mV", "200/mV"), ("uV", "0.2/uV")):
        (tmp_path / f"{units}.hea").write_text(
            f"{units} 2 360 650000\n100.dat 212 {gain} 11 1024 995 -22131 0 MLII\n"
            f"100.dat 212 {gain} 11 1024 1011 20052 0 V5\n")
    ev = {u: sigcomp.evaluate(str(tmp_path / f"{u}.hea"), to="5", signals=False)
          for u in ("mV", "uV")}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert sigcomp.summary([ev["mV"], ev["mV"]])["totals"]["units"] == "mV"
    with pytest.warns(sigcomp.ToolWarning, match=r"different units \(mV, uV\).*PRD") as said:
        assert sigcomp.summary([ev["mV"], ev["uV"]])["totals"]["units"] is None
    assert len(said) == 1


def test_record_errors_quoting_header_bytes_are_text(tmp_path):
    (tmp_path / "bad.hea").write_bytes(b"bad 1 \xb0\n")
    with pytest.raises(sigcomp.RecordError, match="sampling frequency \"\u00b0\""):
        sigcomp.read_record(tmp_path / "bad.hea")
    (tmp_path / "bad.txt").write_bytes(b"1\n\xff\xfe\n")
    with pytest.raises(sigcomp.RecordError, match="bad.txt:2"):
        sigcomp.read_record(tmp_path / "bad.txt")


def test_evaluations_in_threads_are_their_own(rng):
    # Each call keeps its own messages: results as one after the other, and a warning
    # goes to the thread whose record caused it, once.
    import threading
    from concurrent.futures import ThreadPoolExecutor

    clean = [record(rng) for _ in range(3)]
    inexact = np.r_[ecg(), ecg()]
    inexact[1500] = 1.23456789e-20
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        want = [sigcomp.evaluate(x).to_json() for x in clean + [inexact]]

    seen = []

    def shown(message, category, *rest, **kwargs):
        seen.append((threading.get_ident(), category, str(message)))

    def run(x):
        return threading.get_ident(), sigcomp.evaluate(x).to_json()

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = shown
        with ThreadPoolExecutor(4) as pool:
            done = list(pool.map(run, (clean + [inexact]) * 3))
    assert [json for _, json in done] == want * 3
    inexact_threads = [ident for ident, _ in done[3::4]]
    assert sorted(ident for ident, _, _ in seen) == sorted(inexact_threads)
    assert all(category is sigcomp.InexactSampleWarning and "sample 1500" in text
               for _, category, text in seen)
