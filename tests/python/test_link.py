"""sigcomp.Link against a TCP peer that answers as it is told (right, broken, foreign or
no replies) and against the emulated node: the replies, their verdicts and the
exceptions the tool's failures become."""

import socket
import sys
import threading
import time
import warnings

import numpy as np
import pytest

from harness import REPO, ecg, sigcomp

COUNT_FIELD = 4
SAMPLE_FIELD = 9


@pytest.fixture(autouse=True)
def own_port_state(tmp_path, monkeypatch):
    # The tool remembers each port's last exchange; these runs keep theirs to themselves.
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))


def quiet_request(samples):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        return sigcomp.request(samples)


class Peer:
    """A node on 127.0.0.1: after each whole request it has read, sends the next of
    `answers` (bytes; None sends nothing), then `late` bytes a little later if given.
    The answers are made beforehand: a send holds the model while it runs."""

    def __init__(self, answers, late=b""):
        self.answers = list(answers)
        self.late = late
        self.received = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = f"tcp:127.0.0.1:{self.server.getsockname()[1]}"
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.server.accept()
        with connection:
            pending = b""
            for answer in self.answers:
                while True:
                    if len(pending) >= COUNT_FIELD:
                        n = max(0, int(pending[:COUNT_FIELD]))
                        size = COUNT_FIELD + SAMPLE_FIELD * n
                        if len(pending) >= size:
                            break
                    data = connection.recv(65536)
                    if not data:
                        return
                    pending += data
                self.received.append(pending[:size])
                pending = pending[size:]
                if answer is not None:
                    connection.sendall(answer)
                if self.late:
                    time.sleep(0.5)  # after the tool's look for surplus bytes
                    connection.sendall(self.late)
            connection.recv(1)  # until the link closes

    def close(self):
        self.server.close()
        self.thread.join(timeout=10)


def test_replies_are_verified_and_decoded():
    block = ecg()
    short = block[:50] * 3
    together = sigcomp.model(quiet_request(block) + quiet_request(short))
    full = sigcomp.model(quiet_request(block))
    assert together.startswith(full)
    # The node then holds the block with the short samples in front: what it answers to the
    # short request again follows from that.
    again = sigcomp.model(quiet_request(block) + quiet_request(short) * 2)[len(together):]
    peer = Peer([full, full, together[len(full):], again])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        with sigcomp.Link(peer.port, first_hold=0) as link:
            one = link.send(block)
            both = link.send_all([block, short])
            alone = link.send(short)
        assert link.closed
    peer.close()
    assert peer.received == [quiet_request(block), quiet_request(block), quiet_request(short),
                             quiet_request(short)]
    assert one.wire == full and one == sigcomp.Node().compress(block)
    assert one.verdict == "verified" and set(one.timings) == {
        "held_s", "sending_s", "waiting_s", "receiving_s"}
    # The line's pace: 9220 bytes at 115200 baud, 10 bits a byte.
    assert one.timings["sending_s"] >= 0.95 * len(quiet_request(block)) * 10 / 115200
    # After a full block the short request's reply is known, so it is verified too.
    assert [r.verdict for r in both] == ["verified", "verified"]
    assert b"".join(r.wire for r in both) == together
    # The node's input is known from the run before, so the short request is verified too.
    assert alone.verdict == "verified" and alone.samples_sent == 50


def test_late_bytes_of_an_exchange_are_not_the_next_reply():
    block = ecg()
    full = sigcomp.model(quiet_request(block))
    peer = Peer([full, full], late=b"0000000000000000")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        with sigcomp.Link(peer.port, first_hold=0) as link:
            link.send(block)
            time.sleep(1)
            assert link.send(block).verdict == "verified"
    peer.close()


def broken(reply, offset):
    return reply[:offset] + b"x" + reply[offset + 1:]


def run_failing(answer, timeout=None):
    block = ecg()
    # Twice: a request that gets no reply at all is sent once more.
    peer = Peer([answer(sigcomp.model(quiet_request(block)))] * 2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
        with sigcomp.Link(peer.port, first_hold=0, timeout=timeout) as link:
            with pytest.raises(sigcomp.Error) as raised:
                link.send(block)
    peer.close()
    return raised.value


def test_a_reply_breaking_the_format_is_a_reply_error_at_its_offset():
    e = run_failing(lambda reply: broken(reply, 100))
    assert isinstance(e, sigcomp.ReplyError)
    assert (e.offset, e.length) == (96, 16)
    assert "the reply breaks the format: value record 4 (bytes 96..111)" in str(e)
    assert e.wire[100:101] == b"x" and e.replies == []


def test_a_reply_of_another_request_is_a_mismatch():
    other = sigcomp.model(quiet_request(ecg()[::-1].copy()))
    e = run_failing(lambda reply: other)
    assert isinstance(e, sigcomp.MismatchError)
    assert "the reply does not belong to this request" in str(e)
    assert e.wire == other


def test_no_reply_is_a_link_error_after_the_time_out():
    e = run_failing(lambda reply: None, timeout=1)
    assert isinstance(e, sigcomp.LinkError) and isinstance(e, OSError)
    assert "no complete reply within the time-out: 0 bytes arrived" in str(e)


@pytest.mark.parametrize("port,words", [
    ("tcp:127.0.0.1:1", "cannot connect"),
    ("/dev/no-such-tty", "no such port"),
    ("tcp:nohost", "expected tcp:HOST:PORT"),
])
def test_ports_that_do_not_open(port, words):
    with pytest.raises(sigcomp.LinkError, match=words):
        sigcomp.Link(port)


def test_bad_options_and_a_closed_link():
    for options in ({"timeout": 0}, {"timeout": -1}, {"first_hold": -1}):
        with pytest.raises(ValueError):
            sigcomp.Link("tcp:127.0.0.1:1", **options)
    peer = Peer([])
    link = sigcomp.Link(peer.port)
    link.close()
    with pytest.raises(sigcomp.LinkError, match="the link is closed"):
        link.send(ecg())
    with pytest.raises(ValueError, match="1025 samples"):
        link.send_all([np.zeros(1025)])
    peer.close()


def test_the_emulated_node_answers_as_the_model(tmp_path):
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from qemu_node import FASTPAUSE, QEMU_BUILD, Node

    if not (QEMU_BUILD / FASTPAUSE).exists():
        raise pytest.UsageError(f"no {QEMU_BUILD / FASTPAUSE}: build the qemu-an386 preset")
    node = Node(FASTPAUSE, tmp_path, drain=False)
    try:
        rng = np.random.default_rng(7)
        blocks = [ecg(), np.cumsum(rng.normal(0, 0.05, 1024)).astype(np.float32)]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sigcomp.InexactSampleWarning)
            with sigcomp.Link(node.pty) as link:
                node.wait_reading(1)
                replies = link.send_all(blocks)
                model = sigcomp.Node()
                want = [model.compress(b) for b in blocks]
    finally:
        node.close()
    assert [r.verdict for r in replies] == ["verified", "verified"]
    assert [r.wire for r in replies] == [w.wire for w in want]
