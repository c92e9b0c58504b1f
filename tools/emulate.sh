#!/bin/sh
# Runs a program under the emulator that FOLLICLE_EMULATOR names (for
# instance "qemu-x86_64 -cpu Haswell-v2"), or directly when it is unset or
# empty. The tests run every test program through this, and the programs a
# test starts too, so that the whole test runs on the emulated processor.
if [ -n "${FOLLICLE_EMULATOR:-}" ]; then
    # shellcheck disable=SC2086  # the emulator and its options are words
    exec $FOLLICLE_EMULATOR "$@"
fi
exec "$@"
