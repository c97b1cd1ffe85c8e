"""The tarvex module for pip: the C++ part (_tarvex) built by CMake, the
Python part copied from python/tarvex. pyproject.toml holds the rest.

TARVEX_CMAKE_BUILD=DIR builds in that CMake build folder (configured already,
e.g. the project's build/) instead of a fresh one of its own."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    match = re.search(r"project\(Tarvex VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("TARVEX_CMAKE_BUILD")
        build = Path(given) if given else Path(self.build_temp).resolve() / "cmake"
        if not given:
            # only what the module needs: no dialog, tests, benchmarks or MPI
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DTARVEX_GUI=OFF", "-DTARVEX_TESTS=OFF", "-DTARVEX_BENCH=OFF", "-DTARVEX_MPI=OFF",
                            f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_tarvex", "-j", str(os.cpu_count() or 1)],
                       check=True)
        [made] = (build / "python" / "tarvex").glob("_tarvex*.so")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(made, target)


setup(version=version(), ext_modules=[CMakeExtension("tarvex._tarvex")], cmdclass={"build_ext": CMakeBuild},
      # setuptools' own folder, apart from a CMake build/ at the top
      options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}})
