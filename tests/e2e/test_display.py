"""What a person sees on the node, and the one reply known without the model."""

from qemu_node import SHIPPED, ecg_samples, model
from sigcomp_wire import INTAKE_DELAY, request

START_UP = ["LEDS INIT", "LED0 ON", "LED1 ON", "LCD INIT", "LCD ALLON", "LCD ALLOFF", "LCD TEXT WAITING"]
CYCLE = ["LCD TEXT WORKING", "LCD TEXT END", "LCD ALLOFF", "LCD TEXT WAITING"]

# Four records: M = 2 twice, then one run of 1024 zeros (all arrays are zero after reset).
ZERO_REPLY = b"2.00000000000000" * 2 + b"0.00000000000000" + b"1024.00000000000"


def lines(node):
    return [text for _, text in node.display()]


def test_start_up_then_cycles_with_their_texts(start_node):
    node = start_node()
    node.wait_display("LCD TEXT WAITING")
    # No request, no progress: the node waits without a time-out.
    assert node.quiet(node.pause(INTAKE_DELAY) + 0.3)
    assert lines(node) == START_UP

    node.wait_reading(1)
    node.send(b"0000")
    assert node.read(len(ZERO_REPLY), timeout=10) == ZERO_REPLY
    assert node.quiet(0.1)
    node.wait_display("LCD TEXT WAITING", 2)
    assert lines(node) == START_UP + CYCLE

    node.wait_reading(2)
    node.send(b"0000")
    assert node.read(len(ZERO_REPLY), timeout=10) == ZERO_REPLY
    assert node.quiet(0.1)
    node.wait_display("LCD TEXT WAITING", 3)
    assert lines(node) == START_UP + CYCLE + CYCLE


def test_shipped_image_keeps_its_pauses_and_answers_like_the_model(start_node):
    node = start_node(SHIPPED)
    node.wait_display("LCD TEXT WAITING", timeout=10)
    shown = dict((text, t) for t, text in node.display())
    lamp_test = shown["LCD ALLOFF"] - shown["LCD ALLON"]
    assert 0.45 < lamp_test < 1.0  # upper bounds leave room for a loaded machine

    ecg = request(ecg_samples())
    expected = model(ecg)
    node.wait_reading(1)
    node.send(ecg)
    assert node.read(len(expected), timeout=20) == expected
    end = node.wait_display("LCD TEXT END")
    dark = node.wait_display("LCD ALLOFF", 2, timeout=10)
    assert 4.95 < dark - end < 6.0
    assert node.quiet(0.2)
