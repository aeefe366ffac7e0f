"""Small record writers and readers of our own, written from the formats' public
descriptions (WFDB signal and header files, EDF/EDF+), so that the tool is checked against
files it did not write and its rebuilt record is read back by code that is not its own."""

import re
from pathlib import Path

import numpy as np

# WFDB's missing-sample mark of each format: the least value it holds.
MISSING_MARK = {212: -2048, 16: -32768, 61: -32768}


def ecg_like(n, rate, seed=1):
    """An ECG-shaped test signal in ADC units: beats at about 72 a minute, baseline wander, noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / rate
    x = 40 * np.sin(2 * np.pi * 0.3 * t) + rng.normal(0, 3, n)
    # One beat's shape (R, S, T waves), added at each beat: hours of signal stay quick to make.
    u = np.arange(int(0.5 * rate)) / rate - 0.1
    beat = (600 * np.exp(-((u / 0.012) ** 2)) - 120 * np.exp(-(((u - 0.05) / 0.02) ** 2))
            + 90 * np.exp(-(((u - 0.25) / 0.05) ** 2)))
    for start in (np.arange(0.3, n / rate, 60 / 72) * rate).astype(int):
        part = x[start:start + len(beat)]
        part += beat[:len(part)]
    return np.round(x).astype(np.int64)


def _pack(fmt, frames):
    """frames: 1-D int array of the interleaved samples of one signal file."""
    if fmt == 16:
        return frames.astype("<i2").tobytes()
    if fmt == 61:
        return frames.astype(">i2").tobytes()
    if fmt == 212:
        v = frames.astype(np.int64) & 0xFFF
        if len(v) % 2:
            v = np.append(v, 0)
        a, b = v[0::2], v[1::2]
        out = np.empty((len(a), 3), np.uint8)
        out[:, 0] = a & 0xFF
        out[:, 1] = ((a >> 8) & 0x0F) | (((b >> 8) & 0x0F) << 4)
        out[:, 2] = b & 0xFF
        return out.tobytes()
    raise ValueError(fmt)


def write_wfdb(directory, name, rate, signals, *, files=None):
    """Writes NAME.hea and its signal files.

    signals: list of dicts with 'adc' (int array, spf x frames samples), 'fmt', 'gain',
    'baseline', 'units', 'desc', optional 'spf' (samples per frame), 'bits' (ADC resolution).
    files: for each signal the file it goes into (default all in NAME.dat); signals of one
    file must share its format. Returns the header's path."""
    directory = Path(directory)
    files = files or [f"{name}.dat"] * len(signals)
    frames = len(signals[0]["adc"]) // signals[0].get("spf", 1)
    lines = [f"{name} {len(signals)} {rate} {frames}"]
    by_file = {}
    for sig, file in zip(signals, files):
        by_file.setdefault(file, []).append(sig)
        spf = sig.get("spf", 1)
        fmt = f"{sig['fmt']}x{spf}" if spf > 1 else f"{sig['fmt']}"
        adc = np.asarray(sig["adc"], np.int64)
        checksum = int(adc.sum()) & 0xFFFF
        checksum = checksum - 0x10000 if checksum >= 0x8000 else checksum
        bits = sig.get("bits", {212: 12, 16: 16, 61: 16}[sig["fmt"]])
        lines.append(f"{file} {fmt} {sig['gain']}({sig['baseline']})/{sig['units']} {bits} 0 "
                     f"{int(adc[0])} {checksum} 0 {sig['desc']}")
    for file, sigs in by_file.items():
        # A frame holds each signal's spf samples, one signal after the other.
        parts = [np.asarray(s["adc"], np.int64).reshape(frames, s.get("spf", 1)) for s in sigs]
        (directory / file).write_bytes(_pack(sigs[0]["fmt"], np.hstack(parts).ravel()))
    header = directory / f"{name}.hea"
    header.write_text("\n".join(lines) + "\n")
    return header


def read_wfdb16(header):
    """An independent reader of a format-16 record: {description: (physical values, NaN where
    missing; units)}, the rate and the sample count."""
    header = Path(header)
    rows = [l.split() for l in header.read_text().splitlines() if l.strip() and not l.startswith("#")]
    nsig, rate, nsamp = int(rows[0][1]), float(rows[0][2].split("/")[0]), int(rows[0][3])
    specs = rows[1:1 + nsig]
    assert all(s[1] == "16" for s in specs), specs
    raw = np.frombuffer((header.parent / specs[0][0]).read_bytes(), "<i2").reshape(-1, nsig)
    assert len(raw) == nsamp, (len(raw), nsamp)
    out = {}
    for k, s in enumerate(specs):
        m = re.fullmatch(r"([-+0-9.eE]+)(?:\((-?\d+)\))?(?:/(.*))?", s[2])
        gain, baseline, units = float(m[1]), int(m[2] or 0), m[3] or "mV"
        v = (raw[:, k].astype(float) - baseline) / gain
        v[raw[:, k] == -32768] = np.nan
        out[s[8] if len(s) > 8 else str(k)] = (v, units)
    return out, rate, nsamp


