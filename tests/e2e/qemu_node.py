"""The emulated node as a host sees it: QEMU running an image, the host link on a
pty set up like a real serial device, and the display lines the board writes on
its second UART (one line per change: LCD INIT, LCD ALLON, LCD ALLOFF,
LCD TEXT <text>, LEDS INIT, LED<n> ON)."""

import os
import re
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import tty
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))
from sigcomp_wire import BAUD, BYTE_SECONDS, INTAKE_DELAY  # noqa: E402
QEMU = os.environ.get("SIGCOMP_QEMU", "qemu-system-arm")
QEMU_BUILD = Path(os.environ.get("SIGCOMP_QEMU_BUILD", REPO / "build" / "qemu-an386"))
HOST_TOOL = Path(os.environ.get("SIGCOMP_HOST", REPO / "build" / "sim" / "host" / "sigcomp-host"))

SHIPPED = "sigcomp.elf"
FASTPAUSE = "sigcomp-fastpause.elf"  # reports a tenth of the core clock: pauses pass 10x faster


def run_figure_image(image):
    """Runs a measuring or checking image to its end; returns its "name value" lines as a
    dict of ints, and everything it printed, for messages."""
    path = QEMU_BUILD / image
    assert path.exists(), f"{path} is missing: build the qemu-an386 preset"
    done = subprocess.run(
        [QEMU, "-M", "mps2-an386", "-nographic", "-monitor", "none", "-no-reboot",
         "-kernel", str(path), "-serial", "null", "-serial", "stdio"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=300, text=True)
    figures = {k: int(v) for k, v in re.findall(r"^(\S+) (-?\d+)$", done.stdout, re.M)}
    return figures, done.stdout + done.stderr


class Node:
    """One QEMU run; close() (or the fixture) always ends it."""

    def __init__(self, image, workdir, boot_timeout=10.0, drain=True):
        """drain=False: the test keeps the pty open without reading it, for a host tool
        that opens it itself (QEMU then stays connected between the tool's runs)."""
        self.image = QEMU_BUILD / image
        self.scale = 0.1 if image == FASTPAUSE else 1.0
        self.display_path = Path(workdir) / "display.txt"
        self.log_path = Path(workdir) / "qemu.log"
        self.display_path.write_bytes(b"")
        self._events = []  # (seconds since start, line)
        self._stop = threading.Event()
        self.fd = None
        self.pty = None
        self._received = bytearray()  # from the node, not yet read by the test
        self._arrived = threading.Condition()
        self._reader = None
        log = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [QEMU, "-M", "mps2-an386", "-nographic", "-kernel", str(self.image),
             "-serial", "pty", "-serial", f"file:{self.display_path}"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self._watcher = threading.Thread(target=self._watch_display, daemon=True)
        self._watcher.start()
        try:
            self.pty = self._pty_path(boot_timeout)
            self.fd = self._open_link(self.pty)
            # Like a host's serial driver, take bytes as they come: a pty nobody
            # drains fills up and stalls the node's transmitter.
            if drain:
                self._reader = threading.Thread(target=self._receive, daemon=True)
                self._reader.start()
        except BaseException:
            self.close()
            raise

    # ---- the pauses of this image ---------------------------------------------------
    def pause(self, shipped_seconds):
        return shipped_seconds * self.scale

    # ---- start and stop --------------------------------------------------------------
    def _pty_path(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(rb"char device redirected to (/dev/pts/\d+) \(label serial0\)",
                          self.log_path.read_bytes())
            if m:
                return m.group(1).decode()
            if self.proc.poll() is not None:
                raise RuntimeError(f"QEMU ended at start: {self.log_path.read_text()}")
            time.sleep(0.01)
        raise TimeoutError("QEMU did not report its pty")

    @staticmethod
    def _open_link(path):
        # The way a host opens a real serial port: raw, at the line rate, 8N1, no flow control.
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        attrs = termios.tcgetattr(fd)
        attrs[2] = (attrs[2] & ~(termios.PARENB | termios.CSTOPB | termios.CSIZE | termios.CRTSCTS)) \
            | termios.CS8 | termios.CLOCAL | termios.CREAD
        attrs[0] &= ~(termios.IXON | termios.IXOFF)
        attrs[4] = attrs[5] = getattr(termios, f"B{BAUD}")
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        return fd

    def close(self):
        self._stop.set()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        if self._reader is not None:
            self._reader.join(timeout=5)
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def stall(self, seconds):
        """Stops QEMU outright for `seconds`, as a machine under load starves it: the
        emulator's clock runs on meanwhile, and its timer ticks fall due all at once."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            os.kill(self.proc.pid, signal.SIGCONT)

    # ---- display ----------------------------------------------------------------------
    def _watch_display(self):
        consumed = 0
        while not self._stop.is_set():
            data = self.display_path.read_bytes()
            end = data.rfind(b"\n") + 1
            if end > consumed:
                now = time.monotonic() - self.started
                for line in data[consumed:end].split(b"\n")[:-1]:
                    self._events.append((now, line.decode()))
                consumed = end
            time.sleep(0.002)

    def display(self):
        """Display lines so far, with the time (s since QEMU start) each was seen."""
        return list(self._events)

    def wait_display(self, line, occurrence=1, timeout=20.0):
        """Waits until `line` has been shown `occurrence` times; returns when it was last seen."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            hits = [t for t, text in self._events if text == line]
            if len(hits) >= occurrence:
                return hits[occurrence - 1]
            time.sleep(0.005)
        raise TimeoutError(f"display never showed {line!r} x{occurrence}: {self._events}")

    # ---- the serial line -------------------------------------------------------------
    def send(self, data, chunk=8):
        """Writes `data` no faster than the line carries it."""
        start = time.monotonic()
        for i in range(0, len(data), chunk):
            due = start + i * BYTE_SECONDS
            while (delay := due - time.monotonic()) > 0:
                time.sleep(delay)
            view = memoryview(data)[i:i + chunk]
            while view:
                view = view[os.write(self.fd, view):]

    def _receive(self):
        while not self._stop.is_set():
            try:
                if not select.select([self.fd], [], [], 0.05)[0]:
                    continue
                data = os.read(self.fd, 4096)
            except OSError:  # QEMU has gone
                return
            with self._arrived:
                self._received += data
                self._arrived.notify_all()

    def read(self, n, timeout=20.0):
        """Exactly n bytes, or fewer if the node stops sending before the deadline."""
        with self._arrived:
            self._arrived.wait_for(lambda: len(self._received) >= n, timeout)
            out = bytes(self._received[:n])
            del self._received[:n]
        return out

    def quiet(self, seconds):
        """True if nothing unread has come from the node and nothing comes for `seconds`."""
        with self._arrived:
            return not self._arrived.wait_for(lambda: len(self._received) > 0, seconds)

    # ---- the node's cycle -------------------------------------------------------------
    def wait_reading(self, cycle, timeout=30.0):
        """Waits until the node reads its request of cycle `cycle` (1 = first after reset):
        "WAITING" shown that often, then its pause before intake."""
        self.wait_display("LCD TEXT WAITING", cycle, timeout)
        time.sleep(self.pause(INTAKE_DELAY) + 0.05)


# The wire format (sigcomp_wire: field, request, split_replies) and the reference reply.
def model(stream):
    """The reference: the same firmware on the sim board, fed `stream` as one host would."""
    done = subprocess.run([str(HOST_TOOL), "model"], input=stream, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def ecg_samples():
    return [float(line) for line in (REPO / "data" / "ecg-208-1.txt").read_text().split()]
