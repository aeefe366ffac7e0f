"""Many records at once: evaluate from several threads, evaluate_many on this machine and on
a Dask cluster against sigcomp-host's several-record JSON, and Evaluation through pickle
(how a cluster's worker hands its result back)."""

import json
import logging
import os
import pickle
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from harness import BUILD, REPO, sigcomp, tool

RECORD = str(REPO / "data" / "mitdb-100" / "100.hea")
# Three short runs: both channels of a minute, and the second channel again later on.
RUNS = [(RECORD, "MLII"), (RECORD, 2), RECORD]
WINDOW = {"to": "60"}


def rows_of(evaluations):
    return sigcomp.summary(evaluations)["rows"]


@pytest.mark.parametrize("jobs", [1, 0])
def test_evaluate_many_is_the_tools_several_record_run(jobs):
    _, out, _ = tool("evaluate", RECORD, "--channel", "all", "--to", "60", "--blocks", "--json")
    want = json.loads(out)
    got = sigcomp.evaluate_many([RECORD], channel="all", blocks=True, jobs=jobs, **WINDOW)
    assert got == {k: v for k, v in want.items() if k != "records"}
    assert len(got["rows"]) == 2 and got["totals"]["record"] == "2 runs"
    # A (path, channel) pair names one channel, in the order given.
    pairs = sigcomp.evaluate_many([(RECORD, 2), (RECORD, "MLII")], jobs=jobs, **WINDOW)
    assert pairs["rows"] == want["rows"][::-1]
    # A directory is its records, each a list item even when it holds one.
    folder = os.path.dirname(RECORD)
    assert sigcomp.evaluate_many(folder, channel="all", blocks=True, jobs=jobs, **WINDOW) == got
    assert len(sigcomp.evaluate(folder, signals=False, **WINDOW)) == 1


def test_threads_evaluating_records_at_once_get_what_one_after_another_gets():
    runs = [dict(WINDOW, channel=c) for c in ("MLII", "V5")] + [{"from_": "60", "to": "120"}]
    want = [rows_of([sigcomp.evaluate(RECORD, jobs=1, signals=False, **o)]) for o in runs]
    with ThreadPoolExecutor(4) as pool:
        got = list(pool.map(
            lambda o: rows_of([sigcomp.evaluate(RECORD, jobs=2, signals=False, **o)]), runs * 2))
    assert got == want * 2


def test_figures_only_evaluations_keep_every_figure():
    full = sigcomp.evaluate(RECORD, **WINDOW)
    bare = sigcomp.evaluate(RECORD, signals=False, **WINDOW)
    assert rows_of([bare]) == rows_of([full])
    assert bare.beats == full.beats
    assert bare.samples.size == 0 and bare.blocks[0].input.size == 0
    assert len(bare.blocks) == len(full.blocks)


def gapped():
    samples = np.sin(np.arange(5000) / 7.0)
    samples[2200:2210] = np.nan
    return samples


@pytest.mark.parametrize("make", [
    lambda: sigcomp.evaluate(RECORD, channel=2, annotations="atr", **WINDOW),
    lambda: sigcomp.evaluate(RECORD, signals=False, **WINDOW),
    lambda: sigcomp.evaluate(gapped(), hop=1024),
], ids=["signals and annotated beats", "figures only", "array with a gap"])
def test_an_evaluation_survives_pickle_bit_for_bit(make):
    ev = make()
    again = pickle.loads(pickle.dumps(ev))
    assert again.__getstate__() == ev.__getstate__()
    assert again.to_json() == ev.to_json()
    assert (again.table(), again.beats) == (ev.table(), ev.beats)
    assert sigcomp.summary([again, again]) == sigcomp.summary([ev, ev])


@pytest.mark.parametrize("damage, words", [
    (lambda s: s[:-1], "cut short"),
    (lambda s: s + b"\0", "past its end"),
    (lambda s: s.replace(sigcomp.__version__.encode(), b"0.0.0", 1), "not an evaluation of this"),
    # The name's length, just past the tag, far beyond the bytes there are.
    (lambda s: s[:s.index(b"\n") + 5] + b"\xff" * 8 + s[s.index(b"\n") + 13:], "cut short"),
])
def test_a_damaged_state_is_refused(damage, words):
    state = sigcomp.evaluate(gapped(), signals=False).__getstate__()
    blank = sigcomp.Evaluation.__new__(sigcomp.Evaluation)
    with pytest.raises(sigcomp.Error, match=words):
        blank.__setstate__(damage(state))


