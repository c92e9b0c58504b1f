"""The machine a tool's figures come from, as the tools name it beside
them (tools/work_precision.py, python/bench_call_overhead.py)."""


def cpu_model():
    """The CPU's name, from /proc/cpuinfo; "unknown" where it has none."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"
