"""The Python module follicle, built by pip through the project's own CMake.

    /usr/bin/python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index .

setuptools (Debian's, offline) drives the build; the extension itself is
CMake's target follicle_python (python/CMakeLists.txt), configured and built
in a temporary folder for the interpreter that runs this build, then copied
into the wheel with its stub follicle.pyi beside it. Everything the build
writes (CMake's build, setuptools' build/ and egg-info) goes to that
temporary folder, never into the source tree, and is removed at the end.

The environment may set FOLLICLE_CMAKE (the cmake program; default: cmake on
the PATH), FOLLICLE_CMAKE_ARGS (more arguments of the configuration, split
as a shell would) and CMAKE_BUILD_PARALLEL_LEVEL (the jobs of the build;
default: the CPUs this process may use, at most 4).
"""
import atexit
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info
from setuptools.errors import ExecError, PlatformError

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The project's one version: project(... VERSION x.y.z ...) of CMakeLists.txt."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        found = re.search(r"^\s*project\s*\(\s*\w+\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b", f.read(), re.M | re.I)
    if not found:
        raise PlatformError("setup.py: no project(... VERSION ...) in %s" % os.path.join(SOURCE, "CMakeLists.txt"))
    return found.group(1)


_scratch = []


def scratch():
    """This build's temporary folder, outside the source tree, removed when
    the build's process ends."""
    if not _scratch:
        _scratch.append(tempfile.mkdtemp(prefix="follicle-setup-"))
        atexit.register(shutil.rmtree, _scratch[0], ignore_errors=True)
    return _scratch[0]


class Build(build):
    """setuptools' build/ in the temporary folder, not in the source tree."""

    def initialize_options(self):
        super().initialize_options()
        self.build_base = os.path.join(scratch(), "build")


class Egg_Info(egg_info):
    """The egg-info in the temporary folder, not in the source tree."""

    def initialize_options(self):
        super().initialize_options()
        self.egg_base = scratch()


class CMake_Build_Ext(build_ext):
    """The extension from CMake's target follicle_python."""

    def build_extension(self, ext):
        cmake = os.environ.get("FOLLICLE_CMAKE") or shutil.which("cmake")
        if not cmake:
            raise PlatformError("setup.py: the module is built by CMake, and there is no cmake on the PATH "
                                "(set FOLLICLE_CMAKE to the cmake program)")
        folder = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = [cmake, "-S", SOURCE, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DFOLLICLE_PYTHON=ON",
                     "-DFOLLICLE_TESTS=OFF", "-DFOLLICLE_BENCHMARKS=OFF", "-DFOLLICLE_INSTALL=OFF",
                     "-DFOLLICLE_MPI=OFF", "-DPython_EXECUTABLE=" + sys.executable]
        configure += shlex.split(os.environ.get("FOLLICLE_CMAKE_ARGS", ""))
        compile = [cmake, "--build", folder, "--target", "follicle_python"]
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            compile += ["--parallel", str(min(4, len(os.sched_getaffinity(0))))]
        for command in (configure, compile):
            print("setup.py: " + " ".join(shlex.quote(c) for c in command), flush=True)
            try:
                subprocess.run(command, check=True)
            except (OSError, subprocess.CalledProcessError) as e:
                raise ExecError("setup.py: %s failed: %s" % (command[0], e))

        built = os.path.join(folder, "python", os.path.basename(self.get_ext_filename(ext.name)))
        if not os.path.isfile(built):
            raise ExecError("setup.py: CMake built no %s for this interpreter (%s); python/ holds %s"
                            % (os.path.basename(built), sys.executable,
                               sorted(os.listdir(os.path.dirname(built))) if os.path.isdir(os.path.dirname(built))
                               else "nothing"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)
        # the module's types for type checkers, beside it
        shutil.copyfile(os.path.join(SOURCE, "python", "follicle.pyi"),
                        os.path.join(os.path.dirname(target), "follicle.pyi"))


setup(
    version=project_version(),
    ext_modules=[Extension("follicle", sources=[])],
    cmdclass={"build": Build, "egg_info": Egg_Info, "build_ext": CMake_Build_Ext},
)
