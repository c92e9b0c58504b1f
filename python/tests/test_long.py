"""A population longer than 2^24 follicles, beyond what a stepper's float
count holds exactly, is advanced whole: every follicle, the last included,
gets the operations of one call."""
import numpy as np
import pytest

import follicle
from support import SCHEMES, same_bits

N = (1 << 24) + 37


@pytest.fixture(scope="module")
def start():
    arrays = follicle.population(N)
    follicle.generate_diam(arrays[4], 18)
    follicle.init_state(arrays[4], *arrays[:4])
    follicle.fill_stim(arrays[5])
    return arrays


@pytest.mark.parametrize("threads", [1, "all"])
@pytest.mark.parametrize("path", ["auto", "plain"])
def test_every_follicle_of_a_long_population_is_advanced_once(start, path, threads):
    arrays = [a.copy() for a in start]
    SCHEMES["rk4"](*arrays[:5], 3, arrays[5], path=path, threads=threads)
    # follicles are independent: each piece stepped alone is what it must be
    for at in (0, (1 << 24) - 100, N - 100):
        piece = [a[at:at + 100].copy() for a in start]
        SCHEMES["rk4"](*piece[:5], 3, piece[5], path="plain")
        for got, want in zip(arrays, piece):
            assert same_bits(got[at:at + 100], want), "follicles %d to %d" % (at, at + 99)
