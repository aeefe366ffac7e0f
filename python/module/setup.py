"""pip's way in: `pip install --no-build-isolation python/module` builds the module with
the project's CMake build (the sim board's libraries, position-independent) for the
Python running pip, offline, and installs it with its stub. CMake, Ninja, a C++20
compiler, pybind11 and the host libraries' Debian packages must be there
(scripts/install-deps)."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
# The tool's version is the module's: both are one build of the same library.
VERSION = re.search(r"set\(SIGCOMP_HOST_VERSION (\S+)",
                    (REPO / "host" / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DSIGCOMP_BOARD=sim",
                        "-DSIGCOMP_PYTHON=ON", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "sigcomp_python",
                        "-j", str(os.cpu_count() or 1)], check=True)
        built = list((build / "python").glob("sigcomp.*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built module in {build / 'python'}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)
        shutil.copy2(HERE / "sigcomp.pyi", target.parent / "sigcomp.pyi")


setup(
    name="sigcomp",
    version=VERSION,
    description="The sigcomp node's model, decoder and figures on NumPy arrays",
    ext_modules=[Extension("sigcomp", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    py_modules=[],
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
