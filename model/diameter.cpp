// Users get the kernel's relation as a call, not as the template: compiled
// by their own flags, the template's multiply-add could be fused.
#include "model/diameter.hpp"

#include "model/rates.hpp"

namespace follicle {

float Diam_of(float I, float S) {
    return Diam_of<float>(I, S);  // the kernel's template, not this function
}

} // namespace follicle
