"""Estimated core cycles of the instructions a profile window executed, from the image's
disassembly and the cycle table in cortex_m4_cycles.py.

The profile (written by the insn_profile QEMU plugin) gives, per window, how often each
address ran and how often control left each address for somewhere other than the next
instruction: that is how taken branches and exception entries are counted. Whatever
writes the PC (a branch, a POP or LDR of the PC, an ADD or MOV to it) pays the refill P
each time it actually moved control, so a conditional one that fell through does not.
"""

import re
import subprocess
from collections import Counter, defaultdict
from dataclasses import dataclass, field
from pathlib import Path

import cortex_m4_cycles as table

CONDITIONS = ("eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le", "al")
MULTIPLE_MODES = ("ia", "ib", "da", "db", "fd", "fa", "ed", "ea")
# Bases that take the flag-setting "s" (the data-processing and multiply instructions).
SETS_FLAGS = {m for m, (kind, _) in table.TABLE.items() if kind == "alu"} | {
    "mul", "mla", "smull", "umull", "smlal", "umlal"}
BASES = sorted(table.TABLE, key=len, reverse=True)
FP_MULTIPLIES = ("vmul", "vnmul", "vmla", "vmls", "vnmla", "vnmls", "vfma", "vfms", "vfnma", "vfnms")
IMMEDIATE_STORES = {"str", "strb", "strh"}
PIPELINING_LOADS = {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh", "ldrex", "ldrexb", "ldrexh", "strex",
                    "strexb", "strexh"}


class EstimateError(Exception):
    """The profile and the image do not fit together: no figure can be trusted."""


@dataclass
class Insn:
    addr: int
    size: int
    data: bytes  # as in memory
    mnemonic: str
    operands: str


def base_of(mnemonic):
    """Table key of an objdump mnemonic: 'addseq.w' -> 'add', 'vldmia' -> 'vldm'; None if unknown."""
    head = mnemonic.lower().split(".")[0]
    if re.fullmatch(r"it[te]{0,3}", head):
        return "it"
    for base in BASES:
        if not head.startswith(base):
            continue
        rest = head[len(base):]
        if base in ("ldm", "stm", "vldm", "vstm"):
            for mode in MULTIPLE_MODES:
                if rest.startswith(mode):
                    rest = rest[len(mode):]
                    break
        if base in SETS_FLAGS and rest.startswith("s"):
            rest = rest[1:]
        if rest == "" or rest in CONDITIONS:
            return base
    return None


def registers(text):
    """Register names in an operand text, lower case."""
    return re.findall(r"\b(r1[0-5]|r[0-9]|sl|fp|ip|sp|lr|pc|[sd][0-9]+)\b", text.lower())


def register_list(operands):
    """Registers named in the {...} list, ranges expanded."""
    m = re.search(r"\{([^}]*)\}", operands)
    if not m:
        raise EstimateError(f"no register list in '{operands}'")
    names = []
    for part in m.group(1).split(","):
        part = part.strip().lower()
        r = re.fullmatch(r"([rsd])(\d+)-[rsd](\d+)", part)
        if r:
            names += [f"{r.group(1)}{i}" for i in range(int(r.group(2)), int(r.group(3)) + 1)]
        elif part:
            names.append(part)
    return names


def register_offset(operands):
    """True for an address like [r1, r2] or [r1, r2, lsl #2]: a register, not an immediate, offset."""
    m = re.search(r"\[([^\]]*)\]", operands)
    return m is not None and len(registers(m.group(1))) > 1


def address_registers(operands):
    m = re.search(r"\[([^\]]*)\]", operands)
    return set(registers(m.group(1))) if m else set()


def destination(operands):
    regs = registers(operands.split(",")[0])
    return regs[0] if regs else None


def disassemble(elf, objdump="arm-none-eabi-objdump"):
    """Every instruction of the image's code, by address."""
    out = subprocess.run([objdump, "-d", str(elf)], capture_output=True, text=True, check=True).stdout
    return parse_disassembly(out)


