"""Bad arguments raise the documented exceptions, with messages that say what was wrong,
before anything reaches a node."""

import numpy as np
import pytest

from harness import sigcomp

OK = np.zeros(16)


def node_compress(samples, **options):
    return sigcomp.Node().compress(samples, **options)


SENDERS = [sigcomp.request, node_compress]

BAD_SAMPLES = [
    # (samples, exception, words the message must hold)
    (np.arange(16), TypeError, "dtype int64"),
    (np.zeros(16, dtype=np.complex128), TypeError, "dtype complex128"),
    (np.zeros(16, dtype=np.float16), TypeError, "dtype float16"),
    (["1.0", "2.0"], TypeError, "dtype str"),
    (np.zeros((4, 4)), ValueError, "1-D array, got 2 dimensions"),
    (np.float64(1.0), ValueError, "got 0 dimensions"),
    (np.zeros(0), ValueError, "no samples"),
    (np.zeros(1025), ValueError, "1025 samples, a request holds at most 1024"),
    (np.array([0.0, np.nan]), ValueError, "sample 1 (nan) is not a number"),
    (np.array([np.inf]), ValueError, "is an infinity"),
    (np.array([-1e39]), ValueError, "beyond single precision"),
]


@pytest.mark.parametrize("send", SENDERS, ids=["request", "Node.compress"])
@pytest.mark.parametrize("samples,exception,words", BAD_SAMPLES,
                         ids=[w for _, _, w in BAD_SAMPLES])
def test_bad_samples(send, samples, exception, words):
    with pytest.raises(exception) as raised:
        send(samples)
    assert words in str(raised.value)


def test_nonfinite_samples_go_with_the_flag_and_the_node_takes_them():
    samples = np.array([1.0, np.nan, np.inf, -np.inf, 1e39], dtype=np.float64)
    with pytest.warns(sigcomp.InexactSampleWarning, match="1e39 .*reads as inf"):
        request = sigcomp.request(samples, allow_nonfinite=True)
    assert len(request) == 4 + 9 * len(samples)
    with pytest.warns(sigcomp.InexactSampleWarning):
        reply = sigcomp.Node().compress(samples, allow_nonfinite=True)
    assert reply.wire == sigcomp.model(request)


def test_lists_and_float32_arrays_are_taken():
    assert sigcomp.request([0.5, 1.5]) == sigcomp.request(np.array([0.5, 1.5], np.float32))


@pytest.mark.parametrize("data,exception,words", [
    ("1024", TypeError, "got str"),
    (12, TypeError, "got int"),
    (np.zeros(4), TypeError, "buffer of items"),
])
def test_bad_bytes(data, exception, words):
    for call in (sigcomp.parse_reply, sigcomp.Node().feed, sigcomp.model):
        with pytest.raises(exception) as raised:
            call(data)
        assert words in str(raised.value)


def test_bytes_like_data_is_taken():
    request = sigcomp.request(OK)
    want = sigcomp.model(request)
    for form in (bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8)):
        assert b"".join(sigcomp.Node().feed(form(request))) == want
        assert sigcomp.parse_reply(form(want)).wire == want


@pytest.mark.parametrize("coefficients,exception,words", [
    (np.zeros(1023), ValueError, "expected 1024 values, got 1023"),
    (np.zeros((2, 1024)), ValueError, "1-D array"),
    (np.zeros(1024, dtype=np.int32), TypeError, "dtype int32"),
])
def test_bad_coefficients(coefficients, exception, words):
    with pytest.raises(exception) as raised:
        sigcomp.reconstruct(coefficients)
    assert words in str(raised.value)


def record(text):
    return text.ljust(16, "0").encode()


@pytest.mark.parametrize("data,offset,length,words", [
    (b"", 0, 0, "reply too short"),
    (record("2.") + record("4."), 0, 32, "the two count records differ"),
    (record("3.") * 2, 0, 32, "expected an even number"),
    (record("2.") * 2 + record("1.5") + b"x" * 16, 48, 16, "value record 1"),
    (record("2.") * 2 + record("1.5") + record("1000."), 48, 16, "run lengths add up to 1000"),
    (record("2.") * 2 + record("1.5"), 48, 0, "reply cut short"),
])
def test_bad_replies_carry_the_offset(data, offset, length, words):
    with pytest.raises(sigcomp.ReplyError) as raised:
        sigcomp.parse_reply(data)
    e = raised.value
    assert (e.offset, e.length) == (offset, length)
    assert words in str(e) and words in e.fault
    assert "bytes around it" in str(e)
    assert isinstance(e, ValueError) and isinstance(e, sigcomp.Error)


def test_extra_bytes_after_a_reply():
    reply = sigcomp.Node().compress(OK).wire
    with pytest.raises(sigcomp.ReplyError) as raised:
        sigcomp.parse_reply(reply + b"0")
    assert (raised.value.offset, raised.value.length) == (len(reply), 1)


def test_compress_refuses_to_complete_a_request_fed_in_part():
    node = sigcomp.Node()
    assert node.feed(sigcomp.request(OK)[:20]) == []
    with pytest.raises(sigcomp.Error, match="holds 20 bytes of an unfinished request"):
        node.compress(OK)


def test_inexact_samples_warn_with_what_the_node_reads():
    with pytest.warns(sigcomp.InexactSampleWarning,
                      match=r'sample 1: -1.2345678e-20 is sent as "-1235e-23", which the node '
                            r"reads as -1\.235e-20"):
        sigcomp.request([0.5, -1.2345678e-20])
