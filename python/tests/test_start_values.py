"""The start values: the module's routines write what the library's do, in
the arrays given and no further than N."""
import re

import numpy as np
import pytest

import follicle
from support import SOURCE_DIR, golden_steps, same_bits, seeded_goldens, seeded_start


def rate_goldens():
    """Rate_Goldens of tests/golden_values.inc: (label, Stim, I, Tg_Free,
    Tg_Iod, T4, Diam, the four rates, Diam_of(I, Tg_Iod + Tg_Free))."""
    with open(SOURCE_DIR + "/tests/golden_values.inc") as f:
        body = re.search(r" Rate_Goldens\[\] = \{(.*?)\n\};", f.read(), re.S).group(1)
    rows = []
    for m in re.finditer(r'\{"([^"]*)", ([^}]*)\},', body):
        rows.append((m.group(1), [np.float32(float.fromhex(x.strip().rstrip("f"))) for x in m.group(2).split(",")]))
    assert rows
    return rows


def test_init_state_gives_the_golden_start_values():
    rows = [row for row in golden_steps("RK4_Goldens") if row[0].startswith("start values of a diameter of")]
    assert rows
    Diam = np.array([before[4] for _, _, _, before, _ in rows], dtype=np.float32)
    I, Tg_Free, Tg_Iod, T4 = (np.zeros(len(rows), dtype=np.float32) for _ in range(4))
    follicle.init_state(Diam, I, Tg_Free, Tg_Iod, T4)
    want = np.array([before[:4] for _, _, _, before, _ in rows], dtype=np.float32)
    assert same_bits(np.stack([I, Tg_Free, Tg_Iod, T4], axis=1), want)


def test_diam_of_gives_the_golden_diameters():
    values = np.ascontiguousarray(np.array([v for _, v in rate_goldens()], dtype=np.float32).T)
    I, Tg_Free, Tg_Iod = values[1], values[2], values[3]
    assert same_bits(follicle.diam_of(I, Tg_Iod + Tg_Free), values[10])


def filled(function, n, N):
    a = np.full(n, -7.0, dtype=np.float32)
    if function == "init_state":
        Diam = np.full(n, 45.0, dtype=np.float32)
        outputs = [a] + [a.copy() for _ in range(3)]
        follicle.init_state(Diam, *outputs, N=N)
        return outputs
    getattr(follicle, function)(a, N=N)
    return [a]


@pytest.mark.parametrize("function", ["init_state", "fill_stim", "generate_diam"])
def test_N_fills_the_first_elements_alone(function):
    for a, whole in zip(filled(function, 100, 60), filled(function, 60, None)):
        assert np.all(a[60:] == -7.0)
        assert np.all(a[:60] != -7.0)
        if function != "generate_diam":
            assert same_bits(a[:60], whole)


@pytest.mark.parametrize("N", [0, 1, 37, 99])
def test_N_of_diam_of_and_state_digest_reads_the_first_follicles_alone(N):
    """What the first N follicles alone give, whatever the others hold."""
    arrays = seeded_start(7, 100)[:5]
    for a in arrays:
        a[N:] = np.nan
    I, Tg_Free, Tg_Iod, T4, Diam = arrays
    S = Tg_Iod + Tg_Free
    first = [a[:N].copy() for a in arrays]
    assert same_bits(follicle.diam_of(I, S, N=N), follicle.diam_of(first[0], first[2] + first[1]))
    assert follicle.state_digest(*arrays, N=N) == follicle.state_digest(*first)
    assert follicle.state_digest(*arrays, N=N) != follicle.state_digest(*arrays)


def test_generate_diam_draws_fresh_lognormal_diameters():
    first, second = np.zeros(100000, dtype=np.float32), np.zeros(100000, dtype=np.float32)
    follicle.generate_diam(first)
    follicle.generate_diam(second)
    assert not np.array_equal(first, second)
    # log-mean 3.78 and log-sd 0.305; over 100000 draws the standard errors
    # are 0.001 and 0.0007, so 0.01 is never missed by chance
    logs = np.log(first.astype(np.float64))
    assert abs(logs.mean() - 3.78) < 0.01 and abs(logs.std() - 0.305) < 0.01


def test_population_is_six_separate_float32_arrays():
    arrays = follicle.population(10)
    assert len(arrays) == 6
    for k, a in enumerate(arrays):
        assert a.dtype == np.float32 and a.shape == (10,) and a.flags.c_contiguous and a.flags.writeable
        assert not np.any(a)
        assert not any(np.shares_memory(a, b) for b in arrays[k + 1:])


def test_seeded_diameters_are_the_golden_ones():
    rows = [row for row in seeded_goldens("Seeded_Diam_Goldens") if row[1] < 1000]
    for seed in {row[0] for row in rows}:
        Diam = np.zeros(1000, dtype=np.float32)
        follicle.generate_diam(Diam, seed)
        for _, i, want in (row for row in rows if row[0] == seed):
            assert same_bits(Diam[i:i + 1], np.array([want])), "seed %#x, follicle %d" % (seed, i)


def test_seeded_start_values_have_the_golden_digest():
    rows = [row for row in seeded_goldens("Start_Digest_Goldens") if row[1] == 0]
    assert rows
    for seed, _, count, digest in rows:
        assert follicle.state_digest(*seeded_start(seed, count)[:5]) == digest
