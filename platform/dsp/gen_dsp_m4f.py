#!/usr/bin/env python3
"""Writes dsp_m4f.S, the Cortex-M4F FIR inner kernels and the maximum's scan, and checks
that the committed copy is current (--check FILE, which the ARM builds run).

The FPU has 32 single registers and no fused or wider arithmetic we may use, so the
kernels keep several outputs' accumulators in registers, each summed in ascending k from
+0.0 with one rounded vmul and one rounded vadd per tap (vmla is as exact but takes 3
cycles against their 2), and load taps and samples in vldm batches (1 + N cycles).

  fir_m4f_taps{T}_x8(c, s, y, groups): for each group, 8 outputs
      y[r] = sum over k ascending of c[k] * s[r + k], r = 0..7; then s += 8, y += 8.
  fir_m4f_taps8_even_x4(c, h, x, y, groups): 8 taps, the even outputs of s = h[0..6] ++ x:
      y[m] = sum over k ascending of c[k] * s[2m + k], 4 per group, groups >= 2; reads
      x[0 .. 8 * groups - 2] and nothing past it.

  dsp_m4f_max(x, n, best, index): arm_max_f32's scan (strictly greater replaces); n = 0
      reads x[0] alone and gives it with index 0, as the portable scan does.

Usage: gen_dsp_m4f.py OUT.S | gen_dsp_m4f.py --check FILE.S"""

import sys

# Tap counts with a straight-line kernel: the two FIR stages and the wavelet filters.
TAP_COUNTS = (101, 8)

OUTPUTS = 8          # outputs per group, one accumulator each: s0..s7
RING = 12            # sample registers s8..s19: an output window of 8 plus one group of 4
SAMPLE_GROUP = 4     # samples per vldm into the ring
COEF_BATCH = 8       # taps per vldm: s20..s27
TEMPS = (28, 29, 30)  # products waiting for their add
ZERO = 31            # +0.0: the first add of every output


def s(n):
    return "s%d" % n


def reglist(first, count):
    return "{%s}" % (s(first) if count == 1 else "%s-%s" % (s(first), s(first + count - 1)))


def tap_code(k, coef_reg, sample_reg, acc_reg, first):
    """One tap for every output: products two instructions ahead of their adds, so no add
    waits on the product before it."""
    out, pending = [], []
    for r in range(OUTPUTS):
        t = TEMPS[r % len(TEMPS)]
        out.append("vmul.f32 %s, %s, %s" % (s(t), s(coef_reg), s(sample_reg(k, r))))
        pending.append((r, t))
        if len(pending) > 2:
            out.append(add(pending.pop(0), acc_reg, first))
    out += [add(p, acc_reg, first) for p in pending]
    return out


def add(pending, acc_reg, first):
    r, t = pending
    acc = acc_reg(r)
    return "vadd.f32 %s, %s, %s" % (s(acc), s(ZERO) if first else s(acc), s(t))


class Taps:
    """The events of a T-tap kernel: which loads come before and after each tap."""

    def __init__(self, taps):
        self.taps = taps
        self.samples = taps + OUTPUTS - 1  # window of one group

    def coef_reg(self, k):
        # c[0] alone (the tap that adds onto +0.0), then batches c[1..8], c[9..16], ...
        return 20 if k == 0 else 20 + (k - 1) % COEF_BATCH

    @staticmethod
    def sample_reg(k, r):
        return 8 + (k + r) % RING

    def coef_load(self, k):
        """Taps loaded before tap k, or 0."""
        if k == 0:
            return 1
        if (k - 1) % COEF_BATCH == 0:
            return min(COEF_BATCH, self.taps - k)
        return 0

    def group_load(self, k):
        """(first ring register, count) loaded after tap k, or None. Group g (samples
        4g..4g+3) replaces group g-3, whose last sample tap 4g-9 used for its last time;
        output 7 first needs it at tap 4g-7."""
        if k % SAMPLE_GROUP != 3:
            return None
        g = (k + 9) // SAMPLE_GROUP
        count = min(SAMPLE_GROUP, self.samples - SAMPLE_GROUP * g)
        if count <= 0:
            return None
        return 8 + (SAMPLE_GROUP * g) % RING, count

    def tap(self, k):
        out = []
        c = self.coef_load(k)
        if c:
            out.append("vldmia r4!, %s" % reglist(self.coef_reg(k), c))
        out += tap_code(k, self.coef_reg(k), self.sample_reg, lambda r: r, k == 0)
        g = self.group_load(k)
        if g:
            out.append("vldmia r5!, %s" % reglist(*g))
        return out


def taps_x8(taps):
    t = Taps(taps)
    name = "fir_m4f_taps%d_x8" % taps
    first_load = min(RING, t.samples)
    body = []
    body.append("@ %s(const float* c, const float* s, float* y, uint32_t groups)" % name)
    body.append("@ r4 tap cursor, r5 sample cursor; the taps written out, no loop among them")
    lines = ["push {r4-r7, lr}", "vpush {s16-s31}", "movs r7, #0", "vmov %s, r7" % s(ZERO),
             "cmp r3, #0", "beq 9f", "1:", "mov r4, r0", "vldmia r1, %s" % reglist(8, first_load),
             "add r5, r1, #%d" % (4 * first_load)]
    for k in range(taps):
        lines += t.tap(k)
    lines += ["vstmia r2!, %s" % reglist(0, OUTPUTS), "adds r1, #%d" % (4 * OUTPUTS),
              "subs r3, #1", "bne 1b", "9:", "vpop {s16-s31}", "pop {r4-r7, pc}"]
    return function(name, body, lines)


