"""The sigcomp node's own C++ code on NumPy arrays: the wire request and reply, the node's
model (bit for bit what the node sends), the rebuild of a block from its coefficients,
the figures of a record, and a real node over a serial port or TCP."""

import os
from types import TracebackType
from typing import Any, Dict, Iterable, List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str
MAX_SAMPLES: int
COEFFICIENTS: int
LEVELS: dict[str, slice]

Samples = npt.ArrayLike
BytesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]

class Error(Exception): ...

class ReplyError(Error, ValueError):
    offset: Optional[int]
    length: Optional[int]
    fault: str
    wire: bytes
    replies: list[Reply]

class LinkError(Error, OSError):
    wire: bytes
    replies: list[Reply]

class MismatchError(Error):
    wire: bytes
    replies: list[Reply]

class RecordError(Error): ...

class InexactSampleWarning(UserWarning): ...
class ToolWarning(UserWarning): ...

class Reply:
    @property
    def wire(self) -> bytes: ...
    @property
    def values(self) -> int: ...
    @property
    def runs(self) -> list[tuple[float, int]]: ...
    @property
    def coefficients(self) -> npt.NDArray[np.float64]: ...
    @property
    def levels(self) -> dict[str, npt.NDArray[np.float64]]: ...
    @property
    def zeros(self) -> dict[str, int]: ...
    @property
    def reply_bytes(self) -> int: ...
    @property
    def samples_sent(self) -> Optional[int]: ...
    @property
    def request_bytes(self) -> Optional[int]: ...
    @property
    def ratio(self) -> Optional[float]: ...
    @property
    def verdict(self) -> Optional[str]: ...
    @property
    def verdict_note(self) -> str: ...
    @property
    def timings(self) -> Optional[dict[str, float]]: ...

def request(samples: Samples, *, allow_nonfinite: bool = False, pad: bool = False) -> bytes: ...
def parse_reply(data: BytesLike) -> Reply: ...
def model(stream: BytesLike) -> bytes: ...

class Node:
    def __init__(self) -> None: ...
    def feed(self, data: BytesLike) -> list[bytes]: ...
    def compress(self, samples: Samples, *, allow_nonfinite: bool = False,
                 pad: bool = False) -> Reply: ...
    @property
    def pending_bytes(self) -> int: ...

class Figures:
    samples: int
    prd: float
    prdn: float
    snr_db: float
    largest: float

class SpanFigures:
    span: Figures
    whole: Figures

class Costs:
    request_bytes: int
    reply_bytes: int
    ratio: float
    values_sent: int
    samples: int
    @property
    def zeros(self) -> dict[str, int]: ...

class Record:
    name: str
    @property
    def samples(self) -> npt.NDArray[np.float64]: ...
    @property
    def frequency_hz(self) -> Optional[float]: ...
    units: str
    channel: str
    format: str
    bits_per_sample: int
    first_sample: int
    missing_samples: int

def read_record(path: Union[str, bytes, os.PathLike[str]], *, channel: Union[int, str] = "",
                allow_nonfinite: bool = False, start: Optional[int] = None,
                stop: Optional[int] = None, rate_hz: Optional[float] = None,
                bits: Optional[int] = None) -> Record: ...

def reconstruct(
    coefficients: Union[Samples, Reply]
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.bool_]]: ...
def compare(reference: Samples, rebuilt: Samples,
            span: Optional[npt.ArrayLike] = None) -> Figures: ...

class Block:
    start: int
    @property
    def input(self) -> npt.NDArray[np.float64]: ...
    @property
    def filtered(self) -> npt.NDArray[np.float64]: ...
    @property
    def coefficients(self) -> npt.NDArray[np.float64]: ...
    @property
    def thresholds(self) -> npt.NDArray[np.float64]: ...
    @property
    def rebuilt(self) -> npt.NDArray[np.float64]: ...
    coding: SpanFigures
    total: SpanFigures
    total_aligned: SpanFigures
    costs: Costs

class Evaluation:
    @property
    def samples(self) -> npt.NDArray[np.float64]: ...
    @property
    def filtered(self) -> npt.NDArray[np.float64]: ...
    @property
    def rebuilt(self) -> npt.NDArray[np.float64]: ...
    @property
    def unrecovered(self) -> list[tuple[int, int]]: ...
    @property
    def segments(self) -> list[tuple[int, int]]: ...
    blocks: list[Block]
    hop: int
    delay: int
    name: str
    channel: str
    units: str
    frequency_hz: float
    bits_per_sample: int
    first_sample: int
    missing: int
    coding: SpanFigures
    total: SpanFigures
    total_aligned: SpanFigures
    costs: Costs
    beats: Optional[Dict[str, Any]]
    def table(self) -> str: ...
    def to_json(self) -> str: ...

PathLike = Union[str, "os.PathLike[str]"]
# A record in a list: its path, or its path and the channel (a number from 1 or a name).
RecordItem = Union[PathLike, tuple[PathLike, Union[int, str]]]

def evaluate(record: Union[PathLike, Sequence[RecordItem], Record, Samples],
             *, hop: int = 919, channel: Union[int, str] = "", from_: Union[int, str, None] = None,
             to: Union[int, str, None] = None, bits: Optional[int] = None,
             annotations: str = "", jobs: int = 0, signals: bool = True, progress: bool = False,
             beats: bool = True
             ) -> Union[Evaluation, List[Evaluation]]: ...

def summary(evaluations: Iterable[Evaluation], *, blocks: bool = False) -> Dict[str, Any]: ...

def evaluate_many(records: Union[PathLike, Iterable[RecordItem]], client: Any = None, *,
                  blocks: bool = False, progress: bool = False, jobs: Optional[int] = None,
                  hop: int = 919, channel: Union[int, str] = "",
                  from_: Union[int, str, None] = None, to: Union[int, str, None] = None,
                  bits: Optional[int] = None, annotations: str = "") -> Dict[str, Any]: ...

class Link:
    def __init__(self, port: str, *, timeout: Optional[float] = None,
                 first_hold: Optional[float] = None, compare: bool = False) -> None: ...
    def send(self, samples: Samples, *, pad: bool = False,
             allow_nonfinite: bool = False) -> Reply: ...
    def send_all(self, signals: Sequence[Samples], *, pad: bool = False,
                 allow_nonfinite: bool = False) -> list[Reply]: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def port(self) -> str: ...
    def __enter__(self) -> Link: ...
    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None: ...
