"""What the module's tests share: the golden values, the C++ steppers as a
separate program, populations, and bitwise comparison.

The tests run under CTest, which sets PYTHONPATH to the built module and
names the reference program and the source tree in the environment
(python/CMakeLists.txt)."""
import os
import re
import subprocess

import numpy as np

import follicle

SOURCE_DIR = os.environ.get("FOLLICLE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
STATE = ("I", "Tg_Free", "Tg_Iod", "T4", "Diam")

SCHEMES = {"rk4": follicle.step_rk4, "euler": follicle.step_euler}

# every path this processor runs, by name, and the two that are not names of a path
PATHS = [p.name for p in follicle.vector_paths() if p.supported] + ["plain", "auto"]

# the largest block of any path: a population of two of them and a few more
# puts every case at several lane positions and in the one-at-a-time rest
LARGEST_BLOCK = max(p.block_follicles for p in follicle.vector_paths())


def golden_steps(table):
    """The rows of RK4_Goldens or Euler_Goldens in tests/golden_values.inc,
    written by tools/golden_values.py from the equations in numpy float32:
    (label, steps, Stim, state before, state after one call)."""
    with open(os.path.join(SOURCE_DIR, "tests", "golden_values.inc")) as f:
        text = f.read()
    body = re.search(r" %s\[\] = \{(.*?)\n\};" % table, text, re.S).group(1)
    number = r"(-?0x[0-9a-f.]+p[-+][0-9]+)f"
    row = re.compile(r'\{"([^"]*)", (\d+), %s, \{%s\}, \{%s\}\},' % (number, ", ".join([number] * 5),
                                                                   ", ".join([number] * 5)))
    rows = []
    for m in row.finditer(body):
        values = [np.float32(float.fromhex(x)) for x in m.groups()[2:]]
        rows.append((m.group(1), int(m.group(2)), values[0], values[1:6], values[6:11]))
    assert rows, "no rows of %s in tests/golden_values.inc" % table
    return rows


def seeded_goldens(table):
    """The rows of a table of tests/seeded_golden.inc, written by
    tools/seeded_golden.py from the definitions of the seeded population and
    the digest: each row's numbers (hex floats as float32, hex and decimal
    integers as int, true and false as bool) and strings, in order."""
    with open(os.path.join(SOURCE_DIR, "tests", "seeded_golden.inc")) as f:
        body = re.search(r" %s\[\] = \{(.*?)\n\};" % table, f.read(), re.S).group(1)
    token = re.compile(r'"([^"]*)"|(-?0x[0-9a-f.]+p[-+][0-9]+)f|0x([0-9a-f]+)u|(\d+)|(true|false)')
    rows = []
    for line in body.splitlines():
        row = []
        for text, hexfloat, hexint, decimal, boolean in token.findall(line):
            row.append(text if text else np.float32(float.fromhex(hexfloat)) if hexfloat else int(hexint, 16)
                       if hexint else int(decimal) if decimal else boolean == "true")
        if row:
            rows.append(row)
    assert rows, "no rows of %s in tests/seeded_golden.inc" % table
    return rows


def seeded_start(seed, n):
    """The start values of follicle-sweep --seed: seeded diameters, the
    concentrations derived from them, Stim 0.96."""
    arrays = follicle.population(n)
    follicle.generate_diam(arrays[4], seed)
    follicle.init_state(arrays[4], *arrays[:4])
    follicle.fill_stim(arrays[5])
    return arrays


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def same_bits(a, b):
    """Identical arrays, -0.0 told from 0.0 and NaNs by their bits."""
    return a.shape == b.shape and np.array_equal(bits(a), bits(b))


def same_or_both_nan(a, b):
    """Identical arrays where a NaN matches any NaN: which NaN an operation
    returns from several NaN operands is left open."""
    return a.shape == b.shape and bool(np.all((bits(a) == bits(b)) | (np.isnan(a) & np.isnan(b))))


def start_population(n, rng):
    """Six float32 arrays: start values of lognormal diameters, Stim 0.96."""
    I, Tg_Free, Tg_Iod, T4, Diam, Stim = follicle.population(n)
    Diam[:] = rng.lognormal(3.78, 0.305, n).astype(np.float32)
    follicle.init_state(Diam, I, Tg_Free, Tg_Iod, T4)
    follicle.fill_stim(Stim)
    return [I, Tg_Free, Tg_Iod, T4, Diam, Stim]


SPECIAL = np.array([0.0, -0.0, 1e-40, -1e-40, 3e38, -3e38, np.inf, -np.inf, np.nan, -np.nan, 1.0, -1.1, -0.3],
                   dtype=np.float32)


def special_population(n, seed=18):
    """Start values with about a fifth of all values replaced by zeros,
    subnormals, huge values, infinities, NaNs and the poles of the rates."""
    rng = np.random.default_rng(seed)
    arrays = start_population(n, rng)
    for a in arrays:
        where = rng.random(n) < 0.2
        a[where] = rng.choice(SPECIAL, where.sum())
    return arrays


def reference_step(scheme, path, threads, steps, arrays, tmp_path):
    """The arrays after one call of the library's stepper from C++."""
    n = len(arrays[0])
    file = tmp_path / ("population-%s-%s-%s-%d.f32" % (scheme, path, threads, steps))
    np.concatenate(arrays).astype(np.float32).tofile(file)
    program = os.environ["FOLLICLE_REFERENCE_STEPPER"]
    subprocess.run([program, scheme, path, str(threads), str(steps), str(file)], check=True)
    return list(np.fromfile(file, dtype=np.float32).reshape(6, n))


def copies(arrays):
    return [a.copy() for a in arrays]
