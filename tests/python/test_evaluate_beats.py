"""The beat figures of evaluate, recomputed from the beat lists it returns."""

import json

import numpy as np
import pytest

from harness import REPO, sigcomp, tool

RECORD = REPO / "data" / "mitdb-100" / "100.hea"


def matched(reference, test, window):
    """One-to-one matches within `window` samples, the closest pairs first."""
    pairs = sorted((abs(r - t), i, j) for i, r in enumerate(reference)
                   for j, t in enumerate(test) if abs(r - t) <= window)
    ref_taken, test_taken = {}, set()
    for _, i, j in pairs:
        if i not in ref_taken and j not in test_taken:
            ref_taken[i] = j
            test_taken.add(j)
    return ref_taken, test_taken


def scored(sample, beats):
    return sample >= beats["scored_from_sample"] and any(
        r["first"] <= sample <= r["last"] for r in beats["scored_ranges"])


@pytest.mark.parametrize("hop", [919, 819])
def test_beat_scores_recomputed_from_the_lists(hop):
    ev = sigcomp.evaluate(RECORD, channel="MLII", to="120", hop=hop, annotations="atr")
    beats = ev.beats
    assert beats["reference_source"] == "annotations"
    window = round(0.150 * ev.frequency_hz)
    for side, found in (("input", beats["input_beats"]), ("rebuild", beats["rebuild_beats"])):
        ref_taken, test_taken = matched(beats["reference_beats"], found, window)
        tp = sum(1 for i, r in enumerate(beats["reference_beats"])
                 if i in ref_taken and scored(r, beats))
        fn = sum(1 for i, r in enumerate(beats["reference_beats"])
                 if i not in ref_taken and scored(r, beats))
        fp = sum(1 for j, t in enumerate(found) if j not in test_taken and scored(t, beats))
        assert (beats[side]["tp"], beats[side]["fn"], beats[side]["fp"]) == (tp, fn, fp), side
        assert beats[side]["se_percent"] == pytest.approx(100 * tp / (tp + fn))
        assert beats[side]["plus_p_percent"] == pytest.approx(100 * tp / (tp + fp))
        assert beats[side]["se_percent"] >= 99.5


def test_beats_are_the_tools():
    ev = sigcomp.evaluate(RECORD, channel="V5", to="60", annotations="atr")
    _, out, _ = tool("evaluate", RECORD, "--channel", "V5", "--to", "60", "--annotations", "atr",
                     "--json")
    assert json.loads(out)["beats"] == ev.beats


def test_annotations_need_a_record_file():
    with pytest.raises(ValueError, match="annotations"):
        sigcomp.evaluate(np.zeros(2048), annotations="atr")


def test_jobs_change_nothing():
    one = sigcomp.evaluate(RECORD, channel="MLII", to="60", jobs=1)
    many = sigcomp.evaluate(RECORD, channel="MLII", to="60", jobs=4)
    assert one.to_json() == many.to_json()
    with pytest.raises(ValueError, match="jobs"):
        sigcomp.evaluate(RECORD, jobs=-1)


def test_leaving_the_beats_out_changes_no_other_figure():
    scored = json.loads(sigcomp.evaluate(RECORD, channel="MLII", to="60").to_json())
    left = sigcomp.evaluate(RECORD, channel="MLII", to="60", beats=False)
    assert left.beats is None
    plain = json.loads(left.to_json())
    _, out, _ = tool("evaluate", RECORD, "--channel", "MLII", "--to", "60", "--no-beats", "--json")
    assert json.loads(out) == plain
    scored.pop("beats")
    plain_row = plain["whole_record"].pop("row")
    scored_row = scored["whole_record"].pop("row")
    assert plain == scored
    assert plain_row.keys() == scored_row.keys()
    for k, v in plain_row.items():
        assert v is None if k.startswith(("beats_", "rr_error_")) else v == scored_row[k], k
    with pytest.raises(ValueError, match="annotations"):
        sigcomp.evaluate(RECORD, beats=False, annotations="atr")
