"""The module's requests and replies against sigcomp-host itself: the same bytes for the
same samples and streams, whatever the stream, however it is cut into feeds, and with
several nodes fed in turn."""

import json
import re
import subprocess
import warnings

import numpy as np
import pytest

from harness import HOST_TOOL, REPO, ecg, sigcomp, tool, write_signal

INEXACT = re.compile(r"(\d+) samples? (?:is|are) not reproduced exactly")
HOSTILE = json.loads((REPO / "tests" / "hostile" / "requests.json").read_text())


def chunk_bytes(chunk):
    one = chunk["text"].encode("ascii") if "text" in chunk else bytes.fromhex(chunk["hex"])
    return one * chunk.get("repeat", 1)


def stream(chunks):
    # A wait before a chunk ("later_ms") changes nothing for a host that sends as the
    # node reads.
    return b"".join(chunk_bytes(c) for c in chunks)


def feed_in_pieces(node, data, rng):
    """Feeds `data` cut at random places; returns the replies joined."""
    out = []
    at = 0
    while at < len(data):
        n = int(rng.integers(1, 3000))
        out += node.feed(data[at:at + n])
        at += n
    return b"".join(out)


def random_signal(rng, n):
    """Samples of the kinds a user sends: ECG-like, wide-ranging, small, whole numbers."""
    kind = rng.integers(4)
    if kind == 0:
        x = np.cumsum(rng.normal(0, 0.05, n))
    elif kind == 1:
        x = rng.normal(0, 1, n) * 10.0 ** rng.uniform(-20, 20, n)
    elif kind == 2:
        x = rng.uniform(-1e-3, 1e-3, n)
    else:
        x = rng.integers(-2048, 2048, n).astype(np.float64)
    return x.astype(np.float32) if rng.integers(2) else x


def quiet_request(samples):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        return sigcomp.request(samples)


def test_requests_and_inexact_warnings_are_the_tools(tmp_path, rng):
    for k in range(12):
        samples = random_signal(rng, int(rng.choice([1, 7, 300, 1023, 1024])))
        path = write_signal(tmp_path / f"s{k}.txt", samples)
        _, want, err = tool("request", path)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = sigcomp.request(samples)
        assert got == want, f"signal {k}"
        inexact = [w for w in caught if issubclass(w.category, sigcomp.InexactSampleWarning)]
        # Both name the same count of samples (none: no warning from either).
        assert INEXACT.findall(str(inexact[0].message) if inexact else "") == \
            INEXACT.findall(err), err


def test_random_streams_answered_as_the_tool_answers_them(rng):
    # Two nodes fed in turn, each its own stream cut at random places: their state must
    # not mix, and each must answer as a fresh tool run does. Short requests keep the
    # older samples behind theirs, so the order within a stream counts.
    streams = []
    for _ in range(2):
        lengths = rng.choice([1, 5, 512, 1000, 1024], size=6)
        streams.append(b"".join(quiet_request(random_signal(rng, int(n))) for n in lengths))
    nodes = [sigcomp.Node(), sigcomp.Node()]
    got = [b"", b""]
    pieces = [0, 0]
    while any(pieces[i] < len(streams[i]) for i in range(2)):
        for i in range(2):
            n = int(rng.integers(1, 5000))
            got[i] += b"".join(nodes[i].feed(streams[i][pieces[i]:pieces[i] + n]))
            pieces[i] += n
    for i in range(2):
        _, want, _ = tool("model", stdin=streams[i])
        assert got[i] == want, f"stream {i}"
        assert sigcomp.model(streams[i]) == want
        assert nodes[i].pending_bytes == 0


def test_random_bytes_answered_as_the_tool_answers_them(rng):
    # Streams no request builder makes: digits, blanks, signs, junk and control bytes.
    alphabet = np.frombuffer(b"0123456789     +-.eE\x00\x7fz\xff", dtype=np.uint8)
    for k in range(4):
        data = b"1024" + bytes(rng.choice(alphabet, size=int(rng.integers(9000, 40000))))
        status, want, err = tool("model", stdin=data, check=False)
        node = sigcomp.Node()
        assert feed_in_pieces(node, data, rng) == want, f"stream {k}"
        if status == 0:
            assert sigcomp.model(data) == want and node.pending_bytes == 0
        else:
            with pytest.raises(sigcomp.Error) as raised:
                sigcomp.model(data)
            assert str(raised.value) in err
            assert raised.value.replies == want


