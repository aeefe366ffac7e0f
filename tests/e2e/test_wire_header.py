"""The Python side's reading of the wire-format header: it agrees with the tool built
from the same header, and a header it cannot read fully stops it with the reason."""

import subprocess

import pytest

from qemu_node import HOST_TOOL
from sigcomp_wire import (COUNT_FIELD, HEADER, MAX_SAMPLES, RECORD, SAMPLE_FIELD, count_field,
                          read_header, split_replies)


def test_the_built_tool_frames_requests_and_replies_as_the_python_side_reads_them(tmp_path):
    signal = tmp_path / "signal.txt"
    signal.write_text("".join(f"{i % 7 - 3}\n" for i in range(37)))
    req = subprocess.run([str(HOST_TOOL), "request", str(signal)], capture_output=True, check=True).stdout
    assert len(req) == COUNT_FIELD + 37 * SAMPLE_FIELD and req[:COUNT_FIELD] == count_field(37)
    reply = subprocess.run([str(HOST_TOOL), "model"], input=req, capture_output=True, check=True).stdout
    [(m, whole)] = split_replies(reply)
    assert len(whole) == RECORD * (m + 2) == len(reply)

    signal.write_text("0\n" * (MAX_SAMPLES + 1))
    done = subprocess.run([str(HOST_TOOL), "request", str(signal)], capture_output=True, text=True)
    assert done.returncode == 1 and f"at most {MAX_SAMPLES}" in done.stderr


@pytest.mark.parametrize("change, reason", [
    (("constexpr int recordLength = 16;", "constexpr int recordWidth = 16;"), "no longer defines recordLength"),
    (("= 2 * coefficientCount;", "= sizeof(float) * coefficientCount;"), "cannot evaluate maxReplyValues"),
    (("= endMs + intakeDelayMs;", "= endMs + waitingMs;"), "cannot evaluate busyAfterReplyMs"),
    (("constexpr uint32_t lineBaud = 115200;", "constexpr uint32_t lineBaud = 115200 +;"), "cannot read lineBaud"),
])
def test_a_header_it_cannot_read_fully_is_refused_with_the_reason(tmp_path, change, reason):
    text = HEADER.read_text()
    assert change[0] in text, "the case no longer matches the header"
    changed = tmp_path / "wire_format.h"
    changed.write_text(text.replace(change[0], change[1]))
    with pytest.raises(ValueError, match=reason):
        read_header(changed)
