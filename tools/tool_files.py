"""The files of the tools that are run from the source tree (work_precision.py,
mpi_scaling.py, bench_ratios.py, count_step_instructions.py); plot_times.py,
which is also installed alone, holds its own copy of these rules.

- An input is read with a bound (READ_LIMIT), so that /dev/zero or a file
  of gigabytes ends in a message, not in all the memory; JSON nested
  beyond the parser's depth is a message too.
- An output is checked before the work that fills it (check_output): its
  folder must exist and take a new file, and it must not be a folder.
- An output is written whole (write_whole) into a new file that only this
  run can have made (mkstemp creates it exclusively, so that a symbolic
  link planted under its name cannot send the text to another file),
  beside the target, and renamed over the target at the end: a failed or
  interrupted write leaves the old file. A target that is a symbolic link
  is written through: the file it points to is replaced and the link kept.
- Standard output is written line by line (emit): one that cannot take the
  text is a message, and what is left in the buffer goes nowhere at exit
  instead of failing again there.

Each failure is a File_Error whose message names the file.
"""
import json
import math
import os
import sys
import tempfile

# More than any input of the tools holds (stepper-bench's JSON of every
# benchmark with repetitions is a few MB).
READ_LIMIT = 256 * 1024 * 1024


class File_Error(Exception):
    pass


def shown(value, most=60):
    """A value as a message quotes it: repr, cut beyond `most` characters."""
    text = repr(value)
    return text if len(text) <= most else "%s... (%d characters)" % (text[:most], len(text))


def read_text(path, limit=READ_LIMIT):
    """A file's text (UTF-8), read with a bound."""
    try:
        with open(path, "rb") as fh:
            data = fh.read(limit + 1)
    except OSError as e:
        raise File_Error("cannot read %s: %s" % (path, e.strerror or e))
    if len(data) > limit:
        raise File_Error("%s: more than %d MiB, more than this tool reads" % (path, limit // (1024 * 1024)))
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise File_Error("%s: not UTF-8 text: byte 0x%02x at offset %d" % (path, data[e.start], e.start))


def is_number(value):
    """A finite number of JSON's, not a bool."""
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def read_json(path, limit=READ_LIMIT, **hooks):
    """A JSON document, read with a bound; hooks go to json.loads (a tool's
    own bounds on the numbers, say)."""
    text = read_text(path, limit)
    try:
        return json.loads(text, **hooks)
    except RecursionError:
        raise File_Error("%s: not JSON that this tool reads: nested too deeply" % path)
    except ValueError as e:  # also a whole number of more digits than Python converts
        raise File_Error("%s: not JSON: %s" % (path, e))


def check_output(path):
    """The file that writing `path` replaces: path itself or, for a symbolic
    link, the file it leads to. Raises File_Error unless that file's folder
    exists and takes a new file of this process, and it is not a folder."""
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    if os.path.isdir(target):
        raise File_Error("cannot write %s: Is a directory" % path)
    if os.path.exists(target) and not os.path.isfile(target):  # renamed over, a device would be gone
        raise File_Error("cannot write %s: not a regular file (a device, a pipe or a socket)" % path)
    if not os.path.isdir(folder):
        raise File_Error("cannot write %s: the folder %s does not exist" % (path, folder))
    try:  # a real file, as write_whole makes it: also a read-only or full file system
        descriptor, probe = tempfile.mkstemp(prefix=".%s." % os.path.basename(target), suffix=".probe", dir=folder)
        os.close(descriptor)
        os.unlink(probe)
    except OSError as e:
        raise File_Error("cannot write %s: %s" % (path, e.strerror or e))
    return target


def write_whole(path, write):
    """Writes path by write(binary file) as the module's rules say; the
    new file takes the old one's permissions, or the umask's."""
    target = check_output(path)
    folder, name = os.path.split(target)
    temporary = None
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=".%s." % name, suffix=".partial", dir=folder)
        with os.fdopen(descriptor, "wb") as fh:
            write(fh)
            fh.flush()
            os.fsync(fh.fileno())
        try:
            mode = os.stat(target).st_mode & 0o7777
        except FileNotFoundError:
            mode = 0o666 & ~current_umask()
        os.chmod(temporary, mode)
        os.replace(temporary, target)
        temporary = None
    except OSError as e:
        raise File_Error("cannot write %s: %s" % (path, e.strerror or e))
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def emit(text):
    """Writes text to standard output at once."""
    emit_to(sys.stdout, text)


def emit_to(stream, text):
    """Writes text to stream, standard output or what stands for it, at once."""
    if stream is None:
        raise File_Error("cannot write to standard output: it is closed")
    try:
        stream.write(text)
        stream.flush()
    except (OSError, ValueError) as e:
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, stream.fileno())
            os.close(null)
        except (AttributeError, OSError, ValueError):
            pass
        raise File_Error("cannot write to standard output: %s" % (getattr(e, "strerror", None) or e))


class Line_Output:
    """In place of sys.stdout: every write goes out at once (emit), so that
    a standard output that cannot take the first line ends the tool
    before its work, with a File_Error."""
    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        emit_to(self.stream, text)
        return len(text)

    def flush(self):
        pass
