// The fast schemes of one vector path instantiated for every block width
// from 1 to Max_Block_Vectors hardware vectors, for measuring which width
// suits a path on a processor (bench/block-width-bench).
#pragma once

#include "follicle_vector_paths.hpp"
#include "integrators/steppers.hpp"

namespace follicle::bench {

constexpr int Max_Block_Vectors = 6;

struct Block_Width_Kernels {
    const char* path;
    int lanes;
    Stepper step[Max_Block_Vectors];  // step[K - 1]: blocks of K vectors
};

// Compiled once per path and scheme (bench/block_width_kernels.cpp, the
// Runge-Kutta kernels with the path's RK4_OPTIONS, as the library's);
// constant data, so that reading it runs no code of the path.
#define FOLLICLE_DECLARE_BLOCK_KERNELS(name)                          \
    extern const Block_Width_Kernels Block_Width_RK4_Kernels_##name; \
    extern const Block_Width_Kernels Block_Width_Euler_Kernels_##name;
FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_DECLARE_BLOCK_KERNELS)
#undef FOLLICLE_DECLARE_BLOCK_KERNELS

} // namespace follicle::bench
