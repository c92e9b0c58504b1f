"""A population longer than 2^24 follicles, beyond what a stepper's float
count holds exactly, is advanced whole: every follicle, the last included,
gets the operations of one call."""
import pytest

from support import SCHEMES, same_bits, seeded_start

N = (1 << 24) + 37
PIECES = (0, (1 << 24) - 100, N - 100)  # the first follicles, those around 2^24, the last


@pytest.mark.parametrize("threads", [1, "all"])
@pytest.mark.parametrize("path", ["auto", "plain"])
def test_every_follicle_of_a_long_population_is_advanced_once(path, threads):
    arrays = seeded_start(18, N)  # 400 MB
    pieces = {at: [a[at:at + 100].copy() for a in arrays] for at in PIECES}
    SCHEMES["rk4"](*arrays[:5], 3, arrays[5], path=path, threads=threads)
    # follicles are independent: each piece stepped alone is what it must be
    for at, piece in pieces.items():
        SCHEMES["rk4"](*piece[:5], 3, piece[5], path="plain")
        for got, want in zip(arrays, piece):
            assert same_bits(got[at:at + 100], want), "follicles %d to %d" % (at, at + 99)
