"""evaluate through the emulated node: a record of two overlapping blocks, every reply
verified, and the evaluation the same, number for number, as the model's offline."""

import json
import subprocess

from qemu_node import HOST_TOOL, REPO, SHIPPED

ECG = REPO / "data" / "ecg-208-1.txt"


def test_a_record_through_the_node_is_evaluated_as_offline(start_node, tmp_path):
    samples = ECG.read_text().split()
    record = tmp_path / "record.csv"
    # A CSV column by name, 1524 samples: at hop 900 one block at 0 and one ending at the
    # record's end, overlapping it.
    rows = samples + [f"{float(v) * 0.9 + 0.02:.4f}" for v in samples[:500]]
    record.write_text("t,mv\n" + "".join(f"{i},{v}\n" for i, v in enumerate(rows)))
    env = {"XDG_RUNTIME_DIR": str(tmp_path / "run"), "PATH": "/usr/bin:/bin"}
    args = [str(HOST_TOOL), "evaluate", str(record), "--column", "mv", "--hop", "900", "--json"]

    offline = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    assert offline.returncode == 0, offline.stderr
    node = start_node(SHIPPED, drain=False)
    node.wait_display("LCD TEXT WAITING")
    through = subprocess.run(args + ["--port", node.pty, "--first-hold", "0.6"], env=env,
                             capture_output=True, text=True, timeout=120)
    assert through.returncode == 0, through.stderr

    got, want = json.loads(through.stdout), json.loads(offline.stdout)
    assert got["node"] == node.pty and want["node"] == "model"
    assert [b["start"] for b in got["blocks"]] == [0, 500]
    got.pop("node"), want.pop("node")
    assert got == want
    assert [t for _, t in node.display()].count("LCD TEXT WORKING") == 2
    assert "recoverable span: samples 0..918 of each 1024-sample block" in through.stderr
    assert "unrecovered: 105 samples of 1524 coded (6.89 %): the record's last 105" in \
        through.stderr
