// The eleven parameters of the follicle model, shared by every rate function.
#pragma once

namespace follicle {

constexpr float I_max = 1.0f;     // uptake of iodide is proportional to I_max - I
constexpr float k_iod = 50.0f;    // rate constant of the iodination flux
constexpr float k_t4 = 1.0f;      // rate constant of the T4-formation flux
constexpr float K_iod = 1.1f;     // half-saturation of iodination in Tg_Free
constexpr float K_t4 = 0.3f;      // half-saturation of T4 formation in T4
constexpr float y_t4 = 5.5f;      // thyroxine formed per unit of T4-formation flux
constexpr float y_iod = 0.2f;     // thyroglobulin iodinated per unit of iodination flux
constexpr float k_sec = 1.0f;     // first-order loss rate of T4
constexpr float a_diam = -0.015f; // change of the uptake coefficient per unit of diameter
constexpr float a_0 = 3.138f;     // uptake coefficient at zero diameter
constexpr float tau = 0.1f;       // factor applied to every rate

} // namespace follicle
