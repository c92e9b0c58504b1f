// The diameter relation of the follicle model, compiled in the library.
#pragma once

namespace follicle {

// Diam = 1 I + 10 S, with S the total thyroglobulin Tg_Iod + Tg_Free: the
// diameter that every stepper stores after a step, from the new I and
// S = Tg_Iod + Tg_Free (added in that order). It is compiled with the
// library's kernels, so it gives their bits whatever flags the caller is
// compiled with (FMA contraction, -march). Unlike the steppers it computes
// in the caller's floating-point environment: setting the default around
// two operations would cost more than they do, so under flush-to-zero or a
// directed rounding its bits may differ from the steppers'.
float Diam_of(float I, float S);

} // namespace follicle
