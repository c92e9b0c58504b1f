#include "driver/cpu_time.hpp"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

namespace follicle {

Cpu_Time Read_Cpu_Time() {
    Cpu_Time t;
    std::ifstream in("/proc/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind("cpu ", 0) != 0) {
        return t;
    }
    // user nice system idle iowait irq softirq steal [guest guest_nice]: the
    // guest times are already inside user and nice, so they are not added
    std::istringstream fields(line.substr(4));
    std::uint64_t v[8] = {};
    if (!(fields >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7])) {
        return t;
    }
    t.total = std::accumulate(v, v + 8, std::uint64_t{0});
    t.idle = v[3] + v[4];
    t.steal = v[7];
    t.known = true;
    return t;
}

Cpu_Share Share_Between(const Cpu_Time& before, const Cpu_Time& after) {
    Cpu_Share s;
    if (!before.known || !after.known || after.total <= before.total || after.idle < before.idle ||
        after.steal < before.steal) {
        return s;
    }
    const double total = static_cast<double>(after.total - before.total);
    s.steal = static_cast<double>(after.steal - before.steal) / total;
    s.busy = std::max(1.0 - s.steal - static_cast<double>(after.idle - before.idle) / total, 0.0);
    s.known = true;
    return s;
}

} // namespace follicle
