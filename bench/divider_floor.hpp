// The divider's floor of the Runge-Kutta stepper on a core: the divisions of
// its steps alone, at a vector path's width, independent of each other and
// of anything else, so that nothing but the divider limits them. One step of
// one hardware vector of follicles holds Divisions_PS single-precision
// divisions (four quotients in each of the four stages: two iodination
// fluxes and two T4-formation fluxes) and Divisions_PD double-precision
// ones (the combination's division by 6 of each of the four concentrations,
// in two halves of doubles). No stepper on that path can be faster than its
// floor; the stepper's time beside it says how close it comes.
#pragma once

#include "follicle_vector_paths.hpp"

namespace follicle::bench {

constexpr int Divisions_PS = 4 * 4;
constexpr int Divisions_PD = 4 * 2;

struct Divider_Floor {
    const char* path;
    int lanes;
    // Runs the divisions of `vector_steps` steps of one hardware vector:
    // each step's single-precision divisions, then its double-precision
    // ones, as a step holds them.
    void (*run)(long vector_steps);
};

// Compiled once per path (bench/divider_floor.cpp); constant data.
#define FOLLICLE_DECLARE_DIVIDER_FLOOR(name) extern const Divider_Floor Divider_Floor_##name;
FOLLICLE_FOR_EACH_VECTOR_PATH(FOLLICLE_DECLARE_DIVIDER_FLOOR)
#undef FOLLICLE_DECLARE_DIVIDER_FLOOR

} // namespace follicle::bench
