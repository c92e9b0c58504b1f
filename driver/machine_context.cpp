#include "driver/machine_context.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace follicle {

std::string Cpu_Model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, implementer, part;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "model name") {
            return value;
        }
        if (key == "CPU implementer" && implementer.empty()) {
            implementer = value;
        }
        if (key == "CPU part" && part.empty()) {
            part = value;
        }
    }
    return implementer.empty() ? "unknown" : "implementer " + implementer + ", part " + part;
}

std::string Utc_Now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

Load_Average Read_Load_Average() {
    double v[3];
    return ::getloadavg(v, 3) == 3 ? Load_Average{v[0], v[1], v[2]} : Load_Average{};
}

bool Other_Work_Running(const Load_Average& load, int own_threads) {
    return load.one >= 1.0 + own_threads;
}

} // namespace follicle