def parse_disassembly(text):
    """objdump -d text -> {address: Insn}."""
    insns = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f]{4}(?: [0-9a-f]{4})?)\s*\t(\S+)\s*(.*)$", line)
        if not m:
            continue
        addr = int(m.group(1), 16)
        halves = m.group(2).split()
        data = b"".join(int(h, 16).to_bytes(2, "little") for h in halves)
        operands = re.split(r"\s[@;]", m.group(4))[0].strip()
        insns[addr] = Insn(addr, len(data), data, m.group(3), operands)
    return insns


def branch_target(insn):
    m = re.match(r"^(?:r\d+,\s*)?([0-9a-f]+)\s+<", insn.operands)
    return int(m.group(1), 16) if m else None


@dataclass
class Profile:
    windows: int
    counts: dict = field(default_factory=lambda: defaultdict(Counter))  # window -> addr -> runs
    sizes: dict = field(default_factory=dict)  # addr -> (size, bytes)
    edges: dict = field(default_factory=lambda: defaultdict(Counter))  # window -> (from, to) -> n


def read_profile(path):
    try:
        lines = Path(path).read_text().splitlines()
    except OSError as e:
        raise EstimateError(f"no profile from the plugin: {e}") from e
    if not lines or not lines[0].startswith("profile ") or lines[-1] != "end":
        raise EstimateError(f"{path}: the profile is cut short or missing (QEMU did not exit cleanly?)")
    profile = Profile(int(lines[0].split()[1]))
    for line in lines[1:-1]:
        f = line.split()
        if f[0] == "conflict":
            raise EstimateError("the guest changed code at run time: the profile's addresses are ambiguous")
        if f[0] == "i":
            addr = int(f[2], 16)
            profile.counts[int(f[1])][addr] += int(f[5])
            profile.sizes[addr] = (int(f[3]), bytes.fromhex(f[4]))
        elif f[0] == "e":
            profile.edges[int(f[1])][(int(f[2], 16), int(f[3], 16))] += int(f[4])
        else:
            raise EstimateError(f"{path}: unknown line '{line}'")
    return profile


@dataclass
class Estimate:
    instructions: int = 0
    cycles: int = 0
    unpriced: Counter = field(default_factory=Counter)  # mnemonic -> executions
    divisions: int = 0
    exceptions: int = 0
    multiplies: int = 0  # floating-point products formed: the multiply-adds done

    @property
    def priced(self):
        return not self.unpriced


def check_image(profile, insns):
    """Every executed address must be an instruction of the image with the same bytes."""
    for addr, (size, data) in profile.sizes.items():
        insn = insns.get(addr)
        if insn is None:
            raise EstimateError(f"executed address {addr:#x} is no instruction of the image")
        if insn.size != size or insn.data[:len(data)] != data:
            raise EstimateError(f"executed bytes at {addr:#x} ({data.hex()}) differ from the image's "
                                f"({insn.data.hex()} {insn.mnemonic}): wrong image for this profile?")


