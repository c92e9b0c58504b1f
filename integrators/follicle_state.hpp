#pragma once

#include "model/kernel.hpp"

namespace follicle {
inline namespace FOLLICLE_TARGET {

// The five state quantities of one follicle (V = float) or of a block of
// follicles (V = a vector of floats), held in registers during a call.
template <class V>
struct Follicle_State {
    V I;
    V Tg_Free;
    V Tg_Iod;
    V T4;
    V Diam;
};

} // namespace FOLLICLE_TARGET
} // namespace follicle
