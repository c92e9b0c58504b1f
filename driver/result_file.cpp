#include "driver/result_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace follicle {

namespace {

const char* Reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

// Whether the open file is the file behind standard output or standard
// error: then the console text and the totals would be mixed in it.
const char* Console_Stream_Sharing(const struct stat& file) {
    const std::pair<int, const char*> streams[] = {{1, "standard output"}, {2, "standard error"}};
    for (const auto& [fd, name] : streams) {
        struct stat console;
        if (::fstat(fd, &console) == 0 && console.st_dev == file.st_dev && console.st_ino == file.st_ino) {
            return name;
        }
    }
    return nullptr;
}


} // namespace

std::size_t Write_All(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            errno = ENOSPC;
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    return done;
}

Whole_Lines_Buffer::int_type Whole_Lines_Buffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        pending_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize Whole_Lines_Buffer::xsputn(const char* s, std::streamsize n) {
    pending_.append(s, static_cast<std::size_t>(n));
    return n;
}

int Whole_Lines_Buffer::sync() {
    const std::size_t done = Write_All(fd_, pending_);
    if (done < pending_.size()) {
        const int reason = errno;
        if (regular_ && done > 0) {
            (void)::ftruncate(fd_, whole_);
        }
        pending_.clear();
        errno = reason;
        return -1;
    }
    whole_ += static_cast<off_t>(done);
    pending_.clear();
    return 0;
}

Result_File::~Result_File() {
    delete stream_;
    delete buffer_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Result_File::Open(const std::string& path, const char* program, std::ostream& diagnostics) {
    path_ = path;
    const std::string quoted = "\"" + path + "\"";
    // Opened without truncating: nothing changes before the checks below pass.
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        diagnostics << program << "cannot open the result file " << quoted << ": " << Reason(errno) << '\n';
        return false;
    }
    fd_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        diagnostics << program << "cannot examine the result file " << quoted << ": " << Reason(errno) << '\n';
        return false;
    }
    // A device (/dev/null, a terminal) keeps nothing that a mix could spoil.
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
        if (const char* stream = Console_Stream_Sharing(st)) {
            diagnostics << program << "the result file " << quoted << " is the same file as " << stream
                        << "; not writing the results into it\n";
            return false;
        }
    }
    // Another run writing the same file would truncate it under this one.
    // The lock goes with the descriptor and ends when it is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        diagnostics << program << "another run is writing the result file " << quoted << '\n';
        return false;
    }
    // Only a regular file can be truncated; a FIFO or a device is written as it is.
    const bool regular = S_ISREG(st.st_mode);
    if (regular && ::ftruncate(fd, 0) != 0) {
        diagnostics << program << "cannot truncate the result file " << quoted << ": " << Reason(errno) << '\n';
        return false;
    }
    buffer_ = new Whole_Lines_Buffer(fd, regular);
    stream_ = new std::ostream(buffer_);
    return true;
}

bool Result_File::Close(const char* program, std::ostream& diagnostics) {
    if (fd_ < 0) {
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        diagnostics << program << "cannot close the result file \"" << path_ << "\": " << Reason(errno) << '\n';
        return false;
    }
    return true;
}

} // namespace follicle