def taps8_even_x4():
    """8 taps, even outputs only, 4 per group. All taps stay in s0..s7, the accumulators
    are s8..s11, and sample j of s = h ++ x sits in ring register s12 + j % 16: group g's
    window s[8g..8g+13] is halves g and g+1 of the ring, so after each group the half it
    alone used takes the next eight samples (six for the last group: none past the
    block). Groups alternate between the two ring phases, A (even g) and B (odd g)."""
    name = "fir_m4f_taps8_even_x4"
    head = ["@ %s(const float* c, const float* h, const float* x, float* y, uint32_t groups)" % name,
            "@ groups >= 2; r2 the next half's samples, r4 the groups left"]
    acc0, ring0, zero, temps = 8, 12, 31, (28, 29, 30)

    def group(phase):
        out = []
        for k in range(8):
            pending = []
            for r in range(4):
                t = temps[r % 3]
                slot = (8 * phase + 2 * r + k) % 16
                out.append("vmul.f32 %s, %s, %s" % (s(t), s(k), s(ring0 + slot)))
                pending.append((r, t))
                if len(pending) > 2:
                    out.append(even_add(pending.pop(0), k))
            out += [even_add(p, k) for p in pending]
        return out

    def even_add(pending, k):
        r, t = pending
        return "vadd.f32 %s, %s, %s" % (s(acc0 + r), s(zero) if k == 0 else s(acc0 + r), s(t))

    def after(phase, full, store):
        # The next half goes into the half this group alone used; it is read before this
        # group's outputs are stored.
        half = ring0 + 8 * phase
        return ["subs r4, #1", "beq 8f", "cmp r4, #1", "bne %df" % full,
                "vldmia r2!, %s" % reglist(half, 6), "b %df" % store,
                "%d:" % full, "vldmia r2!, %s" % reglist(half, 8),
                "%d:" % store, "vstmia r3!, %s" % reglist(acc0, 4)]

    lines = ["push {r4, lr}", "ldr r4, [sp, #8]", "vpush {s16-s31}", "mov r12, #0",
             "vmov %s, r12" % s(zero), "vldmia r0, %s" % reglist(0, 8),
             "vldmia r1, %s" % reglist(ring0, 7), "vldmia r2!, %s" % reglist(ring0 + 7, 9),
             "1:"]
    lines += group(0) + after(0, 3, 4) + group(1) + after(1, 5, 6)
    lines += ["b 1b", "8:", "vstmia r3!, %s" % reglist(acc0, 4), "vpop {s16-s31}", "pop {r4, pc}"]
    return function(name, head, lines)


def maximum():
    """The scan of arm_max_f32, eight elements a load: vcmpe leaves "greater" false when
    either side is a NaN, as the C comparison does."""
    name = "dsp_m4f_max"
    head = ["@ %s(const float* x, uint32_t n, float* best, uint32_t* index); n = 0 is n = 1" % name,
            "@ r4 best index, r5 index of the element in hand"]
    lines = ["push {r4, r5, lr}", "vldmia r0!, {s0}", "movs r4, #0", "movs r5, #1", "1:",
             # index + 8 > n, not n - index < 8: the difference wraps for n = 0 and the
             # eight-wide loop would run off the end of memory.
             "add r12, r5, #%d" % 8, "cmp r12, r1", "bhi 2f", "vldmia r0!, %s" % reglist(1, 8)]
    for i in range(8):
        lines += ["vcmpe.f32 %s, s0" % s(1 + i), "vmrs APSR_nzcv, fpscr", "itt gt",
                  "vmovgt.f32 s0, %s" % s(1 + i),
                  "movgt r4, r5" if i == 0 else "addgt r4, r5, #%d" % i]
    lines += ["adds r5, #8", "b 1b", "2:", "cmp r5, r1", "bhs 3f", "vldmia r0!, {s1}",
              "vcmpe.f32 s1, s0", "vmrs APSR_nzcv, fpscr", "itt gt", "vmovgt.f32 s0, s1",
              "movgt r4, r5", "adds r5, #1", "b 2b", "3:", "vstr s0, [r2]", "str r4, [r3]",
              "pop {r4, r5, pc}"]
    return function(name, head, lines)


def function(name, comments, lines):
    out = [""] + comments
    out += [".section .text.%s, \"ax\", %%progbits" % name, ".global %s" % name,
            ".type %s, %%function" % name, ".thumb_func", ".balign 4", "%s:" % name]
    out += [line if line.endswith(":") else "    " + line for line in lines]
    out += [".size %s, . - %s" % (name, name)]
    return out


def source():
    out = ["@ Generated by gen_dsp_m4f.py: edit that and rerun it, not this file.",
           "@ Cortex-M4F kernels; the contracts and the callers are in dsp_m4f.cpp.",
           ".syntax unified", ".thumb", ".fpu fpv4-sp-d16"]
    for taps in TAP_COUNTS:
        out += taps_x8(taps)
    out += taps8_even_x4()
    out += maximum()
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2]) as f:
            if f.read() != source():
                sys.exit("%s is not what %s writes: rerun it" % (argv[2], argv[0]))
        return
    if len(argv) != 2:
        sys.exit(__doc__)
    with open(argv[1], "w") as f:
        f.write(source())


if __name__ == "__main__":
    main(sys.argv)
