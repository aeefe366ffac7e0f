"""README's Python example runs as a user runs it, from the repository, and is README's code."""

import os
import subprocess
import sys

from harness import BUILD, REPO


def test_readme_example_runs_and_is_the_readme_code():
    example = REPO / "python" / "example.py"
    done = subprocess.run([sys.executable, str(example)], cwd=REPO, capture_output=True,
                          text=True, timeout=300,
                          env={**os.environ, "PYTHONPATH": str(BUILD)})
    assert done.returncode == 0, done.stderr
    assert "PRDN on the recovered samples:" in done.stdout
    assert "unrecovered:" in done.stdout
    code = example.read_text().split('"""', 2)[2].strip().splitlines()
    readme = (REPO / "README.md").read_text()
    for line in code:
        if line.strip() and not line.startswith(("import sys", "if len", "    ")):
            assert line in readme, line