@pytest.mark.parametrize("records, options, exception, words", [
    ([], {}, ValueError, "none given"),
    ([RECORD], {"hops": 3}, TypeError, "unknown option hops"),
    ([(RECORD, 1.5)], {}, TypeError, "channel"),
    ([RECORD, "/nowhere/none.hea"], {}, sigcomp.RecordError, "none.hea: cannot open"),
    ([RECORD], {"hop": 0}, ValueError, "hop"),
])
def test_evaluate_many_errors(records, options, exception, words):
    with pytest.raises(exception, match=words):
        sigcomp.evaluate_many(records, **options)


def test_progress_draws_the_tools_bar(capfd):
    sigcomp.evaluate_many(RUNS[:2], progress=True, **WINDOW)
    assert "2/2 records" in capfd.readouterr().err


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (Debian python3-distributed)")
    # The workers are processes of their own: PYTHONPATH names the build to them however
    # they are started.
    with pytest.MonkeyPatch.context() as env:
        env.setenv("PYTHONPATH", os.pathsep.join(filter(None, [str(BUILD),
                                                                os.environ.get("PYTHONPATH")])))
        with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                      dashboard_address=None,
                                      silence_logs=logging.ERROR) as cluster:
            with distributed.Client(cluster) as c:
                yield c


def test_a_cluster_gives_the_local_rows(client):
    runs = RUNS + [RECORD]  # the same task twice: one evaluation, two rows
    want = sigcomp.evaluate_many(runs, blocks=True, **WINDOW)
    assert sigcomp.evaluate_many(runs, client, blocks=True, progress=True, **WINDOW) == want
    assert sigcomp.evaluate_many([RECORD], client, channel="all", **WINDOW) == \
        sigcomp.evaluate_many([RECORD], channel="all", **WINDOW)


@pytest.mark.parametrize("records, options, exception, words", [
    ([RECORD, "/nowhere/none.hea"], {}, sigcomp.RecordError, "none.hea: cannot open"),
    ([RECORD], {"hop": 2000}, ValueError, "100.hea: hop: expected 1 to 1024"),
    ([(RECORD, "V5")], {"from_": "40:00"}, sigcomp.RecordError,
     "100.hea \\(channel V5\\): the window 864000"),
])
def test_a_workers_error_is_the_modules_naming_the_record(client, records, options, exception,
                                                          words):
    with pytest.raises(exception, match=words):
        sigcomp.evaluate_many(records, client, **options)


def test_a_workers_warnings_are_given_here(client, tmp_path):
    samples = (np.sin(np.arange(3000) / 9.0) * 500).astype("<i2")
    samples.tofile(tmp_path / "u.dat")
    checksum = int(samples.astype(np.int64).sum() % 65536)
    checksum -= 65536 if checksum >= 32768 else 0
    (tmp_path / "u.hea").write_text(f"u 1 250 3000\nu.dat 16 0 16 0 0 {checksum} 0 Raw\n")
    with pytest.warns(sigcomp.ToolWarning, match="u.hea: signal 1 is uncalibrated"):
        got = sigcomp.evaluate_many([tmp_path / "u.hea"], client)
    assert got["rows"][0]["units"] == "adu"


@pytest.mark.parametrize("failure, channel, kind, text", [
    (sigcomp.RecordError("r.hea: cannot open"), "2", sigcomp.RecordError,
     "r.hea (channel 2): cannot open"),
    (ValueError("hop: expected 1 to 1024"), "", ValueError, "r.hea: hop: expected 1 to 1024"),
    # What no evaluation raises: a worker lost, or one without the module.
    (ModuleNotFoundError("No module named 'sigcomp'"), "", sigcomp.Error,
     "r.hea: on a worker: ModuleNotFoundError: No module named 'sigcomp'"),
    (KeyError("x"), "V5", sigcomp.Error, "r.hea (channel V5): on a worker: KeyError: 'x'"),
])
def test_a_workers_failure_as_raised_here(failure, channel, kind, text):
    raised = sigcomp._named(failure, "r.hea", channel)
    assert type(raised) is kind and str(raised) == text
