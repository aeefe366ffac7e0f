"""The RAM layout of an ARM image, read back from its ELF: static data, the fixed static
region they are padded to, the library heap region and the stack region above it
(platform/boards/cortex-m/memory.ld states them once). Used by check-stk3800 and
check-ram-layout."""
import subprocess

RAM_BASE = 0x20000000
RAM_BYTES = 32 * 1024


def tool(name, *args):
    return subprocess.run(["arm-none-eabi-" + name, *args], check=True, capture_output=True, text=True).stdout


def symbols(elf):
    table = {}
    for line in tool("nm", "-S", elf).splitlines():
        parts = line.split()
        if len(parts) == 4:
            table[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            table[parts[2]] = (int(parts[0], 16), 0)
    return table


def section_sizes(elf):
    sizes = {}
    for line in tool("size", "-A", elf).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith("."):
            sizes[parts[0]] = int(parts[1])
    return sizes


LAYOUT_SYMBOLS = ("__static_region_size", "__heap_start", "__heap_end", "__stack_top", "__stack_reserve_size")


def layout(elf):
    """The figures of one image; raises ValueError when a layout symbol is missing."""
    syms = symbols(elf)
    missing = [s for s in LAYOUT_SYMBOLS if s not in syms]
    if missing:
        raise ValueError("%s: layout symbols missing: %s" % (elf, ", ".join(missing)))
    sizes = section_sizes(elf)
    f = {s.strip("_"): syms[s][0] for s in LAYOUT_SYMBOLS}
    f["data"] = sizes.get(".data", 0)
    f["bss"] = sizes.get(".bss", 0)
    f["static"] = f["data"] + f["bss"]
    f["heap_size"] = f["heap_end"] - f["heap_start"]
    f["stack_size"] = f["stack_top"] - f["heap_end"]
    return f


def check_layout(f, check):
    """The layout's own invariants, each through check(ok, text)."""
    region_end = RAM_BASE + f["static_region_size"]
    check(f["static"] <= f["static_region_size"],
          "static data %d B fit in the fixed static region of %d B (spare %d B)"
          % (f["static"], f["static_region_size"], f["static_region_size"] - f["static"]))
    check(f["heap_start"] == region_end, "heap starts at the end of the static region (%#010x)" % f["heap_start"])
    check(f["stack_top"] == RAM_BASE + RAM_BYTES, "stack top %#010x = top of RAM" % f["stack_top"])
    check(f["stack_size"] >= f["stack_reserve_size"],
          "stack region %d B >= stack reserve %d B" % (f["stack_size"], f["stack_reserve_size"]))
    total = f["static_region_size"] + f["heap_size"] + f["stack_size"]
    check(total == RAM_BYTES, "static region + heap region + stack region = %d B = RAM" % total)


def describe(f):
    return ("static RAM %d B (.data %d + .bss %d) in a %d B region; heap %#010x..%#010x (%d B); "
            "stack %#010x..%#010x (%d B, reserve %d B)"
            % (f["static"], f["data"], f["bss"], f["static_region_size"], f["heap_start"], f["heap_end"],
               f["heap_size"], f["heap_end"], f["stack_top"], f["stack_size"], f["stack_reserve_size"]))
