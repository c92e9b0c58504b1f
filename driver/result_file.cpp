#include "driver/result_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace follicle {

namespace {

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Another run writing the same file would truncate or replace it under
// this one: a regular file is locked for as long as fd is open. A device
// is not, as a lock on it is the whole machine's: any other process locking
// /dev/null would block this run. True when another holds the lock.
bool Locked_Elsewhere(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::string Another_Run(const std::string& file) {
    return "another run is writing " + file;
}

// 0 while name (at `at`, with flags for fstatat) refers to fd's file or
// cannot be examined; ENOENT when it names nothing, ESTALE when another file.
int Name_Moved(int fd, int at, const std::string& name, int flags) {
    struct stat named, held;
    if (::fstatat(at, name.c_str(), &named, flags) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? ENOENT : 0;
    }
    return ::fstat(fd, &held) == 0 && (held.st_dev != named.st_dev || held.st_ino != named.st_ino) ? ESTALE : 0;
}

// Gives to's file the extended attributes of from's (a POSIX ACL is one);
// 0 or the reason of the failure. The security namespace holds the
// system's labels, which the new file gets from the system.
int Copy_Extended_Attributes(int from, int to) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    std::string names(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    const ssize_t got = size > 0 ? ::flistxattr(from, names.data(), names.size()) : size;
    if (got < 0) {
        return errno == ENOTSUP ? 0 : errno;
    }
    names.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char* const name = names.c_str() + at;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if ((length < 0 || ::fgetxattr(from, name, value.data(), value.size()) != length ||
             ::fsetxattr(to, name, value.data(), value.size(), 0) != 0) &&
            errno != ENOTSUP && std::strncmp(name, "security.", 9) != 0) {
            return errno != 0 ? errno : EIO;
        }
    }
    return 0;
}

// Claims the file just opened on fd (-1: the open failed, with errno) for
// this run's output `identity`: examined, refused when it is the file
// behind standard output or standard error or one of others (by device and
// inode, whatever the names; a device keeps nothing a mix could spoil, so
// /dev/null may be all of them), and locked when it is a regular file.
// identity gets its device and inode.
bool Claim(int fd, File_Identity& identity, const std::vector<File_Identity>& others, const char* program,
           std::ostream& diagnostics, struct stat& st) {
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return Report_Failure(diagnostics, program, fd < 0 ? "open" : "examine", identity.name, Error_Text(errno));
    }
    std::vector<File_Identity> outputs = Console_Identities();
    outputs.insert(outputs.end(), others.begin(), others.end());
    for (const File_Identity& other : outputs) {
        if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && other.inode != 0 && other.device == st.st_dev &&
            other.inode == st.st_ino) {
            diagnostics << program << identity.name << " is the same file as " << other.name
                        << "; not writing the results into it\n";
            return false;
        }
    }
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    if (S_ISREG(st.st_mode) && Locked_Elsewhere(fd)) {
        diagnostics << program << Another_Run(identity.name) << '\n';
        return false;
    }
    return true;
}

// --- removal of temporary files on the terminating signals ------------------

// The signals whose default action ends the program and that a user or a
// system sends to end it; SIGPIPE and SIGXFSZ are ignored by the programs.
constexpr int Cleanup_Signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};

// A fixed table that a signal handler can read: the directory and the name
// of each temporary file that may exist now. An entry is made before the
// file is created and cleared after it is gone, with the signals blocked in
// this thread; a signal taken by another thread between the two finds the
// entry already there. A slot is its owner's from Reserve_Cleanup until it
// clears cleanup_reserved.
constexpr int Cleanup_Slots = 8;
constexpr std::size_t Cleanup_Name = NAME_MAX + 1;
char cleanup_names[Cleanup_Slots][Cleanup_Name];
int cleanup_directories[Cleanup_Slots];
volatile sig_atomic_t cleanup_used[Cleanup_Slots];
bool cleanup_reserved[Cleanup_Slots];

