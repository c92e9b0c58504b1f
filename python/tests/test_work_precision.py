"""tools/work_precision.py: its equations are the model's, and on a small
population its reference passes its own check, both steppers converge at
first order against it, and the classical method it is built on converges
at fourth."""
import csv
import os
import re
import runpy
import subprocess
import sys
import types

import numpy as np

from support import SOURCE_DIR
from test_start_values import rate_goldens

TOOL = os.path.join(SOURCE_DIR, "tools", "work_precision.py")


def test_the_rates_in_double_are_the_models():
    """Its rates, in double, against the golden values that
    tools/golden_values.py computes in float32: equal to float32's rounding
    of a few operations."""
    study = types.SimpleNamespace(**runpy.run_path(TOOL))
    for label, v in rate_goldens():
        Stim, I, Tg_Free, Tg_Iod, T4, Diam = (float(x) for x in v[:6])
        got = study.rates(np.array([I, Tg_Free, Tg_Iod, T4]), Diam, Stim)
        want = np.array([v[6], v[8], v[7], v[9]], dtype=np.float64)  # dI, dTg_Free, dTg_Iod, dT4
        assert np.allclose(got, want, rtol=1e-5, atol=1e-7), (label, got, want)
        assert np.isclose(study.diam_of(np.array([I, Tg_Free, Tg_Iod])), float(v[10]), rtol=1e-6), label


def test_the_study_on_a_small_population(tmp_path):
    table = tmp_path / "errors.csv"
    ran = subprocess.run([sys.executable, TOOL, "--plot", "none",
                          "--csv", str(table), "--follicles", "2000", "--repeats", "1"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert ran.returncode == 0, ran.stderr
    orders = dict(re.findall(r"fitted order of (\w+): ([0-9.]+) \(the scheme in double", ran.stdout))
    assert set(orders) == {"RK4", "Euler"}
    for name, order in orders.items():
        assert 0.9 < float(order) < 1.3, (name, order)
    classical = re.search(r"\| RK4 \| Diam_of\(start\) \| their own trial values' \|.*\| ([0-9.]+) \|$", ran.stdout,
                          re.M)
    assert classical and 3.7 < float(classical.group(1)) < 4.3, ran.stdout
    with open(table) as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 2 * 9 * 5
    assert all(float(r["max_rel"]) >= float(r["mean_rel"]) > 0 for r in rows)


def test_the_outputs_default_to_the_current_folder_and_the_steps_show_on_standard_error(tmp_path):
    """Both outputs land where it runs unless named, 'none' writes neither;
    each step is a line on standard error with the time so far, never on
    standard output."""
    for options, written in [((), ["work_precision.csv", "work_precision.png"]),
                             (("--csv", "none", "--plot", "none"), [])]:
        folder = tmp_path / ("defaults" if options == () else "none")
        folder.mkdir()
        ran = subprocess.run([sys.executable, TOOL, "--follicles", "500", "--repeats", "1", *options], cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert ran.returncode == 0, ran.stderr
        assert sorted(os.listdir(folder)) == written
        steps = re.findall(r"^\[ *[0-9]+ s\] .* \(([0-9]+) of ([0-9]+)\)$", ran.stderr, re.M)
        total = 2 * 9 + 2 + 9 + 6 + (1 if written else 0)
        assert steps == [(str(k), str(total)) for k in range(1, total + 1)], ran.stderr
        assert " s] " not in ran.stdout
        for name in written:
            assert "%s: %s" % ("csv" if name.endswith(".csv") else "plot", name) in ran.stdout
