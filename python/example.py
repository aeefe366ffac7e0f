"""README's example: a record, every block compressed by the model, the figures, a plot.

Run from the repository: PYTHONPATH=build/python/python python3 python/example.py [PLOT.png]
"""

import sys
from pathlib import Path

import sigcomp

record = sigcomp.read_record("data/ecg-208-1.txt")    # text, CSV, WFDB (.hea), EDF
node = sigcomp.Node()
for start in range(0, len(record.samples) - 1023, 1024):
    reply = node.compress(record.samples[start:start + 1024])
    signal, span = sigcomp.reconstruct(reply)       # the block the node compressed
    print(f"block at {start}: {reply.values} values, ratio {reply.ratio:.2f}, "
          f"{span.sum()} samples recovered")

result = sigcomp.evaluate(Path("data/ecg-208-1.txt"))   # every block, rebuilt, stitched, measured
print(result.table())
print("PRDN on the recovered samples:", result.coding.span.prdn, "%")
if len(sys.argv) > 1:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.plot(result.filtered, label="what the node compressed")
    plt.plot(result.rebuilt, label="rebuilt from the reply")
    plt.legend()
    plt.savefig(sys.argv[1])
