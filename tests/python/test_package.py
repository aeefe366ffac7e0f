"""What an editor and an installer see: the stub names what the module has, and the
installed module imports on its own, stub beside it."""

import ast
import os
import re
import subprocess
import sys
from pathlib import Path

from harness import BUILD, REPO, sigcomp

STUB = REPO / "python" / "module" / "sigcomp.pyi"


def stub_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            members = {n.name if not isinstance(n, (ast.AnnAssign, ast.Assign)) else
                       (n.target.id if isinstance(n, ast.AnnAssign) else n.targets[0].id)
                       for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
            names[node.name] = members if isinstance(node, ast.ClassDef) else None
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
    return names


def test_the_stub_names_what_the_module_has():
    stubbed = stub_names(ast.parse(STUB.read_text()))
    public = {n for n in dir(sigcomp) if not n.startswith("_")}
    assert public == {n for n in stubbed if not n.startswith("_")}, "stub and module differ"
    assert sigcomp.__version__ == re.search(r"set\(SIGCOMP_HOST_VERSION (\S+)", (
        REPO / "host" / "CMakeLists.txt").read_text()).group(1)
    for name, members in stubbed.items():
        if members is None or issubclass(getattr(sigcomp, name), BaseException):
            continue
        have = {m for m in dir(getattr(sigcomp, name)) if not m.startswith("_")}
        assert have == members - {"__init__", "__enter__", "__exit__"}, name
    assert (BUILD / "sigcomp.pyi").read_text() == STUB.read_text()


def test_the_installed_module_imports_on_its_own(tmp_path):
    subprocess.run(["cmake", "--install", str(BUILD.parent), "--component", "python"],
                   env={**os.environ, "DESTDIR": str(tmp_path)}, check=True,
                   capture_output=True)
    [module] = tmp_path.rglob("sigcomp.*.so")
    assert (module.parent / "sigcomp.pyi").read_text() == STUB.read_text()
    done = subprocess.run(
        [sys.executable, "-I", "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
         "import sigcomp; print(sigcomp.__file__); print(len(sigcomp.request([1.0])))",
         str(module.parent)], capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(module), "13"]