// Between the two exchanges of the writability check a temporary holds the
// old document. The thread doing them blocks the signals; a handler in
// another thread waits for `exchanging` to clear, and once a handler has
// begun no exchange starts (sequentially consistent: of the two threads'
// store-then-load, at least one sees the other's store).
std::atomic<int> exchanging{0};
std::atomic<int> ending{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may use it");

void No_Action() {}

extern "C" void Remove_Temporaries_And_Reraise(int signal_number) {
    ending = 1;
    while (exchanging != 0) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (int k = 0; k < Cleanup_Slots; ++k) {
        if (cleanup_used[k]) {
            ::unlinkat(cleanup_directories[k], cleanup_names[k], 0);
        }
    }
    // then end as the signal would have ended the program
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

sigset_t Cleanup_Set() {
    sigset_t all;
    sigemptyset(&all);
    for (int signal_number : Cleanup_Signals) {
        sigaddset(&all, signal_number);
    }
    return all;
}

class Signals_Blocked {
public:
    Signals_Blocked() {
        const sigset_t all = Cleanup_Set();
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~Signals_Blocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// A free slot, with the handlers installed; -1 when the table is full.
int Reserve_Cleanup() {
    Signals_Blocked blocked;
    static const bool installed = [] {
        for (int signal_number : Cleanup_Signals) {
            struct sigaction old {};
            ::sigaction(signal_number, nullptr, &old);
            if (old.sa_handler == SIG_IGN) {
                continue;  // a program started to ignore them (nohup, a background job) keeps ignoring them
            }
            struct sigaction action {};
            action.sa_handler = Remove_Temporaries_And_Reraise;
            action.sa_mask = Cleanup_Set();
            ::sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
    for (int k = 0; k < Cleanup_Slots; ++k) {
        if (!cleanup_reserved[k]) {
            cleanup_reserved[k] = true;
            return k;
        }
    }
    return -1;
}

// Sets slot to (directory, name), or clears it when name is empty.
void Set_Cleanup(int slot, int directory, const std::string& name) {
    Signals_Blocked blocked;
    cleanup_used[slot] = 0;
    if (!name.empty() && name.size() < Cleanup_Name) {
        std::memcpy(cleanup_names[slot], name.c_str(), name.size() + 1);
        cleanup_directories[slot] = directory;
        cleanup_used[slot] = 1;
    }
}

// A name for a temporary beside base: hidden, unpredictable, and no longer
// than the longest name a directory takes.
std::string Temporary_Name(const std::string& base) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16);
        for (std::size_t k = 0; k < sizeof random; ++k) {
            random[k] = static_cast<unsigned char>(t >> (8 * k));
        }
    }
    std::string name = "." + base.substr(0, NAME_MAX - 8) + ".";
    for (unsigned char r : random) {
        name += letters[r % (sizeof letters - 1)];
    }
    return name;
}

// The name that a chain of symbolic links ending nowhere points to, so that
// the document is created there, as a line file would be.
bool Follow_Dangling_Links(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            return errno == ENOENT;  // the name the chain ends in
        }
        char target[PATH_MAX];
        const ssize_t n = S_ISLNK(st.st_mode) ? ::readlink(path.c_str(), target, sizeof target - 1) : -1;
        if (n < 0) {
            return false;
        }
        target[n] = '\0';
        const std::size_t slash = path.find_last_of('/');
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                               : path.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return false;
}

} // namespace

namespace seam {
void (*between_exchanges)() = No_Action;
bool Cleanup_Under_Way() {
    return ending != 0;
}
} // namespace seam

int Open_Stand_In() noexcept {
    const int fd = ::open("/dev/null", O_RDONLY);
    return fd >= 0 ? fd : ::open("/", O_PATH | O_DIRECTORY);
}

std::string Error_Text(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

bool Report_Failure(std::ostream& diagnostics, const char* program, const char* doing, const std::string& file,
                    const std::string& reason) {
    diagnostics << program << "cannot " << doing << " " << file << ": " << reason << '\n';
    return false;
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

int Whole_Lines_Buffer::sync() {
    const std::string pending = str();
    str(std::string());
    int reason = regular_ && !path_.empty() && !pending.empty() ? Name_Moved(fd_, AT_FDCWD, path_, 0) : 0;
    const std::size_t done = reason != 0 ? 0 : Write_All(fd_, pending);
    if (done < pending.size()) {
        reason = reason != 0 ? reason : errno;
        if (regular_ && done > 0) {
            // back to the end of the last whole line that got out (npos + 1 is 0: none of this write's)
            (void)::ftruncate(fd_, whole_ + static_cast<off_t>(pending.rfind('\n', done - 1) + 1));
        }
        error_ = reason;
        errno = reason;
        return -1;
    }
    whole_ += static_cast<off_t>(done);
    return 0;
}

void Descriptor::Reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool Result_File::Open(const std::string& path, const char* program, std::ostream& diagnostics,
                       const std::vector<File_Identity>& others, const std::string& what) {
    identity_.name = what + " " + Quoted(path);
    // Opened without truncating: nothing changes before the checks below pass.
    // A new file is created exclusively, at the end of any chain of
    // dangling symbolic links (which O_EXCL would not follow), so that the
    // run knows it is its own; any other name is opened as it is.
    created_path_ = path;
    const bool fresh = Follow_Dangling_Links(created_path_);
    errno = 0;
    fd_.Reset(fresh ? ::open(created_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666) : -1);
    created_ = fd_.get() >= 0;
    if (!created_) {
        fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    }
    struct stat st;
    if (!Claim(fd_.get(), identity_, others, program, diagnostics, st)) {
        Remove_If_Created();
        return false;
    }
    regular_ = S_ISREG(st.st_mode);
    buffer_.Attach(fd_.get(), regular_, path);
    return true;
}

void Result_File::Remove_If_Created() {
    struct stat st;
    if (created_ && ::fstat(fd_.get(), &st) == 0 && st.st_size == 0 &&
        Name_Moved(fd_.get(), AT_FDCWD, created_path_, AT_SYMLINK_NOFOLLOW) == 0) {
        ::unlink(created_path_.c_str());
    }
    created_ = false;
}

bool Result_File::Truncate(const char* program, std::ostream& diagnostics) {
    return !regular_ || ::ftruncate(fd_.get(), 0) == 0 ||
           Report_Failure(diagnostics, program, "truncate", identity_.name, Error_Text(errno));
}

bool Result_File::Write(const std::string& text, const char* program, std::ostream& diagnostics) {
    stream_ << text << std::flush;
    return stream_ || Report_Failure(diagnostics, program, "write to", identity_.name, Error_Text(error()));
}

bool Result_File::Close(const char* program, std::ostream& diagnostics) {
    // what is still buffered goes out first (a failure before was reported then)
    const bool flushed = !stream_ || Write("", program, diagnostics);
    const int fd = fd_.Release();
    return (fd < 0 || ::close(fd) == 0 ||
            Report_Failure(diagnostics, program, "close", identity_.name, Error_Text(errno))) &&
           flushed;
}

Document_File::~Document_File() {
    Remove_Temporary();  // every way that leaves a temporary without removing it clears its entry
    if (slot_ >= 0) {
        cleanup_reserved[slot_] = false;
    }
}

std::string Document_File::Keep_Temporary() {
    Set_Cleanup(slot_, -1, "");
    return directory_name_ + "/" + std::exchange(temporary_, std::string());
}

void Document_File::Remove_Temporary() {
    if (!temporary_.empty()) {
        ::unlinkat(directory_.get(), temporary_.c_str(), 0);
        temporary_.clear();
        Set_Cleanup(slot_, -1, "");
    }
}

int Document_File::Create_Temporary(const char* program, std::ostream& diagnostics) {
    const char* const doing = "create a temporary file beside";
    if (slot_ < 0 && (slot_ = Reserve_Cleanup()) < 0) {
        Report_Failure(diagnostics, program, doing, identity_.name, "too many at once");
        return -1;
    }
    int reason = EEXIST;
    for (int attempt = 0; attempt < 100 && reason == EEXIST; ++attempt) {
        const std::string name = Temporary_Name(base_);
        Set_Cleanup(slot_, directory_.get(), name);
        // O_EXCL: an existing name, a symbolic link included, is never opened
        const int fd =
            ::openat(directory_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = name;
            if (kept_) {
                (void)::fchown(fd, kept_->st_uid, kept_->st_gid);  // only root may; the permissions follow either way
                reason = Copy_Extended_Attributes(lock_.get(), fd);
                (void)::fchmod(fd, kept_->st_mode & 07777);
                if (reason != 0) {
                    ::close(fd);
                    Remove_Temporary();
                    Report_Failure(diagnostics, program, "keep the extended attributes of", identity_.name,
                                   Error_Text(reason));
                    return -1;
                }
            }
            return fd;
        }
        reason = errno;
        Set_Cleanup(slot_, -1, "");
    }
    Report_Failure(diagnostics, program, doing, identity_.name, Error_Text(reason));
    return -1;
}

bool Document_File::Open(const std::string& path, const char* program, std::ostream& diagnostics,
                         const std::vector<File_Identity>& others, const std::string& what) {
    identity_.name = what + " " + Quoted(path);
    const auto fail = [&](const char* doing, int reason, const std::string& file) {
        return Report_Failure(diagnostics, program, doing, file, Error_Text(reason));
    };
    std::string target = path;
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        return fail("examine", errno, identity_.name);
    }
    if (exists && S_ISDIR(st.st_mode)) {
        return fail("write", EISDIR, identity_.name);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // a FIFO, a pipe (/dev/fd/N), a device, a terminal: opened now, so
        // that a failure shows before anything is timed, and written once at
        // the end; checked by the file that was opened
        fd_.Reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        replace_ = false;
        return Claim(fd_.get(), identity_, others, program, diagnostics, st);
    }
    if (exists) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    } else if (!Follow_Dangling_Links(target)) {
        return fail("follow the symbolic link", errno, identity_.name);
    }
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    base_ = slash == std::string::npos ? target : target.substr(slash + 1);
    directory_name_ = directory;
    directory_.Reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory_.get() < 0) {
        return fail("create a temporary file beside", errno, identity_.name + " in " + Quoted(directory));
    }
    if (exists) {
        // Writable as a line file would have to be (not read-only, not
        // immutable, not append-only), and locked against a second run.
        lock_.Reset(::openat(directory_.get(), base_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
        if (!Claim(lock_.get(), identity_, others, program, diagnostics, st)) {
            return false;
        }
        kept_ = st;
    }
    const int probe = Create_Temporary(program, diagnostics);
    if (probe < 0) {
        return false;
    }
    ::close(probe);
    int reason = 0;
    std::string kept;
    if (exists) {
        // Whether the name can be replaced at all (a mount point, another
        // user's file in a sticky directory cannot): exchanged with the
        // empty temporary and back, which leaves everything as it was.
        const int at = directory_.get();
        const Signals_Blocked blocked;
        exchanging = 1;
        if (ending == 0 && ::renameat2(at, temporary_.c_str(), at, base_.c_str(), RENAME_EXCHANGE) == 0) {
            seam::between_exchanges();
            if (::renameat2(at, temporary_.c_str(), at, base_.c_str(), RENAME_EXCHANGE) != 0) {
                reason = errno;
                kept = Keep_Temporary();  // it holds the old document now
            }
        } else if (ending == 0 && errno != EINVAL && errno != ENOSYS) {  // a file system without the exchange: not tried
            reason = errno;
        }
        exchanging = 0;
    }
    if (!kept.empty()) {
        return Report_Failure(diagnostics, program, "restore", identity_.name + " after trying to replace it",
                              Error_Text(reason) + "; its content is left in " + Quoted(kept));
    }
    Remove_Temporary();
    return reason == 0 || fail("replace", reason, identity_.name);
}

bool Document_File::Due(std::chrono::milliseconds interval) const {
    return replace_ && !finished_ && (!updated_ || std::chrono::steady_clock::now() - last_update_ >= interval);
}

bool Document_File::Update(const std::string& document, bool final, const char* program,
                           std::ostream& diagnostics, std::chrono::milliseconds interval) {
    if (finished_ || (!final && !Due(interval))) {
        return true;
    }
    finished_ = final || !replace_;
    if (!replace_) {
        const bool written = fd_.get() < 0 || Write_All(fd_.get(), document) == document.size();
        const int reason = errno;
        fd_.Reset();
        return written || Report_Failure(diagnostics, program, "write to", identity_.name, Error_Text(reason));
    }
    Descriptor fd(Create_Temporary(program, diagnostics));
    // a failure from here on reports (when doing is given), removes the temporary and ends the updates
    const auto abandon = [&](const char* doing = nullptr) {
        if (doing != nullptr) {
            Report_Failure(diagnostics, program, doing, identity_.name, Error_Text(errno));
        }
        fd.Reset();
        Remove_Temporary();
        finished_ = true;
        return false;
    };
    if (fd.get() < 0) {
        return abandon();
    }
    if (Write_All(fd.get(), document) < document.size()) {
        return abandon("write");
    }
    // the new file carries the lock from the moment it has the name
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    // The rename replaces this run's own file or no file: not a FIFO, a
    // device or a directory that took the destination's place during the
    // run, nor a file put there after a removal (another run's). The
    // document stays in its temporary then.
    const auto refuse = [&](const std::string& why) {
        diagnostics << program << why << "; not replacing it: the document is left in " << Quoted(Keep_Temporary())
                    << '\n';
        return abandon();
    };
    struct stat st;
    if (::fstatat(directory_.get(), base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return refuse(identity_.name + " is no longer a regular file");
        }
        if (lock_.get() < 0 || Name_Moved(lock_.get(), directory_.get(), base_, AT_SYMLINK_NOFOLLOW) == ESTALE) {
            const Descriptor other(
                ::openat(directory_.get(), base_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
            return refuse(other.get() >= 0 && Locked_Elsewhere(other.get())
                              ? Another_Run(identity_.name)
                              : identity_.name + " is another file than this run's (put there during the run)");
        }
    }
    if (::renameat(directory_.get(), temporary_.c_str(), directory_.get(), base_.c_str()) != 0) {
        return abandon("replace");
    }
    temporary_.clear();
    Set_Cleanup(slot_, -1, "");
    lock_ = std::move(fd);
    if (::fstat(lock_.get(), &st) == 0) {
        identity_.device = st.st_dev;
        identity_.inode = st.st_ino;
    }
    last_update_ = std::chrono::steady_clock::now();
    updated_ = true;
    return true;
}

} // namespace follicle
