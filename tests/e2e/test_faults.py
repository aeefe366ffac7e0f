"""A fault on the emulated node is never silent: the display shows its text, the
watchdog resets the node, and the node answers the next request like the model.
The test-only image sigcomp-fault.elf faults on request: the first sample picks the kind
(tests/faults/fault_hook.cpp)."""

import pytest

from qemu_node import FASTPAUSE, ecg_samples, model
from sigcomp_wire import request

IMAGE = "sigcomp-fault.elf"
START_UP = ["LEDS INIT", "LED0 ON", "LED1 ON", "LCD INIT", "LCD ALLON", "LCD ALLOFF", "LCD TEXT WAITING"]
# The watchdog warns after 2 s without a feed and resets after 4 s; a loaded machine may be slow.
RESET_WITHIN = 15.0


@pytest.mark.parametrize("kind, text", [(1, "BUSFLT"), (2, "USGFLT"), (3, "BADIRQ"), (4, "MEMFLT"),
                                        (5, "HARDFLT")])
def test_fault_shows_its_text_then_the_watchdog_brings_the_node_back(start_node, kind, text):
    node = start_node(IMAGE)
    node.wait_reading(1)
    node.send(request([kind]))
    shown = node.wait_display(f"LCD TEXT {text}", timeout=10)
    assert node.quiet(0.5)  # no reply to the request that faulted
    lines = [line for _, line in node.display()]
    assert lines == START_UP + ["LCD TEXT WORKING", f"LCD TEXT {text}"]

    back = node.wait_display("LCD TEXT WAITING", 2, timeout=RESET_WITHIN)
    assert back - shown > 3.5  # reset by the watchdog's second time-out, not at once
    lines = [line for _, line in node.display()]
    assert lines[-len(START_UP):] == START_UP

    ecg = request(ecg_samples())
    expected = model(ecg)
    node.wait_reading(2)
    node.send(ecg)
    assert node.read(len(expected), timeout=20) == expected


def test_a_node_waiting_longer_than_the_watchdog_period_is_not_reset(start_node):
    node = start_node(FASTPAUSE)
    node.wait_reading(1)
    assert node.quiet(RESET_WITHIN / 2)  # past the reset time, no request
    assert [line for _, line in node.display()] == START_UP

    ecg = request(ecg_samples())
    expected = model(ecg)
    node.send(ecg)
    assert node.read(len(expected), timeout=20) == expected
