"""Every figure of an evaluation recomputed from its JSON alone, by the textbook
definitions, as a reader of a paper using the tool would check them."""

import json

import numpy as np
import pytest

from harness import tool
from test_records import nan_array

DELAY = 100  # the node's two 101-tap linear-phase filters


def figures(ref, out):
    err = np.sum((ref - out) ** 2)
    centred = np.sum((ref - ref.mean()) ** 2)
    return dict(samples=len(ref), prd=100 * np.sqrt(err / np.sum(ref ** 2)),
                prdn=100 * np.sqrt(err / centred), snr_db=10 * np.log10(centred / err),
                largest=np.max(np.abs(ref - out)))


def assert_figures(got, want):
    assert got["samples"] == want["samples"]
    for key in ("prd", "prdn", "snr_db", "largest"):
        assert got[key] == pytest.approx(want[key], rel=1e-9), key


class Signals:
    """A single record's JSON as arrays, with the masks the figures are taken over."""

    def __init__(self, d):
        self.d = d
        self.x, self.f, self.y = (nan_array(d[k]) for k in ("input", "filtered", "rebuilt"))
        first = d["first_sample"]
        self.recovered = ~np.isnan(self.f)
        for r in d["unrecovered"]["ranges"]:
            self.recovered[r["first"] - first:r["last"] + 1 - first] = False
        # The input 100 samples before each rebuilt sample, within the same gap-free run.
        self.delayed = np.full(len(self.x), np.nan)
        for s in d["segments"]:
            a, b = s["first"] - first, s["last"] + 1 - first
            self.delayed[a + DELAY:b] = self.x[a:b - DELAY]
        self.aligned = self.recovered & ~np.isnan(self.delayed)


def evaluate_json(case, *args):
    _, out, _ = tool("evaluate", case.path, "--channel", case.channel, "--json", *args)
    return json.loads(out)


@pytest.mark.parametrize("case", ["16-two-files-I", "212-V5", "edfd-gap"])
def test_record_figures_follow_from_its_signals(records, case):
    c = records[case]
    s = Signals(evaluate_json(c))
    whole = s.d["whole_record"]
    m, a = s.recovered, s.aligned
    assert_figures(whole["coding"]["span"], figures(s.f[m], s.y[m]))
    assert_figures(whole["total_aligned"]["span"], figures(s.delayed[a], s.y[a]))
    assert_figures(whole["filters"]["span"], figures(s.delayed[a], s.f[a]))

    row = whole["row"]
    coded = int((~np.isnan(s.f)).sum())
    assert row["original_bits"] == coded * c.bits
    assert row["reply_bits"] == 8 * whole["costs"]["reply_bytes"] == 8 * sum(b["costs"]["reply_bytes"] for b in s.d["blocks"])
    assert row["cr_bits"] == pytest.approx(coded * c.bits / (8 * whole["costs"]["reply_bytes"]), rel=1e-12)
    assert row["qs"] == pytest.approx(row["cr_bits"] / whole["coding"]["span"]["prd"], rel=1e-12)


@pytest.mark.parametrize("case", ["16-two-files-I", "edfd-gap"])
def test_block_figures_follow_from_the_block(records, case):
    d = evaluate_json(records[case])
    for b in d["blocks"]:
        f, y = np.array(b["filtered"]), np.array(b["rebuilt"])
        assert_figures(b["coding"]["span"], figures(f[:919], y[:919]))
        assert_figures(b["coding"]["whole"], figures(f, y))
        assert b["costs"]["reply_bytes"] == 16 * (b["costs"]["values_sent"] + 2)


def test_filters_share_splits_one_error_over_one_set_of_samples(records):
    s = Signals(evaluate_json(records["16-two-files-I"]))
    a = s.aligned
    filters = np.sum((s.delayed[a] - s.f[a]) ** 2)
    coding = np.sum((s.f[a] - s.y[a]) ** 2)
    assert s.d["whole_record"]["row"]["filters_share"] == pytest.approx(100 * filters / (filters + coding), rel=1e-9)


@pytest.fixture(scope="module")
def database(records, tmp_path_factory):
    """A directory of three WFDB records with a RECORDS file, evaluated on every channel."""
    d = tmp_path_factory.mktemp("db")
    names = []
    for case in ("212-MLII", "16-two-files-I", "61"):
        header = records[case].path
        for f in header.parent.glob(header.stem + "*"):
            (d / f.name).write_bytes(f.read_bytes())
        names.append(header.stem)
    (d / "RECORDS").write_text("\n".join(names) + "\n")
    _, out, _ = tool("evaluate", d, "--channel", "all", "--json", "--signals")
    return json.loads(out)


def test_database_totals_follow_from_the_records(database):
    err = ref2 = centred = 0.0
    for d in database["records"]:
        s = Signals(d)
        f, y = s.f[s.recovered], s.y[s.recovered]
        err += np.sum((f - y) ** 2)
        ref2 += np.sum(f ** 2)
        centred += np.sum((f - f.mean()) ** 2)  # each record about its own mean
    t, rows = database["totals"], database["rows"]
    assert len(rows) == 5
    assert t["coding_prd"] == pytest.approx(100 * np.sqrt(err / ref2), rel=1e-9)
    assert t["coding_prdn"] == pytest.approx(100 * np.sqrt(err / centred), rel=1e-9)
    assert t["coding_snr_db"] == pytest.approx(10 * np.log10(centred / err), rel=1e-9)
    for key in ("samples", "missing", "unrecovered", "blocks", "coding_samples", "original_bits",
                "reply_bits", "request_bytes", "reply_bytes"):
        assert t[key] == sum(r[key] for r in rows), key
    assert t["cr_bits"] == pytest.approx(t["original_bits"] / t["reply_bits"], rel=1e-12)
    assert t["qs"] == pytest.approx(t["cr_bits"] / t["coding_prd"], rel=1e-12)


def test_every_sample_of_a_row_is_accounted_for(records):
    # V5 has a 10-sample gap at 4000 that leaves a 990-sample run no block can hold.
    row = evaluate_json(records["212-V5"])["whole_record"]["row"]
    skipped = [row[k] for k in ("skipped", "too_short", "skipped_samples") if k in row]
    assert skipped, f"no count of skipped samples among {sorted(row)}"
    assert row["samples"] == row["missing"] + skipped[0] + row["coding_samples"] + row["unrecovered"]


def test_unrecovered_text_names_the_samples_it_lists(records):
    d = evaluate_json(records["212-V5"])
    assert [(r["first"], r["last"]) for r in d["unrecovered"]["ranges"]] == [(3895, 3999)]
    assert "record's last" not in d["unrecovered"]["text"]
