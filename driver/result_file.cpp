#include "driver/result_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace follicle {

namespace {

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// A device keeps nothing that a mix could spoil (/dev/null as the console
// and as an output is fine); a regular file or a FIFO does.
bool Keeps_What_It_Gets(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

// The output among `outputs` that is the same file as st, if any.
const File_Identity* Same_File(const struct stat& st, const std::vector<File_Identity>& outputs) {
    if (!Keeps_What_It_Gets(st)) {
        return nullptr;
    }
    for (const File_Identity& other : outputs) {
        if (other.inode != 0 && other.device == st.st_dev && other.inode == st.st_ino) {
            return &other;
        }
    }
    return nullptr;
}

bool Refuse_Shared(const struct stat& st, const std::vector<File_Identity>& others, const std::string& described,
                   const char* program, std::ostream& diagnostics) {
    std::vector<File_Identity> outputs = Console_Identities();
    outputs.insert(outputs.end(), others.begin(), others.end());
    if (const File_Identity* other = Same_File(st, outputs)) {
        diagnostics << program << described << " is the same file as " << other->name
                    << "; not writing the results into it\n";
        return true;
    }
    return false;
}

// --- removal of temporary files on SIGINT and SIGTERM -------------------------

// A fixed table that a signal handler can read: the names of the temporary
// files that exist now. Changed only with the two signals blocked.
constexpr int Cleanup_Slots = 8;
constexpr std::size_t Cleanup_Name = PATH_MAX;
char cleanup_names[Cleanup_Slots][Cleanup_Name];
volatile sig_atomic_t cleanup_used[Cleanup_Slots];
bool cleanup_installed = false;

extern "C" void Remove_Temporaries_And_Reraise(int signal_number) {
    for (int k = 0; k < Cleanup_Slots; ++k) {
        if (cleanup_used[k]) {
            ::unlink(cleanup_names[k]);
        }
    }
    // then end as the signal would have ended the program
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

class Signals_Blocked {
public:
    Signals_Blocked() {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGINT);
        sigaddset(&both, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &both, &saved_);
    }
    ~Signals_Blocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

void Install_Cleanup_Handlers() {
    if (cleanup_installed) {
        return;
    }
    cleanup_installed = true;
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(signal_number, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // a program started to ignore them (nohup, a background job) keeps ignoring them
        }
        struct sigaction action {};
        action.sa_handler = Remove_Temporaries_And_Reraise;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        ::sigaction(signal_number, &action, nullptr);
    }
}

// Sets slot to name (or clears it when name is empty); returns the slot, -1
// when the table is full or the name too long.
int Set_Cleanup(int slot, const std::string& name) {
    Signals_Blocked blocked;
    Install_Cleanup_Handlers();
    if (slot < 0) {
        for (int k = 0; k < Cleanup_Slots && slot < 0; ++k) {
            if (!cleanup_used[k]) {
                slot = k;
            }
        }
        if (slot < 0) {
            return -1;
        }
    }
    cleanup_used[slot] = 0;
    if (name.empty() || name.size() >= Cleanup_Name) {
        return name.empty() ? slot : -1;
    }
    std::memcpy(cleanup_names[slot], name.c_str(), name.size() + 1);
    cleanup_used[slot] = 1;
    return slot;
}

} // namespace

std::string Error_Text(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

std::vector<File_Identity> Console_Identities() {
    std::vector<File_Identity> console;
    const std::pair<int, const char*> streams[] = {{1, "standard output"}, {2, "standard error"}};
    for (const auto& [fd, name] : streams) {
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            console.push_back({st.st_dev, st.st_ino, name});
        }
    }
    return console;
}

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
        error_ = reason;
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

bool Result_File::Open(const std::string& path, const char* program, std::ostream& diagnostics,
                       const std::vector<File_Identity>& others, const std::string& what) {
    const std::string described = what + " " + Quoted(path);
    identity_.name = described;
    // Opened without truncating: nothing changes before the checks below pass.
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        diagnostics << program << "cannot open " << described << ": " << Error_Text(errno) << '\n';
        return false;
    }
    fd_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        diagnostics << program << "cannot examine " << described << ": " << Error_Text(errno) << '\n';
        return false;
    }
    if (Refuse_Shared(st, others, described, program, diagnostics)) {
        return false;
    }
    identity_.device = st.st_dev;
    identity_.inode = st.st_ino;
    const bool regular = S_ISREG(st.st_mode);
    // Another run writing the same file would truncate it under this one.
    // The lock goes with the descriptor and ends when it is closed. Only a
    // regular file is locked: a lock on a device is shared by the whole
    // machine, so any other process locking /dev/null would block this run.
    if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        diagnostics << program << "another run is writing " << described << '\n';
        return false;
    }
    regular_ = regular;
    buffer_ = new Whole_Lines_Buffer(fd, regular);
    stream_ = new std::ostream(buffer_);
    return true;
}

bool Result_File::Truncate(const char* program, std::ostream& diagnostics) {
    // Only a regular file can be truncated; a FIFO or a device is written as it is.
    if (regular_ && ::ftruncate(fd_, 0) != 0) {
        diagnostics << program << "cannot truncate " << identity_.name << ": " << Error_Text(errno) << '\n';
        return false;
    }
    return true;
}