@pytest.mark.parametrize("case", HOSTILE["cases"], ids=lambda c: c["name"])
def test_hostile_streams_answered_as_the_tool_answers_them(case, rng):
    normal = stream(HOSTILE["normal"])
    for lead in (b"", normal):  # on a fresh node, and after a normal request
        data = lead + stream(case["send"]) + normal
        status, want, err = tool("model", stdin=data, check=False)
        assert status == 0, err
        assert feed_in_pieces(sigcomp.Node(), data, rng) == want
        assert sigcomp.model(data) == want


def test_compress_is_the_tools_reply_and_keeps_the_nodes_state(tmp_path):
    signal = ecg()
    node = sigcomp.Node()
    short = signal[:100] * 2
    requests = quiet_request(signal) + quiet_request(short)
    _, want, _ = tool("model", stdin=requests)
    full = node.compress(signal)
    half = node.compress(short)
    assert full.wire + half.wire == want
    # The short request's reply depends on the block before it: a fresh node differs.
    assert sigcomp.Node().compress(short).wire != half.wire

    _, decoded, _ = tool("decode", "--json", "-", stdin=full.wire)
    [reply] = json.loads(decoded)
    assert full.values == reply["values"]
    assert full.runs == [(r["value"], r["length"]) for r in reply["runs"]]
    for name, level in reply["levels"].items():
        np.testing.assert_array_equal(full.levels[name], level["coefficients"])
        assert full.zeros[name] == level["zeros"]
    np.testing.assert_array_equal(full.coefficients,
                                  np.concatenate([full.levels[n] for n in sigcomp.LEVELS]))
    assert full.request_bytes == len(quiet_request(signal))
    assert full.ratio == pytest.approx(full.request_bytes / full.reply_bytes)
    assert sigcomp.parse_reply(full.wire) == full


def test_pad_fills_the_block_with_zeros_as_the_tool_does(tmp_path):
    samples = ecg()[:40]
    _, want, _ = tool("request", write_signal(tmp_path / "s.txt", samples), "--pad")
    assert quiet_request(np.concatenate([samples, np.zeros(984)])) == want
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        assert sigcomp.request(samples, pad=True) == want
        reply = sigcomp.Node().compress(samples, pad=True)
    assert reply.samples_sent == 1024 and reply.request_bytes == len(want)


def test_nodes_in_threads_answer_as_one_after_the_other(rng):
    # The GIL is released while the model works, and each node owns its workspace.
    from concurrent.futures import ThreadPoolExecutor

    streams = [b"".join(quiet_request(random_signal(rng, int(n))) for n in
                        rng.choice([3, 700, 1024], size=8)) for _ in range(4)]
    want = [sigcomp.model(s) for s in streams]

    def answer(s):
        node = sigcomp.Node()
        return b"".join(b"".join(node.feed(s[i:i + 997])) for i in range(0, len(s), 997))

    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(answer, streams * 3)) == want * 3


@pytest.mark.parametrize("piped", [False, True], ids=["file", "pipe"])
def test_replies_that_cannot_be_written_fail_the_run(tmp_path, piped):
    # Replies are written on a thread of their own; a failed write must still end the run
    # with the error, read from a mapped file or from a pipe.
    requests = tmp_path / "requests"
    requests.write_bytes(quiet_request(ecg()) * 300)
    with open(requests, "rb") as source, open("/dev/full", "wb") as full:
        if piped:
            cat = subprocess.Popen(["cat"], stdin=source, stdout=subprocess.PIPE)
            done = subprocess.run([str(HOST_TOOL), "model"], stdin=cat.stdout, stdout=full,
                                  stderr=subprocess.PIPE)
            cat.stdout.close()
            cat.wait()
        else:
            done = subprocess.run([str(HOST_TOOL), "model"], stdin=source, stdout=full,
                                  stderr=subprocess.PIPE)
    assert done.returncode == 1
    assert b"cannot write the replies" in done.stderr
