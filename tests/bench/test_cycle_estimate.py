"""The cycle estimator's reading of mnemonics and its pricing rules, on small made-up
profiles whose cycles are counted by hand from the table's rules (P = 2)."""

import sys
from collections import Counter
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import cycle_estimate as ce  # noqa: E402


@pytest.mark.parametrize("mnemonic, base", [
    ("addseq.w", "add"), ("bls.n", "b"), ("blt", "b"), ("bleq", "bl"), ("bl", "bl"), ("bics.w", "bic"),
    ("ldrhi", "ldr"), ("ldrbeq.w", "ldrb"), ("strpl", "str"), ("popgt", "pop"), ("movt", "movt"),
    ("negs", "neg"), ("vldmia", "vldm"), ("vstmdb", "vstm"), ("vcvt.s32.f32", "vcvt"),
    ("vnegmi.f32", "vneg"), ("vcmpe.f32", "vcmpe"), ("ittet", "it"), ("cbnz", "cbnz"),
    # not in the table: never priced as something else
    ("bkpt", None), ("svc", None), ("udf", None), (".word", None), ("ldrt", None), ("movx", None),
])
def test_mnemonic_bases(mnemonic, base):
    assert ce.base_of(mnemonic) == base


DISASSEMBLY = """
00000414 <loop>:
     414:\tb510      \tpush\t{r4, lr}
     418:\tec91 0a04 \tvldmia\tr1, {s0-s3}
     434:\ted81 2a0c \tvstr\ts4, [r1, #48]\t@ 0x30
     436:\td1f1      \tbne.n\t418 <loop+0x4>
     438:\t00000000 \t.word\t0x00000000
"""


def test_disassembly_lines():
    insns = ce.parse_disassembly(DISASSEMBLY)
    assert insns[0x414].data == bytes.fromhex("10b5") and insns[0x414].size == 2
    assert insns[0x418].data == bytes.fromhex("91ec040a") and insns[0x418].mnemonic == "vldmia"
    assert insns[0x434].operands == "s4, [r1, #48]"
    assert ce.branch_target(insns[0x436]) == 0x418
    assert 0x438 not in insns  # data, not an instruction


def program(*lines):
    """{addr: Insn} from (addr, size, mnemonic, operands) tuples."""
    return {a: ce.Insn(a, size, b"", m, ops) for a, size, m, ops in lines}


def run(insns, counts, edges=(), handlers=frozenset(), keep=None):
    profile = ce.Profile(windows=2)
    profile.counts[1] = Counter(counts)
    profile.edges[1] = Counter(dict(edges))
    return ce.estimate(profile, insns, 1, set(handlers), keep)


def test_branches_pay_the_refill_only_when_taken():
    insns = program((0x100, 2, "subs", "r0, #1"), (0x102, 2, "bne.n", "100 <f>"), (0x104, 2, "bx", "lr"))
    # ten passes: nine taken back, one falling through; the return is taken once
    e = run(insns, {0x100: 10, 0x102: 10, 0x104: 1}, {(0x102, 0x100): 9, (0x104, 0x200): 1})
    assert (e.instructions, e.cycles) == (21, 10 + (10 + 9 * 2) + (1 + 2))


def test_loads_pipeline_only_behind_a_load_whose_result_they_do_not_address_by():
    insns = program((0x100, 2, "ldr", "r3, [r1, #0]"), (0x102, 2, "ldr", "r4, [r1, #4]"),
                    (0x104, 2, "ldr", "r5, [r4, #0]"), (0x106, 2, "str", "r5, [r1, r2]"),
                    (0x108, 2, "str", "r3, [r1, r2]"), (0x10a, 2, "strb", "r3, [r1, #12]"))
    e = run(insns, {a: 1 for a in insns})
    # r4 feeds the third's address; nothing pipelines behind a store; an immediate-offset
    # store is one cycle anyway
    assert e.cycles == 2 + 1 + 2 + 1 + 2 + 1
    # the runs that arrive at the second load by a jump do not pipeline
    e = run(insns, {0x100: 1, 0x102: 4}, {(0x200, 0x102): 3}, keep=lambda a: a <= 0x102)
    assert e.cycles == 2 + (1 * 1 + 3 * 2)


def test_multiple_transfers_count_their_registers_and_the_pc():
    insns = program((0x100, 4, "stmdb", "sp!, {r4, r5, r6, r7, r8, r9, sl, lr}"),
                    (0x104, 2, "pop", "{r4, pc}"), (0x106, 4, "vldmia", "r0!, {s0-s3}"),
                    (0x10a, 4, "vpush", "{d8-d9}"), (0x10e, 4, "vldr", "d0, [r0]"), (0x112, 4, "ldrd", "r0, r1, [r2]"))
    e = run(insns, {a: 1 for a in insns}, {(0x104, 0x300): 1})
    assert e.cycles == 9 + (3 + 2) + 5 + 5 + 3 + 3


def test_exceptions_cost_entry_and_return_and_calls_do_not():
    insns = program((0x100, 2, "adds", "r0, #1"), (0x102, 4, "bl", "200 <handler>"), (0x200, 2, "bx", "lr"))
    # one interrupt after the add, one direct call of the same function
    e = run(insns, {0x100: 1, 0x102: 1, 0x200: 2}, {(0x100, 0x200): 1, (0x102, 0x200): 1, (0x200, 0x104): 2},
            handlers={0x200})
    assert e.exceptions == 1
    assert e.cycles == 1 + 3 + 2 * 3 + ce.table.EXCEPTION_ENTRY + ce.table.EXCEPTION_RETURN


def test_unknown_instructions_are_counted_not_priced():
    insns = program((0x100, 2, "adds", "r0, #1"), (0x102, 2, "bkpt", "0x00ab"))
    e = run(insns, {0x100: 3, 0x102: 2})
    assert not e.priced and e.unpriced == Counter({"bkpt": 2})
    assert (e.instructions, e.cycles) == (5, 3)


def test_a_cut_profile_is_refused(tmp_path):
    path = tmp_path / "profile.txt"
    path.write_text("profile 4\ni 1 100 2 10b5 7\n")
    with pytest.raises(ce.EstimateError, match="cut short"):
        ce.read_profile(path)


# Functions by address range for the call-group check: wt 0x100.., pass 0x200.., its
# helper memcpy 0x300.., an outsider 0x400.., an interrupt handler 0x500..
OWNERS = {0x1: "wt", 0x2: "pass", 0x3: "memcpy", 0x4: "other", 0x5: "SysTick_Handler"}
CLOSED = [(0x110, 0x200), (0x210, 0x300), (0x320, 0x214), (0x230, 0x114),  # call, call, return, return
          (0x304, 0x500), (0x520, 0x306)]  # an interrupt inside the group


@pytest.mark.parametrize("extra, fault", [
    ((), None),
    (((0x120, 0x300),), "wt .* jumped into memcpy"),  # wt calls the group's helper itself
    (((0x120, 0x204),), "jumped into pass"),  # enters the pass past its entry
    (((0x410, 0x200),), "other .* jumped into pass"),  # someone else calls the pass
    (((0x220, 0x400),), "jumped out to other"),  # the pass calls outside the group
])
def test_a_call_group_must_be_entered_and_left_only_through_its_entry(extra, fault):
    edges = Counter(dict.fromkeys(CLOSED + list(extra), 1))
    check = lambda: ce.check_closed(edges, lambda a: OWNERS[a >> 8], {"pass", "memcpy"}, {0x200}, {"wt"},
                                    {"SysTick_Handler"})
    if fault is None:
        check()
    else:
        with pytest.raises(ce.EstimateError, match=fault):
            check()
