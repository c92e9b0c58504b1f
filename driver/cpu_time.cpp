#include "driver/cpu_time.hpp"

#include <fstream>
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
    for (std::uint64_t& x : v) {
        if (!(fields >> x)) {
            return t;
        }
    }
    for (std::uint64_t x : v) {
        t.total += x;
    }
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
    s.busy = 1.0 - s.steal - static_cast<double>(after.idle - before.idle) / total;
    s.busy = s.busy < 0 ? 0 : s.busy;
    s.known = true;
    return s;
}

} // namespace follicle
