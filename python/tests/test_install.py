"""cmake --install puts the module where Debian's interpreter finds it below
the prefix, and it works from there alone."""
import os
import subprocess
import sys
from pathlib import Path


def test_installed_module_imports_and_steps_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["FOLLICLE_CMAKE"], "--install", os.environ["FOLLICLE_BUILD_DIR"], "--prefix", str(prefix),
                    "--component", "python"], check=True, stdout=subprocess.DEVNULL)
    site = prefix / os.environ["FOLLICLE_PYTHON_INSTALL_DIR"]
    code = ("import follicle\n"
            "arrays = follicle.population(100)\n"
            "follicle.generate_diam(arrays[4]); follicle.init_state(arrays[4], *arrays[:4]); follicle.fill_stim(arrays[5])\n"
            "follicle.step_rk4(*arrays[:5], 10, arrays[5], threads='all')\n"
            "assert (follicle.diam_of(arrays[0], arrays[2] + arrays[1]) == arrays[4]).all()\n"
            "print(follicle.__file__)\n")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(site)
    ran = subprocess.run([sys.executable, "-c", code], env=environment, cwd=tmp_path, check=True,
                         stdout=subprocess.PIPE, text=True)
    assert ran.stdout.startswith(str(site) + "/follicle.")
    # the types for type checkers, beside the module
    assert (site / "follicle.pyi").read_bytes() == (Path(os.environ["FOLLICLE_SOURCE_DIR"]) / "python" / "follicle.pyi").read_bytes()
