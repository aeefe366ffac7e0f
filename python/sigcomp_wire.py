"""The wire format and the node's timing for the Python side, read from the one C++
header the firmware and sigcomp-host are built from (src/wire_format/wire_format.h),
plus the one request builder and reply splitter the scripts and tests share.

The header is read, not asked of a built tool, so the tests, the fuzz seeds and the
bench table work before (or without) a sim build. The reader is strict: a constant it
cannot evaluate, or one it needs and does not find, stops the import with the reason."""

import ast
import re
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
HEADER = REPO / "src" / "wire_format" / "wire_format.h"

_DEFINITION = re.compile(r"constexpr\s+[\w:<>, ]+?\s+(\w+)\s*=\s*(.+?);", re.S)
_BINARY = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b,
           ast.Mult: lambda a, b: a * b, ast.Div: lambda a, b: a // b}


def _evaluate(node, known, name, path):
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return node.value
    if isinstance(node, ast.Name) and node.id in known:
        return known[node.id]
    if isinstance(node, ast.BinOp) and type(node.op) in _BINARY:
        left, right = (_evaluate(n, known, name, path) for n in (node.left, node.right))
        if isinstance(left, int) and isinstance(right, int):
            return _BINARY[type(node.op)](left, right)
    if isinstance(node, ast.Set):  # a brace list {a, b, ...}, in order
        return tuple(_evaluate(e, known, name, path) for e in node.elts)
    raise ValueError(f"{path}: cannot evaluate {name} ({ast.unparse(node)})")


# What the Python side takes from the header.
NEEDED = ("countFieldLength", "sampleFieldLength", "recordLength", "maxRequestSamples",
          "coefficientCount", "maxReplyValues", "lineBaud", "bitsPerByte", "receiveRingBytes",
          "pauseAfterRecord", "replyPauseMs", "lampTestMs", "endMs", "intakeDelayMs",
          "resyncQuietMs", "requestTimeoutMs", "busyAfterReplyMs")


def read_header(path=HEADER):
    """Every constant of the header by its C++ name, in integers (tuples for arrays).
    Raises ValueError when a definition cannot be read or a needed one is missing."""
    text = re.sub(r"//[^\n]*", "", Path(path).read_text())
    known = {}
    for name, expr in _DEFINITION.findall(text):
        # C++ only: a type's brace initialiser (uint64_t{10}) and integer suffixes.
        expr = re.sub(r"\b(?:std::)?u?int\d+_t\{([^{}]*)\}", r"(\1)", expr)
        expr = re.sub(r"\b(\d+)[uUlL]+\b", r"\1", expr)
        try:
            tree = ast.parse(expr.strip(), mode="eval")
        except SyntaxError as e:
            raise ValueError(f"{path}: cannot read {name} = {expr.strip()!r}") from e
        known[name] = _evaluate(tree.body, known, name, path)
    if text.count("constexpr") != len(known):
        raise ValueError(f"{path}: read {len(known)} of {text.count('constexpr')} constants: {sorted(known)}")
    missing = [name for name in NEEDED if name not in known]
    if missing:
        raise ValueError(f"{path} no longer defines {', '.join(missing)}, which the Python side needs")
    return known


_C = read_header()

COUNT_FIELD = _C["countFieldLength"]
SAMPLE_FIELD = _C["sampleFieldLength"]
RECORD = _C["recordLength"]
MAX_SAMPLES = _C["maxRequestSamples"]
COEFFICIENTS = _C["coefficientCount"]
MAX_REPLY_VALUES = _C["maxReplyValues"]
BAUD = _C["lineBaud"]
BYTE_SECONDS = _C["bitsPerByte"] / BAUD  # one byte on the line
RING = _C["receiveRingBytes"]  # bytes the node holds while it is not reading a request
PAUSE_AFTER_RECORD = _C["pauseAfterRecord"]
# The node's timing, in seconds.
REPLY_PAUSE = _C["replyPauseMs"] / 1000
LAMP_TEST = _C["lampTestMs"] / 1000
END = _C["endMs"] / 1000
INTAKE_DELAY = _C["intakeDelayMs"] / 1000  # from "WAITING" until the node reads
RESYNC_QUIET = _C["resyncQuietMs"] / 1000
REQUEST_TIMEOUT = _C["requestTimeoutMs"] / 1000  # a quiet line this long ends a request begun
BUSY_AFTER_REPLY = _C["busyAfterReplyMs"] / 1000


def count_field(n):
    """The count field announcing `n` samples (its first characters when longer)."""
    return f"{n:0{COUNT_FIELD}d}".encode()[:COUNT_FIELD]


def field(value):
    """A sample field holding `value` as precisely as plain decimals allow."""
    for decimals in range(6, -1, -1):
        text = f"{value:.{decimals}f}"
        if len(text) <= SAMPLE_FIELD:
            return text.rjust(SAMPLE_FIELD).encode()
    return f"{value:.2e}".ljust(SAMPLE_FIELD)[:SAMPLE_FIELD].encode()


def request(samples, count=None):
    """Count field then one field per sample (bytes are taken as they are); `count`
    overrides the announced count."""
    n = len(samples) if count is None else count
    return count_field(n) + b"".join(s if isinstance(s, bytes) else field(s) for s in samples)


def split_replies(stream):
    """Cuts a stream of replies at their count records: [(M, reply bytes), ...]."""
    replies, pos = [], 0
    while pos < len(stream):
        head = stream[pos:pos + 2 * RECORD]
        assert len(head) == 2 * RECORD and head[:RECORD] == head[RECORD:], f"bad count records at {pos}"
        m = int(float(head[:RECORD]))
        end = pos + RECORD * (m + 2)
        replies.append((m, stream[pos:end]))
        pos = end
    return replies
