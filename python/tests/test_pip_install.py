"""pip install builds the module through the project's CMake, offline, into
a fresh virtual environment of Debian's interpreter, and leaves nothing in
the tree it builds from; the installed module, imported from elsewhere,
gives the build tree's module's arrays bit for bit, with its stub beside it
and the signatures in help().

The build runs on a copy of the source tree, so that the test can tell
exactly what the build left there, and no other work in the tree disturbs
it. Skipped (exit 77) where venv, pip, setuptools or wheel is missing."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import follicle
from support import SOURCE_DIR

SKIPPED = 77  # SKIP_RETURN_CODE of these tests in python/CMakeLists.txt

# Steps seeded populations and prints what they became, and what help() shows.
CODE = r"""
import hashlib, json, pydoc
import follicle
results = []
for step in (follicle.step_rk4, follicle.step_euler):
    for threads in (1, "all"):
        arrays = follicle.population(1003)
        follicle.generate_diam(arrays[4], 2024)
        follicle.init_state(arrays[4], *arrays[:4])
        follicle.fill_stim(arrays[5])
        step(*arrays[:5], 10, arrays[5], threads=threads)
        results.append([step.__name__, threads, follicle.state_digest(*arrays[:5]),
                        hashlib.sha256(b"".join(a.tobytes() for a in arrays)).hexdigest()])
print(json.dumps({"file": follicle.__file__, "version": follicle.__version__, "results": results,
                  "help": pydoc.render_doc(follicle.step_rk4, renderer=pydoc.plaintext)}))
"""


def skip(reason):
    pytest.exit("skipped: " + reason, returncode=SKIPPED)


def copy_of_the_source(target):
    """The source tree without its history, builds and caches."""
    def ignored(folder, names):
        return {n for n in names if n == "__pycache__"
                or (os.path.samefile(folder, SOURCE_DIR) and n in (".git", "build"))
                or os.path.isfile(os.path.join(folder, n, "CMakeCache.txt"))}
    shutil.copytree(SOURCE_DIR, target, ignore=ignored, symlinks=True)


def every_path(root):
    return {os.path.relpath(os.path.join(folder, n), root)
            for folder, folders, files in os.walk(root) for n in folders + files}


def run(command, **kwargs):
    ran = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    assert ran.returncode == 0, "%s failed:\n%s" % (" ".join(map(str, command)), ran.stdout[-6000:])
    return ran.stdout


def test_pip_install_builds_the_same_module_into_a_virtual_environment(tmp_path):
    if subprocess.run([sys.executable, "-c", "import ensurepip, venv"], capture_output=True).returncode:
        skip("%s has no venv (python3-venv)" % sys.executable)
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    # everything pip and setup.py write, below tmp_path
    environment.update(TMPDIR=str(tmp_path), PIP_CACHE_DIR=str(tmp_path / "pip-cache"),
                       PIP_DISABLE_PIP_VERSION_CHECK="1", FOLLICLE_CMAKE=os.environ.get("FOLLICLE_CMAKE", "cmake"))
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True, env=environment)
    if made.returncode:
        skip("%s -m venv failed: %s" % (sys.executable, made.stderr.strip()))
    python = str(venv / "bin" / "python")
    for package in ("pip", "setuptools", "wheel"):
        if subprocess.run([python, "-c", "import " + package], capture_output=True, env=environment).returncode:
            skip("the virtual environment has no %s (python3-pip, python3-setuptools, python3-wheel)" % package)

    source = tmp_path / "source"
    copy_of_the_source(source)
    before = every_path(source)
    run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", "."], cwd=source,
        env=environment)
    assert every_path(source) == before, "the build left files in the source tree"
    assert not [n for n in os.listdir(tmp_path) if n.startswith("follicle-setup-")], "setup.py left its build"

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    installed = json.loads(run([python, "-c", CODE], cwd=elsewhere, env=environment))
    built = json.loads(run([sys.executable, "-c", CODE], cwd=elsewhere))  # PYTHONPATH: the build tree's module

    site = os.path.dirname(installed["file"])
    assert os.path.commonpath([site, str(venv)]) == str(venv)
    assert os.path.dirname(built["file"]) == os.path.dirname(follicle.__file__)
    assert installed["results"] == built["results"]
    assert installed["help"] == built["help"]
    assert ("step_rk4(I: numpy.ndarray[numpy.float32], Tg_Free: numpy.ndarray[numpy.float32], "
            "Tg_Iod: numpy.ndarray[numpy.float32], T4: numpy.ndarray[numpy.float32], "
            "Diam: numpy.ndarray[numpy.float32], steps: int, Stim: numpy.ndarray[numpy.float32], *, "
            "N: int | None = None, threads: int | str = 1, path: str = 'auto') -> None") in installed["help"]
    # the project's one version, in the module and in the package's metadata
    assert installed["version"] == built["version"] == follicle.__version__
    assert run([python, "-c", "import importlib.metadata as m; print(m.version('follicle'))"], cwd=elsewhere,
               env=environment).strip() == follicle.__version__
    with open(os.path.join(SOURCE_DIR, "python", "follicle.pyi"), "rb") as f:
        with open(os.path.join(site, "follicle.pyi"), "rb") as g:
            assert g.read() == f.read(), "the stub is not beside the installed module"
