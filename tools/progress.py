"""Progress of a tool's long work on standard error, shared by the tools
(work_precision.py, mpi_scaling.py): one line per step with the time so far,

    [ 12 s] RK4, 20 steps, round 1 of 5 (3 of 98)

or, when standard error is a terminal, one line redrawn in place with a bar,
erased by end() before the tool writes to the terminal, and drawn again by
the next step. Nothing goes to standard output, and a standard error that
cannot be written is left alone.
"""
import io
import os
import sys
import time

BAR = 20


class Progress:
    def __init__(self, total, stream=None, clock=time.monotonic):
        self.total, self.done, self.clock = total, 0, clock
        self.stream = sys.stderr if stream is None else stream
        self.start = clock()
        try:
            self.bar = self.stream is not None and self.stream.isatty()
        except (AttributeError, OSError, ValueError):
            self.bar = False
        self.drawn = False
        try:  # the redrawn line is cut to the terminal's width: a wrapped line is not redrawn in place
            self.columns = os.get_terminal_size(self.stream.fileno()).columns
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            self.columns = 80

    def line(self, what):
        """What the next step is, as it is shown, counted as one step of the total."""
        self.done = min(self.done + 1, self.total)
        elapsed = "[%3d s]" % int(self.clock() - self.start)
        count = "(%d of %d)" % (self.done, self.total)
        if not self.bar:
            return "%s %s %s\n" % (elapsed, what, count)
        filled = BAR * (self.done - 1) // max(1, self.total)
        # a carriage return and erase to the end of the line: the line is redrawn
        shown = "%s [%s%s] %s %s" % (elapsed, "#" * filled, "-" * (BAR - filled), count, what)
        return "\r%s\033[K" % shown[:max(1, self.columns - 1)]

    def step(self, what):
        self.write(self.line(what))
        self.drawn = self.bar

    def end(self):
        """Erases the redrawn line, so that what follows starts on a clean line."""
        if self.drawn:
            self.write("\r\033[K")
            self.drawn = False

    def write(self, text):
        try:
            self.stream.write(text)
            self.stream.flush()
        except (AttributeError, OSError, ValueError):
            pass
