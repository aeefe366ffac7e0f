"""eval_speed's inputs: format-212 decoding, the shifted copies its database is made of
(still valid records: checksums, initial values, names), and reading evaluate's JSON
loudly, on records of a few frames and JSON of a block or two."""

import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import eval_inputs as ei  # noqa: E402


def encode_212(frames):
    """Pairs of 12-bit samples as format 212 packs them, written apart from the decoder."""
    out = bytearray()
    for a, b in frames:
        a, b = a & 0xFFF, b & 0xFFF
        out += bytes((a & 0xFF, (a >> 8) | ((b >> 8) << 4), b & 0xFF))
    return bytes(out)


FRAMES = [(0, 1), (-1, 2047), (-2048, 100), (5, -300), (1000, -7)]


def header(name="rec", frames=FRAMES, formats=("212", "212"), file=None):
    file = file or f"{name}.dat"
    sums = [sum(f[i] for f in frames) % 65536 for i in range(2)]
    return (f"# a comment\n{name} 2 360 {len(frames)}\n"
            f"{file} {formats[0]} 200 11 1024 {frames[0][0]} {sums[0]} 0 MLII\n\n"
            f"{file} {formats[1]} 100(-10)/mV 11 0 {frames[0][1]} {sums[1]} 0 V5\n# age 69\n")


def write_record(directory, text, frames=FRAMES, name="rec"):
    (directory / f"{name}.hea").write_text(text)
    (directory / f"{name}.dat").write_bytes(encode_212(frames))
    return directory / f"{name}.hea"


@pytest.mark.parametrize("raw, values", [
    (encode_212(FRAMES), FRAMES),
    (encode_212(FRAMES) + b"\x01\x02", FRAMES),  # a cut-off frame at the end is not a frame
    (b"", []),
])
def test_decode_212(raw, values):
    assert ei.decode_212(raw).tolist() == [list(v) for v in values]


def test_read_212_physical_units(tmp_path):
    path = write_record(tmp_path, header())
    assert ei.read_212(path, "MLII") == pytest.approx([(f[0] - 1024) / 200 for f in FRAMES])
    assert ei.read_212(path, "V5") == pytest.approx([(f[1] + 10) / 100 for f in FRAMES])


@pytest.mark.parametrize("text, channel, message", [
    (header(), "II", "no signal 'II' (it has MLII, V5)"),
    (header(formats=("212", "16")), "MLII", "only two format-212 signals"),
    (header(frames=FRAMES + [(1, 1)]), "MLII", "5 samples in the file, 6 in the header"),
])
def test_read_212_refuses(tmp_path, text, channel, message):
    path = write_record(tmp_path, text)
    with pytest.raises(ei.Fault) as raised:
        ei.read_212(path, channel)
    assert message in str(raised.value)


@pytest.mark.parametrize("shift", [0, 2, 4, 5, 7])
def test_shifted_copy_is_a_valid_rotated_record(tmp_path, shift):
    text, data = ei.shifted_copy(header(), encode_212(FRAMES), "copy01", shift)
    rotated = FRAMES[shift % len(FRAMES):] + FRAMES[:shift % len(FRAMES)]
    assert data == encode_212(rotated)
    # The new name and file, the rotated record's initial values, the same checksums (a
    # rotation keeps each signal's sum), the comments and blank line where they were.
    assert text == header("copy01", rotated)


def test_shifted_copy_refuses_a_file_of_another_length():
    with pytest.raises(ei.Fault, match="holds 12 bytes, the header's 5 frames take 15"):
        ei.shifted_copy(header(), encode_212(FRAMES[:4]), "copy01", 1)


def test_database_of_shifted_copies(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    path = write_record(source, header())
    names = ei.write_database(path, tmp_path, 3, 2)
    assert names == ["copy01", "copy02", "copy03"]
    assert (tmp_path / "RECORDS").read_text() == "copy01\ncopy02\ncopy03\n"
    lead = [(f[0] - 1024) / 200 for f in FRAMES]
    for k, name in enumerate(names):
        assert ei.read_212(tmp_path / f"{name}.hea", "MLII") == pytest.approx(np.roll(lead, -2 * k))


def test_first_frames_is_a_valid_shorter_record(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    path = write_record(source, header())
    short = ei.first_frames(path, tmp_path, 3)
    # The length and the checksums of the frames kept, the rest of the header as it was.
    assert short.read_text() == header(frames=FRAMES[:3])
    assert (tmp_path / "rec.dat").read_bytes() == encode_212(FRAMES[:3])
    with pytest.raises(ei.Fault, match="holds 5 frames, fewer than 6"):
        ei.first_frames(path, tmp_path, 6)


def evaluation(blocks, span_last=918):
    return {"hop": 1024, "samples": 2048,
            "recoverable_span": {"ranges": [{"first": 0, "last": span_last}]},
            "blocks": [{"index": i + 1, "start": 1024 * i,
                        "coding": {"span": {"samples": samples, "prd": 10.0 + i, "prdn": 20.0 + i}}}
                       for i, samples in enumerate(blocks)]}


def test_block_figures():
    figures = ei.block_figures(evaluation([919, 919]))
    assert (figures["hop"], figures["span"], figures["starts"]) == (1024, 919, [0, 1024])
    assert figures["prd"].tolist() == [10.0, 11.0] and figures["prdn"].tolist() == [20.0, 21.0]


def without(value, *path):
    inner = value
    for key in path[:-1]:
        inner = inner[key]
    del inner[path[-1]]
    return value


@pytest.mark.parametrize("damaged, message", [
    (without(evaluation([919]), "blocks"), "no blocks: at the top level it holds hop, recoverable_span, samples"),
    (without(evaluation([919]), "recoverable_span", "ranges"), "no recoverable_span.ranges"),
    (evaluation([]), "lists no blocks"),
    (evaluation([919, 818]), "block 2 has 818 samples in its span, not the 919"),
    (evaluation([919], span_last=1023), "block 1 has 919 samples in its span, not the 1024"),
])
def test_block_figures_refuses(damaged, message):
    with pytest.raises(ei.Fault, match=message):
        ei.block_figures(damaged)


def test_missing_figure_in_a_block_is_named():
    damaged = evaluation([919])
    del damaged["blocks"][0]["coding"]["span"]["prdn"]
    with pytest.raises(ei.Fault, match="no coding.span.prdn: at coding.span it holds prd, samples"):
        ei.block_figures(damaged)


def test_database_totals():
    assert ei.database_totals({"records": [{}, {}], "totals": {"samples": 10, "blocks": 3}}) == (2, 10, 3)
    with pytest.raises(ei.Fault, match="no totals.blocks"):
        ei.database_totals({"records": [], "totals": {"samples": 10}})


def test_relative_difference():
    assert ei.relative_difference(np.array([1.0, 2.2]), np.array([1.0, 2.0])) == pytest.approx(0.1)
    with pytest.raises(ei.Fault, match="1 figures against 2"):
        ei.relative_difference(np.array([1.0]), np.array([1.0, 2.0]))
