"""cmake --install puts the package where Debian's Python finds it: a fresh
interpreter imports it from a temporary prefix alone, the build tree off its path,
and for /usr and /usr/local the folder is one of that Python's own."""
import os
import shutil
import site
import subprocess
import sys
from pathlib import Path

import pytest

FOR_THIS_PYTHON = f"python{sys.version_info.major}.{sys.version_info.minor}"


def install_python_component(prefix, destdir=None):
    environment = dict(os.environ)
    if destdir:
        environment["DESTDIR"] = str(destdir)
    subprocess.run([shutil.which("cmake") or "cmake", "--install", os.environ["TARVEX_BUILD"], "--component", "python",
                    "--prefix", str(prefix)], check=True, capture_output=True, env=environment)


def package_folders(root):
    return sorted(p.parent for p in Path(root).rglob("tarvex/__init__.py"))


@pytest.mark.skipif("TARVEX_BUILD" not in os.environ, reason="run from CTest, which names the build folder")
@pytest.mark.skipif(not any(p.endswith("dist-packages") for p in site.getsitepackages()),
                    reason="Debian's Python (dist-packages) only")
@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_the_folder_for_the_system_prefixes_is_on_debians_path(tmp_path, prefix):
    install_python_component(prefix, destdir=tmp_path)
    [folder] = package_folders(tmp_path)
    installed = "/" + str(folder.parent.relative_to(tmp_path))
    assert installed in site.getsitepackages(), (installed, site.getsitepackages())


@pytest.mark.skipif("TARVEX_BUILD" not in os.environ, reason="run from CTest, which names the build folder")
def test_the_installed_module_imports_in_a_fresh_interpreter(tmp_path):
    prefix = tmp_path / "prefix"
    install_python_component(prefix)
    folder = prefix / f"lib/{FOR_THIS_PYTHON}/site-packages"
    assert {"__init__.pyi", "penetrance.pyi", "py.typed"} <= set(os.listdir(folder / "tarvex"))
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(folder)
    code = ("import tarvex; print(tarvex.__file__); "
            "print(tarvex.simulate(cases=2, controls=2, snps=3, seed=1).genotypes.sum())")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    where, total = done.stdout.split()
    assert where.startswith(str(folder)) and int(total) >= 0
