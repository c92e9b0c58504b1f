// The vector paths of the fast steppers. The library contains the block
// loop compiled once per instruction set (on x86-64: avx512, avx2, sse2; on
// AArch64: neon; elsewhere, or built with FOLLICLE_GENERIC_ONLY: generic);
// Step_RK4 and Step_Euler take the automatic choice, and tests and
// benchmarks can name any path the running processor supports.
#pragma once

#include <string_view>
#include <vector>

#include "steppers.hpp"

namespace follicle {

struct Vector_Path {
    const char* name;   // "avx512", "avx2", "sse2", "neon" or "generic"
    int lanes;          // follicles per hardware vector
    int block_vectors;  // hardware vectors per block of rk4: lanes x block_vectors follicles advance together
    bool supported;     // the running processor (and its operating system) can execute it
    Stepper rk4;        // Step_RK4 on this path; call it only when supported
    Stepper euler;      // Step_Euler on this path; call it only when supported
    const char* features;  // what it needs beyond the architecture's baseline, separated by
                           // spaces, as GCC names them ("avx512f avx512dq"); "" for none
    int euler_block_vectors;  // hardware vectors per block of euler

    // The follicles that one block of the path's Runge-Kutta stepper (or,
    // with euler, of its Euler stepper) advances together.
    int Block_Follicles(bool euler = false) const { return lanes * (euler ? euler_block_vectors : block_vectors); }
};

// Every path this build contains, widest first. Safe to call from several
// threads at once; the processor is examined on the first call.
const std::vector<Vector_Path>& Vector_Paths();

// The path of that name if this build has it and the processor supports
// it; nullptr otherwise.
const Vector_Path* Find_Vector_Path(std::string_view name);

// The path that Step_RK4 and Step_Euler use: the widest supported path,
// chosen on the first call and kept for the life of the process.
const Vector_Path& Automatic_Vector_Path();

} // namespace follicle
