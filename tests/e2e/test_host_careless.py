"""sigcomp-host against the emulated node as a careless user drives it: a send killed
mid-request, a reply that comes after its run gave up, one port by two names, requests
back to back on a loaded machine. Every run ends with its own reply, verified, or with a
non-zero exit and a message; no verified result is lost."""

import json
import shutil
import signal
import subprocess
import time

import pytest

from qemu_node import HOST_TOOL, SHIPPED, model
from sigcomp_wire import request
from test_host_tool import ECG, Host, assert_verified, block


def samples_of(path):
    return [float(line) for line in path.read_text().split()]


def test_a_send_killed_mid_request_then_a_short_request_verified(start_node, tmp_path):
    node = start_node(SHIPPED, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    assert_verified(host.send(ECG, "--json"))
    killed = host.start("send", block(tmp_path, 1), "--port", host.port)
    time.sleep(7.2)  # held until the node reads, then into the request
    killed.send_signal(signal.SIGKILL)
    killed.communicate(timeout=10)
    short = block(tmp_path, 2, n=40)
    status, out, err = host.send(short, "--json")
    assert status == 0, err
    assert "ended in the middle of a request" in err
    assert json.loads(out)[0]["verification"]["verdict"] == "verified", err
    node.wait_display("LCD TEXT LOST", timeout=5)


def test_a_late_reply_is_not_taken_by_the_next_run(start_node, tmp_path):
    node = start_node(SHIPPED, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    status, _, err = host.send(ECG, "--timeout", "0.1", "--retries", "0")
    assert status == 1, err
    short = block(tmp_path, 3, n=20)
    saved = tmp_path / "reply.bin"
    status, out, err = host.send(short, "--hex", "--save-reply", saved)
    assert status == 0, err
    assert "stale bytes dropped" in err
    earlier = request([float(x) for x in ECG.read_text().split()])
    replies = model(earlier + request(samples_of(short)))
    assert saved.read_bytes() == replies[len(model(earlier)):]


def test_two_spellings_of_one_port_share_its_hold(start_node, tmp_path):
    node = start_node(SHIPPED, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    assert_verified(host.send(ECG, "--json"))
    link = tmp_path / "node-port"
    link.symlink_to(node.pty)
    host.port = str(link)
    status, out, err = host.send(block(tmp_path, 4), "--json")
    assert "holding the request" in err
    assert_verified((status, out, err))


@pytest.mark.skipif(shutil.which("stress-ng") is None, reason="stress-ng is not installed")
def test_requests_back_to_back_under_load(start_node, tmp_path):
    node = start_node(SHIPPED, drain=False)
    host = Host(node, tmp_path)
    node.wait_reading(1)
    # A starved emulator loses the node's millisecond ticks, so its pauses stretch far past
    # any real clock's tolerance (a 5 s END took 14 s beside 7 workers at load 30): --gap is
    # what a user gives such a slow node.
    load = subprocess.Popen(["stress-ng", "--cpu", "4", "--timeout", "180s", "--quiet"])
    try:
        status, out, err = host.send(ECG, block(tmp_path, 5), block(tmp_path, 6, n=100), "--json",
                                     "--gap", "5", timeout=240)
    finally:
        load.terminate()
        load.wait(timeout=30)
    assert status == 0, err + "\n".join(f"{t:.3f} {line}" for t, line in node.display())
    results = json.loads(out)
    assert [r["verification"]["verdict"] for r in results] == ["verified"] * 3, err