def estimate(profile, insns, window, handlers, keep=None):
    """Cycles of `window`; `handlers` are the exception handlers' entry addresses; `keep`,
    a test on an address, limits it to the instructions it accepts (exception entries go
    with the handler's first instruction)."""
    counts = profile.counts.get(window, Counter())
    edges = profile.edges.get(window, Counter())
    arrivals = Counter()  # non-sequential arrivals at each address
    taken = Counter()  # non-sequential departures from each address, exceptions excepted
    entries = 0
    for (src, dst), n in edges.items():
        arrivals[dst] += n
        if dst in handlers and branch_target(insns[src]) != dst:
            if keep is None or keep(dst):
                entries += n
        else:
            taken[src] += n
    result = Estimate(exceptions=entries)
    result.cycles += entries * (table.EXCEPTION_ENTRY + table.EXCEPTION_RETURN)
    for addr, n in counts.items():
        if keep is not None and not keep(addr):
            continue
        insn = insns[addr]
        result.instructions += n
        base = base_of(insn.mnemonic)
        if insn.mnemonic.startswith(FP_MULTIPLIES):  # counted whether or not the table prices it
            result.multiplies += n
        if base is None:
            result.unpriced[insn.mnemonic] += n
            continue
        kind, cycles = table.TABLE[base]
        ops = insn.operands
        if kind in ("fixed", "it"):
            result.cycles += cycles * n
            if base in ("sdiv", "udiv"):
                result.divisions += n
        elif kind == "alu":
            writes_pc = destination(ops) == "pc" and base not in ("cmp", "cmn", "tst", "teq")
            result.cycles += cycles * n + (table.P * taken[addr] if writes_pc else 0)
        elif kind == "branch":
            result.cycles += cycles * n + table.P * taken[addr]
        elif kind == "tbranch":
            result.cycles += (cycles + table.P) * n
        elif kind in ("load", "store"):
            if kind == "load" and destination(ops) == "pc":
                result.cycles += 2 * n + table.P * taken[addr]
                continue
            if base in IMMEDIATE_STORES and not register_offset(ops):
                result.cycles += n  # "STR Rx,[Ry,#imm] is always one cycle" (3.3.2)
                continue
            prev = insns.get(addr - 2) or insns.get(addr - 4)
            behind = 0
            if prev is not None and prev.addr + prev.size == addr and base_of(prev.mnemonic) in PIPELINING_LOADS:
                loaded = destination(prev.operands)
                if loaded not in address_registers(ops) and loaded != "pc":
                    behind = max(0, n - arrivals[addr])  # the runs that came straight from it
            result.cycles += 2 * n - behind
        elif kind == "pair":
            result.cycles += cycles * n
        elif kind == "multiple":
            regs = register_list(ops)
            loads_pc = "pc" in regs and base in ("ldm", "pop")
            result.cycles += (1 + len(regs)) * n + (table.P * taken[addr] if loads_pc else 0)
        elif kind == "fmultiple":
            words = sum(2 if r.startswith("d") else 1 for r in register_list(ops))
            result.cycles += (1 + words) * n
        elif kind == "fls":
            result.cycles += (3 if registers(ops)[0].startswith("d") else 2) * n
        elif kind == "fmov":
            regs = registers(ops)
            core = [r for r in regs if not r.startswith(("s", "d"))]
            wide = len(regs) >= 3 or any(r.startswith("d") for r in regs)
            result.cycles += (2 if wide and core else 1) * n
        else:
            raise EstimateError(f"table kind '{kind}' of '{base}' has no rule")
    return result


def check_closed(edges, owner, part, entries, callers, handlers):
    """Raises unless the functions named in `part` ran as one closed call tree: control
    (the profile's `edges`, (from, to) -> runs) enters them only at an address in
    `entries` from a function in `callers`, and leaves them only for `callers`; exception
    entries and returns (to or from a name in `handlers`) aside. `owner` names the function
    of an address. Otherwise their instructions are not the work they are named for."""
    for (src, dst), n in edges.items():
        came, went = owner(src), owner(dst)
        if (came in part) == (went in part) or came in handlers or went in handlers:
            continue
        if went in part:
            if dst in entries and came in callers:
                continue
            raise EstimateError(f"{came} ({src:#x}) jumped into {went} ({dst:#x}) {n:,} times: only "
                                f"{', '.join(sorted(callers))} may enter the group, and only at its entry")
        if went not in callers:
            raise EstimateError(f"{came} ({src:#x}) jumped out to {went} ({dst:#x}) {n:,} times: the "
                                f"group may return only to {', '.join(sorted(callers))}")


def symbols(elf, nm="arm-none-eabi-nm"):
    """name -> (start, size) of the image's defined symbols (Thumb bit cleared)."""
    out = subprocess.run([nm, "-S", "--defined-only", str(elf)], capture_output=True, text=True,
                         check=True).stdout
    result = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4:
            result[f[3]] = (int(f[0], 16) & ~1, int(f[1], 16))
        elif len(f) == 3:
            result.setdefault(f[2], (int(f[0], 16) & ~1, 0))
    return result
