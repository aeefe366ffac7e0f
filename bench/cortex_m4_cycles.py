"""Cycle table of the Cortex-M4 and its single-precision FPU, for the bench's estimate.

Source: ARM Cortex-M4 Processor Technical Reference Manual, r0p1 (ARM DDI 0439B):
  - section 3.3.1, Table 3-1 "Cortex-M4 instruction set summary" (integer instructions);
  - section 3.3.2 "Load/store timings" (which loads and stores pipeline);
  - chapter 7, Table 7-1 "FPU instruction set" (floating-point instructions).
Exception entry is the core's interrupt latency of 12 cycles, as ARM states it for the M4.

Assumptions (each one moves the estimate, so they are stated, not hidden):
  - zero flash wait states (FLASH_WAIT_STATES), as the kit's clock set-up sets them at
    its 12 MHz (platform/boards/stk3800/kit_clock.h; bench/run refuses to price for any
    other figure): no instruction fetch or literal load stalls (nor the extra cycle 3.3.2
    allows for a PC-relative load's fetch contention). The flash controller's instruction
    cache then changes nothing: a hit and a miss both take one cycle. With one wait state
    every miss would add a cycle, which this table does not model;
  - P, the pipeline refill after a taken branch (1 to 3 in the manual, by target width and
    alignment), is 2 cycles;
  - no stalls beyond those in the table: no bus contention, no FPU register hazards
    between neighbouring instructions, no unaligned accesses;
  - IT is 1 cycle (the manual lets it fold onto a preceding 16-bit instruction: not modelled);
    instructions inside an IT block cost the same whether or not their condition passes;
  - SDIV and UDIV (2 to 12 cycles, by the operands' leading bits) cost their worst, 12;
  - DMB, DSB and ISB are 1 + B with B, the barrier's wait, taken as 1;
  - exception return costs 10 cycles beyond its return instruction (an assumption: the
    manual gives no figure; it is the unstacking of eight words and the refill);
    tail-chaining is not modelled, each entry is charged in full; the handlers touch no
    FPU register, so lazy stacking never saves the FP context;
  - WFI is 1 cycle: the time asleep is not processor work.
An instruction that is not in this table is not priced: the estimate refuses it.
"""

FLASH_WAIT_STATES = 0  # what this table prices: see the assumptions above
P = 2  # pipeline refill after a taken branch
BARRIER_WAIT = 1
EXCEPTION_ENTRY = 12
EXCEPTION_RETURN = 10
DIVIDE_WORST = 12

# mnemonic -> (kind, cycles). The kinds the estimator knows:
#   alu       cycles; 1 + P more when it writes the PC
#   fixed     cycles, always
#   branch    1, plus P each time it is taken (taken counts come from the profile)
#   tbranch   table branch: cycles + P
#   load      2, or 1 right behind a pipelining load whose result its address does not use;
#             LDR PC is 2 + P
#   store     STR/STRB/STRH with an immediate or no offset: 1; otherwise as a load
#             without the PC case (STREX pipelines like a load)
#   pair      LDRD / STRD: 1 + 2, never pipelined
#   multiple  LDM / STM / PUSH / POP: 1 + N registers, + P when it loads the PC
#   fmultiple VLDM / VSTM / VPUSH / VPOP: 1 + N single-precision registers (a D register is 2)
#   fls       VLDR / VSTR: 2, or 3 for a D register
#   fmov      VMOV: 1, or 2 between two core registers and two S registers or a D register
#   it        IT block head
# "s" (flag-setting) and condition suffixes, and .n / .w widths, are stripped before lookup.
TABLE = {
    # integer arithmetic, logic, moves and shifts (Table 3-1: 1, or 1+P when Rd is PC)
    **{m: ("alu", 1) for m in (
        "adc", "add", "addw", "adr", "and", "asr", "bic", "cmn", "cmp", "eor", "lsl", "lsr",
        "mov", "movw", "movt", "mvn", "neg", "orn", "orr", "ror", "rrx", "rsb", "sbc", "sub",
        "subw", "teq", "tst",
        # bit fields, extends, reverses, saturation and the SIMD/DSP arithmetic: 1
        "bfc", "bfi", "sbfx", "ubfx", "sxtb", "sxth", "uxtb", "uxth", "sxtab", "sxtah", "uxtab",
        "uxtah", "rev", "rev16", "revsh", "rbit", "clz", "ssat", "usat", "qadd", "qsub",
        "sadd16", "ssub16", "uadd8", "usub8", "sel", "pkhbt", "pkhtb")},
    # multiplies (Table 3-1): MUL and the long forms 1, MLA/MLS 2; the DSP multiplies 1
    **{m: ("fixed", 1) for m in (
        "mul", "smull", "umull", "smlal", "umlal", "umaal", "smulbb", "smulbt", "smultb",
        "smultt", "smulwb", "smulwt", "smlabb", "smlabt", "smlatb", "smlatt", "smlawb", "smlawt",
        "smmul", "smmla", "smmls", "smlad", "smlsd", "smuad", "smusd", "smlald", "smlsld")},
    "mla": ("fixed", 2),
    "mls": ("fixed", 2),
    "sdiv": ("fixed", DIVIDE_WORST),
    "udiv": ("fixed", DIVIDE_WORST),
    # loads and stores (Table 3-1 with 3.3.2)
    **{m: ("load", 2) for m in ("ldr", "ldrb", "ldrh", "ldrsb", "ldrsh", "ldrex", "ldrexb", "ldrexh")},
    **{m: ("store", 2) for m in ("str", "strb", "strh", "strex", "strexb", "strexh")},
    "ldrd": ("pair", 3),
    "strd": ("pair", 3),
    **{m: ("multiple", 1) for m in ("ldm", "stm", "push", "pop")},
    "clrex": ("fixed", 1),
    # branches (Table 3-1: 1+P taken, 1 not taken; TBB/TBH 2+P)
    **{m: ("branch", 1) for m in ("b", "bl", "bx", "blx", "cbz", "cbnz")},
    "tbb": ("tbranch", 2),
    "tbh": ("tbranch", 2),
    # control
    "it": ("it", 1),
    "nop": ("fixed", 1),
    "wfi": ("fixed", 1),
    "wfe": ("fixed", 1),
    "sev": ("fixed", 1),
    "cpsid": ("fixed", 1),
    "cpsie": ("fixed", 1),
    "mrs": ("fixed", 1),
    "msr": ("fixed", 1),
    "dmb": ("fixed", 1 + BARRIER_WAIT),
    "dsb": ("fixed", 1 + BARRIER_WAIT),
    "isb": ("fixed", 1 + BARRIER_WAIT),
    # FPU (Table 7-1)
    **{m: ("fixed", 1) for m in (
        "vabs", "vadd", "vsub", "vmul", "vnmul", "vneg", "vcmp", "vcmpe", "vcvt", "vcvtr",
        "vcvtb", "vcvtt", "vmrs", "vmsr")},
    **{m: ("fixed", 3) for m in (
        "vmla", "vmls", "vnmla", "vnmls", "vfma", "vfms", "vfnma", "vfnms")},
    "vdiv": ("fixed", 14),
    "vsqrt": ("fixed", 14),
    "vmov": ("fmov", 1),
    "vldr": ("fls", 2),
    "vstr": ("fls", 2),
    **{m: ("fmultiple", 1) for m in ("vldm", "vstm", "vpush", "vpop")},
}
