"""What bench/eval_speed reads and writes besides timing: format-212 WFDB records, the
synthetic database of shifted copies of one record, and the figures it takes from
`sigcomp-host evaluate --json`. NumPy only, no side effects on import, so the tests can
run these on tiny inputs."""

from pathlib import Path

import numpy as np

BYTES_PER_FRAME = 3  # format 212: two 12-bit samples in three bytes


class Fault(Exception):
    """Something the bench cannot measure through: a tool's output it does not understand."""


def header_lines(text):
    """The header's record line and signal lines, comments and blank lines left out."""
    lines = [ln.split() for ln in text.splitlines() if ln.strip() and not ln.lstrip().startswith("#")]
    if not lines:
        raise Fault("the header has no record line")
    count = int(lines[0][1])
    signals = lines[1:1 + count]
    if len(signals) != count:
        raise Fault(f"the header names {count} signals and describes {len(signals)}")
    return lines[0], signals


def check_212_pair(signals):
    """This reader takes two signals in one format-212 file, as MIT-BIH records are stored."""
    if len(signals) != 2 or any(s[1] != "212" or s[0] != signals[0][0] for s in signals):
        described = "; ".join(" ".join(s[:2]) for s in signals)
        raise Fault(f"only two format-212 signals in one file are read here, not: {described}")


