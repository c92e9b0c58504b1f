// The diameter relation of the follicle model, compiled in the library.
#pragma once

namespace follicle {

// Diam = 1 I + 10 S, with S the total thyroglobulin Tg_Iod + Tg_Free: the
// diameter that every stepper stores after a step, from the new I and
// S = Tg_Iod + Tg_Free (added in that order). It is compiled with the
// library's kernels, so it gives their bits whatever flags the caller is
// compiled with (FMA contraction, -march).
float Diam_of(float I, float S);

} // namespace follicle
