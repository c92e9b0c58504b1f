// The floor of the Runge-Kutta stepper on a core: the floating-point
// instructions that the compiler emitted for one step of one hardware vector
// of follicles (counted in the compiled block kernel at build time, see
// tools/count_step_instructions.py), replayed without the dependencies
// between them, so that nothing but the execution units limits them.
#pragma once

#include "follicle_vector_paths.hpp"

namespace follicle::bench {

struct Operation_Floor {
    const char* path;
    int lanes;
    // Runs `rounds` such steps; returns a value that depends on all of them.
    float (*run)(long rounds);
    // What one step holds, as emitted: packed divisions in single and double
    // precision, single multiplications, single and double additions and
    // subtractions, widenings and narrowings, and all instructions of the loop.
    int div_ps, div_pd, mul_ps, add_ps, add_pd, widen, narrow, instructions;
};

// Compiled once per path (bench/operation_floor.cpp); constant data.
#define FOLLICLE_DECLARE_FLOOR(name) extern const Operation_Floor Operation_Floor_##name;
FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_DECLARE_FLOOR)
#undef FOLLICLE_DECLARE_FLOOR

} // namespace follicle::bench
