"""sigcomp-host against the emulated node, driven as a user would: sends started too
early, interrupted sends, wrong files and odd options. Every case must end with a
correct reply or with a non-zero exit and a message, and the node must answer the
next send correctly without a reset."""

import json
import random
import signal
import subprocess
import time

from qemu_node import FASTPAUSE, HOST_TOOL, REPO, SHIPPED

ECG = REPO / "data" / "ecg-208-1.txt"


def block(tmp_path, seed, n=1024):
    """A signal file of `n` random samples."""
    rng = random.Random(seed)
    path = tmp_path / f"signal-{seed}-{n}.txt"
    path.write_text("".join(f"{rng.gauss(0, 2.0):.4f}\n" for _ in range(n)))
    return path


class Host:
    """sigcomp-host on the node's pty, with a runtime directory (its port state) of the test's."""

    def __init__(self, node, tmp_path):
        self.port = node.pty
        self.env = {"XDG_RUNTIME_DIR": str(tmp_path / "run"), "PATH": "/usr/bin:/bin"}

    def start(self, *args):
        return subprocess.Popen([str(HOST_TOOL), *map(str, args)], env=self.env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def send(self, *args, timeout=120):
        proc = self.start("send", *args, "--port", self.port)
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err


def assert_verified(result):
    status, out, err = result
    assert status == 0, err
    assert json.loads(out)[0]["verification"]["verdict"] == "verified", err


def test_second_send_started_too_early_is_held(start_node, tmp_path):
    """The shipped image shows END for 5 s after a reply: a second send started at once
    would lose all but 256 bytes; the tool remembers the reply and holds it."""
    node = start_node(SHIPPED, drain=False)
    host = Host(node, tmp_path)
    node.wait_display("LCD TEXT WAITING")
    assert_verified(host.send(ECG, "--first-hold", "0.6", "--json"))
    started = time.monotonic()
    second = host.send(block(tmp_path, 1), "--json", "--compare")
    assert_verified(second)
    assert "holding the request" in second[2]
    assert "reply byte-identical to the model" in second[2]
    assert time.monotonic() - started > 4.5, "the second request was not held"
    assert [t for _, t in node.display()].count("LCD TEXT WORKING") == 2


def test_interrupt_once_finishes_the_request_and_drains_its_reply(start_node, tmp_path):
    node = start_node(FASTPAUSE, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    proc = host.start("send", ECG, "--port", host.port, "--first-hold", "0", "--json")
    time.sleep(0.4)  # 9220 bytes take 0.8 s on the line
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 130, err
    assert "finishing the request at the line rate and reading its reply" in err
    assert "went out in full and its reply was read (verified), so the node is in step" in err
    assert json.loads(out)[0]["verification"]["verdict"] == "verified"  # kept
    # The node is in step: the next send (held until it reads) gets the right reply.
    assert_verified(host.send(block(tmp_path, 2), "--json"))


def interrupt_twice(host):
    """A send of the ECG block stopped by two interrupts 0.3 s into the request."""
    proc = host.start("send", ECG, "--port", host.port, "--first-hold", "0")
    time.sleep(0.3)
    proc.send_signal(signal.SIGINT)
    time.sleep(0.1)
    proc.send_signal(signal.SIGINT)
    return proc


def test_interrupt_twice_exits_at_once_and_the_next_send_fails_loudly(start_node, tmp_path):
    node = start_node(FASTPAUSE, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    proc = interrupt_twice(host)
    stopped = time.monotonic()
    _, err = proc.communicate(timeout=10)
    assert time.monotonic() - stopped < 1.0
    assert proc.returncode == 130, err
    assert "The node drops the part it got" in err
    # The node takes the next request's bytes as the rest of the cut one: whatever it
    # answers, the tool must not pass it off as this block's reply.
    status, out, err = host.send(block(tmp_path, 3), "--json", "--timeout", "8")
    if status == 0:
        assert json.loads(out)[0]["verification"]["verdict"] == "verified"
    else:
        assert status in (1, 3), err
        assert "does not belong to this request" in err or "dropped this request" in err


def test_an_early_send_is_dropped_and_the_node_answers_the_next(start_node, tmp_path):
    """--first-hold 0 straight after a reply loses bytes; the node drops the broken
    request (shows LOST) and reads again once the line is quiet."""
    node = start_node(SHIPPED, drain=False)
    host = Host(node, tmp_path)
    node.wait_display("LCD TEXT WAITING")
    assert_verified(host.send(ECG, "--first-hold", "0.6", "--json"))
    status, _, err = host.send(block(tmp_path, 4), "--first-hold", "0", "--timeout", "6",
                               "--retries", "0")
    assert status != 0, "a request sent while the node showed END cannot have been answered"
    assert "so it dropped this request" in err
    assert "quiet for 0.5 s" in err
    node.wait_display("LCD TEXT LOST", timeout=5)
    assert_verified(host.send(block(tmp_path, 5), "--json"))


def test_after_two_interrupts_the_next_send_waits_the_cut_request_out(start_node, tmp_path):
    """After a send cut off by two interrupts, the next send holds until the node has
    dropped the cut request, and its reply is the right one."""
    node = start_node(FASTPAUSE, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    proc = interrupt_twice(host)
    proc.communicate(timeout=10)
    assert proc.returncode == 130
    status, out, err = host.send(block(tmp_path, 6), "--json")
    assert "ended in the middle of a request" in err
    assert_verified((status, out, err))
    node.wait_display("LCD TEXT LOST", timeout=5)


def test_wrong_files_and_odd_options_send_nothing(start_node, tmp_path):
    node = start_node(FASTPAUSE, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    (tmp_path / "nan.txt").write_text("1\n2\nnan\n")
    (tmp_path / "empty.txt").write_text("\n")
    (tmp_path / "ecg.csv").write_text("t,mv\n" + "".join(
        f"{i},{v}" for i, v in enumerate(ECG.read_text().splitlines(keepends=True))))
    cases = [
        ([tmp_path / "nan.txt"], "nan.txt:3: \"nan\" is not a number"),
        ([tmp_path / "empty.txt"], "empty.txt: no samples"),
        ([block(tmp_path, 8, n=1500)], "1500 samples, a request holds at most 1024"),
        ([tmp_path / "missing.txt"], "missing.txt: cannot open"),
        ([tmp_path / "ecg.csv", "--column", "uV"], "no column named \"uV\""),
        ([ECG, "--timeout", "-3"], "--timeout: expected seconds"),
        ([ECG, "--first-hold", "1e999"], "--first-hold: expected seconds"),
        ([ECG, "--no-such-option"], "--no-such-option"),
    ]
    for args, message in cases:
        status, out, err = host.send(*args)
        assert status == 1, (args, err)
        assert message in err, (args, err)
        assert out == ""
    assert "LCD TEXT WORKING" not in [t for _, t in node.display()]
    # A CSV column by its header name: the ECG block, answered and verified.
    assert_verified(host.send(tmp_path / "ecg.csv", "--column", "mv", "--json"))