def _field(text, width):
    b = text.encode("latin-1") if isinstance(text, str) else text
    assert len(b) <= width, (text, width)
    return b.ljust(width, b" ")


def write_edf(path, rate, signals, *, onsets=None, record_seconds=1):
    """Writes an EDF+ file: EDF+C, or EDF+D when onsets (seconds, one a data record) are given.

    signals: list of dicts with 'digital' (int array, a whole number of data records),
    'label', 'units' (bytes or str, Latin-1), 'pmin', 'pmax', 'dmin', 'dmax'."""
    n_per = int(rate * record_seconds)
    records = len(signals[0]["digital"]) // n_per
    onsets = list(onsets) if onsets is not None else [k * record_seconds for k in range(records)]
    annot_bytes = 64
    all_sigs = signals + [dict(label="EDF Annotations", units="", pmin=-1, pmax=1,
                               dmin=-32768, dmax=32767, n=annot_bytes // 2)]
    ns = len(all_sigs)
    head = b"".join([
        _field("0", 8), _field("X X X X", 80), _field("Startdate 01-JAN-2020 X X X", 80),
        _field("01.01.20", 8), _field("00.00.00", 8), _field(str(256 * (ns + 1)), 8),
        _field("EDF+D" if onsets != [k * record_seconds for k in range(records)] else "EDF+C", 44),
        _field(str(records), 8), _field(str(record_seconds), 8), _field(str(ns), 4)])
    cols = [
        ("label", 16), ("transducer", 80), ("units", 8), ("pmin", 8), ("pmax", 8),
        ("dmin", 8), ("dmax", 8), ("prefilter", 80), ("n", 8), ("reserved", 32)]
    for key, width in cols:
        for s in all_sigs:
            value = s.get(key, n_per if key == "n" else "")
            head += _field(value if isinstance(value, bytes) else str(value), width)
    body = b""
    for r in range(records):
        for s in signals:
            body += np.asarray(s["digital"][r * n_per:(r + 1) * n_per], "<i2").tobytes()
        tal = f"+{onsets[r]:g}\x14\x14\x00".encode()
        body += tal.ljust(annot_bytes, b"\x00")
    Path(path).write_bytes(head + body)
    return Path(path)


def read_edf(path):
    """An independent EDF(+) reader: {label: (physical values, units)} of the ordinary
    signals, data records placed at their onsets (NaN between them), and the annotations as
    (onset s, duration s, text)."""
    data = Path(path).read_bytes()
    ns = int(data[252:256])
    records, duration = int(data[236:244]), float(data[244:252])
    at = 256

    def col(width):
        nonlocal at
        vals = [data[at + k * width:at + (k + 1) * width].decode("latin-1").strip() for k in range(ns)]
        at += ns * width
        return vals

    labels, _, units, pmin, pmax, dmin, dmax, _, nsamp, _ = [col(w) for w in (16, 80, 8, 8, 8, 8, 8, 80, 8, 32)]
    nsamp = [int(n) for n in nsamp]
    annot = labels.index("EDF Annotations") if "EDF Annotations" in labels else None
    frame = sum(nsamp) * 2
    onsets, texts, chunks = [], [], {k: [] for k in range(ns) if k != annot}
    for r in range(records):
        pos = at + r * frame
        for k in range(ns):
            part = data[pos:pos + 2 * nsamp[k]]
            pos += 2 * nsamp[k]
            if k == annot:
                tals = [t for t in part.split(b"\x00") if t]
                onsets.append(float(tals[0].split(b"\x14")[0]))
                # A TAL: +onset[\x15duration]\x14text\x14...; the first of a record keeps time only.
                for tal in tals[1:]:
                    when, *words = tal.split(b"\x14")
                    onset, _, lasting = when.partition(b"\x15")
                    texts += [(float(onset), float(lasting or 0), w.decode("utf-8")) for w in words if w]
            else:
                chunks[k].append(np.frombuffer(part, "<i2").astype(float))
    if annot is None:
        onsets = [r * duration for r in range(records)]
    out = {}
    for k, parts in chunks.items():
        rate = nsamp[k] / duration
        total = int(round((onsets[-1] + duration) * rate))
        v = np.full(total, np.nan)
        scale = (float(pmax[k]) - float(pmin[k])) / (float(dmax[k]) - float(dmin[k]))
        for onset, part in zip(onsets, parts):
            i = int(round(onset * rate))
            v[i:i + len(part)] = float(pmin[k]) + (part - float(dmin[k])) * scale
        out[labels[k]] = (v, units[k])
    return out, texts