bool Result_File::Write(const std::string& text, const char* program, std::ostream& diagnostics) {
    *stream_ << text << std::flush;
    if (!*stream_) {
        diagnostics << program << "cannot write to " << identity_.name << ": " << Error_Text(error()) << '\n';
        return false;
    }
    return true;
}

bool Result_File::Close(const char* program, std::ostream& diagnostics) {
    if (fd_ < 0) {
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        diagnostics << program << "cannot close " << identity_.name << ": " << Error_Text(errno) << '\n';
        return false;
    }
    return true;
}

Document_File::~Document_File() {
    Remove_Temporary();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Document_File::Remove_Temporary() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (slot_ >= 0) {
        Set_Cleanup(slot_, "");
    }
    if (replace_ && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Document_File::Prepare_Temporary(const char* program, std::ostream& diagnostics) {
    std::string name = directory_ + "/." + path_.substr(path_.find_last_of('/') + 1) + ".XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    int fd;
    {
        // no signal between the file's creation and its entry in the table
        Signals_Blocked blocked;
        // mkostemp creates with O_EXCL: an existing name, a symbolic link
        // included, is never opened
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            temporary_ = pattern.data();
            slot_ = Set_Cleanup(slot_, temporary_);
        }
    }
    if (fd < 0) {
        diagnostics << program << "cannot create a temporary file beside " << identity_.name << " in "
                    << Quoted(directory_) << ": " << Error_Text(errno) << '\n';
        return false;
    }
    fd_ = fd;
    if (slot_ < 0) {
        Remove_Temporary();
        diagnostics << program << "cannot create a temporary file beside " << identity_.name
                    << ": its name is too long\n";
        return false;
    }
    // what the destination's permissions would be if it were created anew
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    return true;
}

bool Document_File::Open(const std::string& path, const char* program, std::ostream& diagnostics,
                         const std::vector<File_Identity>& others, const std::string& what) {
    shown_ = path;
    identity_.name = what + " " + Quoted(path);
    path_ = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            diagnostics << program << "cannot follow the symbolic link " << identity_.name << ": "
                        << Error_Text(errno) << '\n';
            return false;
        }
        path_ = resolved;
        std::free(resolved);
    }
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        diagnostics << program << "cannot examine " << identity_.name << ": " << Error_Text(errno) << '\n';
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        diagnostics << program << "cannot write " << identity_.name << ": " << Error_Text(EISDIR) << '\n';
        return false;
    }
    if (exists) {
        if (Refuse_Shared(st, others, identity_.name, program, diagnostics)) {
            return false;
        }
        identity_.device = st.st_dev;
        identity_.inode = st.st_ino;
    }
    replace_ = !exists || S_ISREG(st.st_mode);
    if (!replace_) {
        // a FIFO, a device, a terminal: opened now, so that a failure shows
        // before anything is timed, and written once at the end
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            diagnostics << program << "cannot open " << identity_.name << ": " << Error_Text(errno) << '\n';
            return false;
        }
        fd_ = fd;
        return true;
    }
    const std::size_t slash = path_.find_last_of('/');
    directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    return Prepare_Temporary(program, diagnostics);
}

bool Document_File::Due(std::chrono::milliseconds interval) const {
    return replace_ && fd_ >= 0 && (!updated_ || std::chrono::steady_clock::now() - last_update_ >= interval);
}

bool Document_File::Update(const std::string& document, bool final, const char* program,
                           std::ostream& diagnostics, std::chrono::milliseconds interval) {
    const auto now = std::chrono::steady_clock::now();
    if (!final && !Due(interval)) {
        return true;
    }
    if (fd_ < 0) {
        return true;  // nothing left to write: the final document is out
    }
    if (!replace_) {
        const bool written = Write_All(fd_, document) == document.size();
        const int reason = errno;
        ::close(fd_);
        fd_ = -1;
        if (!written) {
            diagnostics << program << "cannot write to " << identity_.name << ": " << Error_Text(reason) << '\n';
            return false;
        }
        return true;
    }
    const auto fail = [&](const char* doing, int reason) {
        diagnostics << program << doing << identity_.name << ": " << Error_Text(reason) << '\n';
        Remove_Temporary();
        return false;
    };
    if (Write_All(fd_, document) < document.size()) {
        return fail("cannot write ", errno);
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        return fail("cannot write ", errno);
    }
    fd_ = -1;
    // The rename replaces a regular file or a new name only: not a FIFO, a
    // device or a directory that took the destination's place during the run.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        diagnostics << program << identity_.name
                    << " is no longer a regular file; not replacing it (the document is not written)\n";
        Remove_Temporary();
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return fail("cannot replace ", errno);
    }
    temporary_.clear();
    Set_Cleanup(slot_, "");
    last_update_ = now;
    updated_ = true;
    if (::stat(path_.c_str(), &st) == 0) {
        identity_.device = st.st_dev;
        identity_.inode = st.st_ino;
    }
    return final || Prepare_Temporary(program, diagnostics);
}

} // namespace follicle
