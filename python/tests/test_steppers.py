"""The module's steppers give the library's arrays, bit for bit, on every
path and thread count, and step the caller's own arrays."""
import numpy as np
import pytest

import follicle
from support import (LARGEST_BLOCK, PATHS, SCHEMES, copies, golden_steps, reference_step, same_bits,
                     same_or_both_nan, seeded_goldens, seeded_start, special_population, start_population)

GOLDEN = {"rk4": golden_steps("RK4_Goldens"), "euler": golden_steps("Euler_Goldens")}
THREADS = [1, 3, "all"]


def tiled(cases):
    """One population holding the cases of one step count over and over,
    two of the largest blocks and eleven follicles more long."""
    n = 2 * LARGEST_BLOCK + 11
    arrays = follicle.population(n)
    for i in range(n):
        _, _, Stim, before, _ = cases[i % len(cases)]
        for a, value in zip(arrays, list(before) + [Stim]):
            a[i] = value
    return arrays


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("scheme", SCHEMES)
def test_golden_values(scheme, path, threads):
    """The arrays after one call are those that tools/golden_values.py
    computes from the equations in numpy float32."""
    for steps in sorted({row[1] for row in GOLDEN[scheme]}):
        cases = [row for row in GOLDEN[scheme] if row[1] == steps]
        arrays = tiled(cases)
        SCHEMES[scheme](*arrays[:5], steps, arrays[5], threads=threads, path=path)
        for i in range(len(arrays[0])):
            label, _, _, _, after = cases[i % len(cases)]
            got = [a[i] for a in arrays[:5]]
            assert same_bits(np.array(got), np.array(after)), "%s: follicle %d: %s against %s" % (
                label, i, got, after)


@pytest.mark.parametrize("threads", [1, "all"])
@pytest.mark.parametrize("path", PATHS)
def test_digests_of_follicle_sweep(path, threads):
    """A seeded population stepped from Python has the digest that
    follicle-sweep --seed reports for the same calls (its warm-up call
    included)."""
    for label, seed, n, euler, steps, calls, digest in seeded_goldens("Sweep_Digest_Goldens"):
        arrays = seeded_start(seed, n)
        for _ in range(calls):
            SCHEMES["euler" if euler else "rk4"](*arrays[:5], steps, arrays[5], threads=threads, path=path)
        assert follicle.state_digest(*arrays[:5]) == digest, label


@pytest.fixture(scope="module")
def specials():
    """1000 + 37 follicles of start values, a fifth of them replaced by
    zeros, subnormals, huge values, infinities and NaNs."""
    return special_population(1037)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("scheme", SCHEMES)
def test_same_arrays_as_the_steppers_called_from_cpp(scheme, path, threads, specials, tmp_path):
    """The module's call of a path gives exactly the arrays of the same call
    from C++, and those of the plain stepper (a NaN matching any NaN)."""
    arrays = copies(specials)
    SCHEMES[scheme](*arrays[:5], 10, arrays[5], threads=threads, path=path)
    same_call = reference_step(scheme, path, threads, 10, specials, tmp_path)
    plain = reference_step(scheme, "plain", 1, 10, specials, tmp_path)
    for name, got, want, want_plain in zip(("I", "Tg_Free", "Tg_Iod", "T4", "Diam", "Stim"), arrays, same_call,
                                           plain):
        assert same_bits(got, want), name
        assert same_or_both_nan(got, want_plain), name


@pytest.mark.parametrize("scheme", SCHEMES)
def test_steps_the_callers_arrays(scheme, tmp_path):
    """The arrays passed are the arrays stepped: rows of one block of memory
    hold the results afterwards, and still share its memory."""
    start = start_population(300, np.random.default_rng(3))
    block = np.stack(start)
    rows = list(block)
    SCHEMES[scheme](*rows[:5], 10, rows[5])
    want = reference_step(scheme, "auto", 1, 10, start, tmp_path)
    for k, row in enumerate(rows):
        assert np.shares_memory(row, block)
        assert same_bits(block[k], want[k])


@pytest.mark.parametrize("N", [0, 101])
@pytest.mark.parametrize("threads", [1, "all"])
@pytest.mark.parametrize("scheme", SCHEMES)
def test_N_advances_the_first_follicles_alone(scheme, threads, N, tmp_path):
    start = start_population(200, np.random.default_rng(4))
    arrays = copies(start)
    SCHEMES[scheme](*arrays[:5], 10, arrays[5], N=N, threads=threads)
    want = reference_step(scheme, "auto", 1, 10, [a[:N] for a in start], tmp_path)
    for got, first, untouched in zip(arrays, want, start):
        assert same_bits(got[:N], first)
        assert same_bits(got[N:], untouched[N:])


def test_the_automatic_path_is_the_widest_supported():
    paths = follicle.vector_paths()
    assert follicle.automatic_path().name == next(p.name for p in paths if p.supported)