def decode_212(raw):
    """Frames of two 12-bit two's-complement samples: an array of shape (frames, 2)."""
    triples = np.frombuffer(raw, dtype=np.uint8)[:len(raw) // BYTES_PER_FRAME * BYTES_PER_FRAME]
    triples = triples.reshape(-1, BYTES_PER_FRAME).astype(np.int32)
    first = triples[:, 0] | ((triples[:, 1] & 0x0F) << 8)
    second = triples[:, 2] | ((triples[:, 1] & 0xF0) << 4)
    values = np.column_stack((first, second))
    return np.where(values >= 2048, values - 4096, values)


def read_212(header_path, channel):
    """One signal of a two-signal format-212 record, in physical units."""
    record, signals = header_lines(header_path.read_text(encoding="latin-1"))
    names = [s[8] if len(s) > 8 else str(i + 1) for i, s in enumerate(signals)]
    if channel not in names:
        raise Fault(f"{header_path} has no signal {channel!r} (it has {', '.join(names)})")
    check_212_pair(signals)
    line = signals[names.index(channel)]
    gain = float(line[2].split("(")[0].split("/")[0])
    baseline = int(line[2].split("(")[1].split(")")[0]) if "(" in line[2] else int(line[4])
    length = int(record[3])
    frames = decode_212((header_path.parent / line[0]).read_bytes())
    if len(frames) < length:
        raise Fault(f"{header_path}: {len(frames)} samples in the file, {length} in the header")
    return (frames[:length, names.index(channel)] - baseline) / gain


def rewrite_header(header_text, signal_count, record_line, signal_line):
    """The header with its record line's words changed by record_line(words) and signal k's
    by signal_line(k, words), in place; comments, blank lines and what follows the signal
    lines kept as they were."""
    out, described = [], -1  # -1 until the record line is passed, then signals described
    for line in header_text.splitlines():
        words = line.split()
        if not words or line.lstrip().startswith("#") or described >= signal_count:
            out.append(line)
            continue
        if described < 0:
            record_line(words)
        else:
            signal_line(described, words)
        out.append(" ".join(words))
        described += 1
    return "\n".join(out) + "\n"


def shifted_copy(header_text, raw, name, shift):
    """A record whose samples are the given one's rotated `shift` frames to the left, under
    a new name: (header text, signal file bytes). The rotation keeps each signal's sum, so
    the header's checksums still hold; the initial values are the new first samples."""
    record, signals = header_lines(header_text)
    check_212_pair(signals)
    length = int(record[3])
    if len(raw) != length * BYTES_PER_FRAME:
        raise Fault(f"the signal file holds {len(raw)} bytes, the header's {length} frames take "
                    f"{length * BYTES_PER_FRAME}")
    cut = shift % length * BYTES_PER_FRAME
    data = raw[cut:] + raw[:cut]
    first = decode_212(data[:BYTES_PER_FRAME])[0]
    def signal_line(k, words):
        words[0] = f"{name}.dat"
        if len(words) > 5:
            words[5] = str(int(first[k]))

    text = rewrite_header(header_text, len(signals), lambda words: words.__setitem__(0, name),
                          signal_line)
    return text, data


def first_frames(header_path, directory, frames):
    """The record's first `frames` frames as a record of its own in `directory`, under the
    same name: its length and each signal's checksum (the sum of its samples modulo 2^16)
    rewritten, all else as it was. Returns the new header's path."""
    header_text = header_path.read_text(encoding="latin-1")
    record, signals = header_lines(header_text)
    check_212_pair(signals)
    if int(record[3]) < frames:
        raise Fault(f"{header_path} holds {record[3]} frames, fewer than {frames}")
    data = (header_path.parent / signals[0][0]).read_bytes()[:frames * BYTES_PER_FRAME]
    sums = decode_212(data).sum(axis=0) % 65536
    text = rewrite_header(header_text, len(signals),
                          lambda words: words.__setitem__(3, str(frames)),
                          lambda k, words: words.__setitem__(6, str(int(sums[k]))))
    path = Path(directory) / header_path.name
    path.write_text(text, encoding="latin-1")
    (Path(directory) / signals[0][0]).write_bytes(data)
    return path


def write_database(header_path, directory, count, step):
    """`count` shifted copies of a format-212 record in `directory`, record k rotated by
    k * `step` frames, with a RECORDS file naming them. Returns the names."""
    header_text = header_path.read_text(encoding="latin-1")
    record, signals = header_lines(header_text)
    check_212_pair(signals)
    raw = (header_path.parent / signals[0][0]).read_bytes()
    names = [f"copy{k + 1:02d}" for k in range(count)]
    for k, name in enumerate(names):
        header, data = shifted_copy(header_text, raw, name, k * step)
        (Path(directory) / f"{name}.hea").write_text(header, encoding="latin-1")
        (Path(directory) / f"{name}.dat").write_bytes(data)
    (Path(directory) / "RECORDS").write_text("".join(n + "\n" for n in names))
    return names


def field(value, path):
    """value[path[0]][path[1]]..., or a Fault naming the missing step and what was there."""
    here = value
    for depth, key in enumerate(path):
        found = here.get(key) if isinstance(here, dict) else None
        if found is None:
            where = ".".join(str(k) for k in path[:depth]) or "the top level"
            there = ", ".join(sorted(here)) if isinstance(here, dict) else type(here).__name__
            raise Fault(f"evaluate's JSON has no {'.'.join(str(k) for k in path)}: at {where} it holds {there}")
        here = found
    return here


def block_figures(evaluation):
    """From a single record's `evaluate --json`: the hop, each block's start and its coding
    PRD and PRDN on the recoverable span, and that span's length (from sample 0, the same
    for every block, as the pipeline measures it)."""
    ranges = field(evaluation, ("recoverable_span", "ranges"))
    if len(ranges) != 1 or field(ranges[0], ("first",)) != 0:
        raise Fault(f"the recoverable span is not one range from sample 0: {ranges}")
    span = field(ranges[0], ("last",)) + 1
    blocks = field(evaluation, ("blocks",))
    if not blocks:
        raise Fault("evaluate's JSON lists no blocks")
    starts, prd, prdn = [], [], []
    for b in blocks:
        samples = field(b, ("coding", "span", "samples"))
        if samples != span:
            raise Fault(f"block {field(b, ('index',))} has {samples} samples in its span, not the {span} "
                        "the pipeline measures")
        starts.append(field(b, ("start",)))
        prd.append(field(b, ("coding", "span", "prd")))
        prdn.append(field(b, ("coding", "span", "prdn")))
    return {"hop": field(evaluation, ("hop",)), "span": span, "starts": starts,
            "prd": np.array(prd, dtype=np.float64), "prdn": np.array(prdn, dtype=np.float64)}


def database_totals(evaluation):
    """From a database's `evaluate --json`: (record-and-channel runs, samples, blocks)."""
    runs = field(evaluation, ("records",))
    return len(runs), field(evaluation, ("totals", "samples")), field(evaluation, ("totals", "blocks"))


def relative_difference(ours, theirs):
    """The largest relative difference of two figure arrays of the same length."""
    if len(ours) != len(theirs):
        raise Fault(f"{len(ours)} figures against {len(theirs)}")
    return float(np.max(np.abs(ours - theirs) / np.maximum(np.abs(theirs), 1e-9)))
