"""What the module's tests share: the module imported from the build tree (SIGCOMP_PYTHON_BUILD, default build/python/python)
and finds the tool it is compared with (SIGCOMP_HOST, default that build's sigcomp-host).
Either missing stops the run with what to build: a module that is not there is not a pass."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("SIGCOMP_PYTHON_BUILD", REPO / "build" / "python" / "python"))
HOST_TOOL = Path(os.environ.get("SIGCOMP_HOST", BUILD.parent / "host" / "sigcomp-host"))
BUILD_HINT = "cmake --preset python && cmake --build --preset python"

if not list(BUILD.glob("sigcomp.*.so")):
    raise pytest.UsageError(f"no sigcomp module in {BUILD}: build it first ({BUILD_HINT})")
if not HOST_TOOL.exists():
    raise pytest.UsageError(f"no sigcomp-host at {HOST_TOOL}: build it first ({BUILD_HINT})")
sys.path.insert(0, str(BUILD))
sys.path.insert(0, str(REPO / "python"))

import sigcomp  # noqa: E402


def tool(*args, stdin=b"", check=True):
    """Runs sigcomp-host; returns (status, stdout bytes, stderr text)."""
    done = subprocess.run([str(HOST_TOOL), *map(str, args)], input=stdin, capture_output=True,
                          timeout=300)
    if check:
        assert done.returncode == 0, done.stderr.decode()
    return done.returncode, done.stdout, done.stderr.decode()


def write_signal(path, samples):
    """A signal file the tool reads back to the same doubles."""
    path.write_text("".join(f"{float(v)!r}\n" for v in samples))
    return path


def ecg():
    return np.array([float(v) for v in (REPO / "data" / "ecg-208-1.txt").read_text().split()])

