// The files that receive a run's results, all under one set of rules:
//  - every one is opened and checked before anything is timed;
//  - none may be the file behind standard output or standard error, or
//    another output of the same run: compared by the file itself (device
//    and inode), whatever the names;
//  - a line file ("Time.txt", a CSV) is truncated in place and receives one
//    flushed line per size, so that a run cut short keeps its lines; a FIFO
//    or a device is written as it is; a regular file is locked against a
//    second run and holds only whole lines after a failed write;
//  - a document file (the JSON) is replaced whole, through a temporary file
//    created exclusively beside it, so that a reader never sees half of it;
//  - a file is written only while its name still refers to the file this
//    run opened: another run's file, put there after a removal, is never
//    written or replaced.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace follicle {

// The text of an error number, as messages show it: never "Success" for a
// failure whose call left no reason.
std::string Error_Text(int error);

// Reports a failure in the form of every such message, "<program>cannot
// <doing> <file>: <reason>", and returns false.
bool Report_Failure(std::ostream& diagnostics, const char* program, const char* doing, const std::string& file,
                    const std::string& reason);

// Writes all of text to fd, resuming after short writes and interruptions.
// Returns the bytes written: text.size() on success; fewer after a failure,
// with errno set to its reason (ENOSPC when the system wrote nothing).
std::size_t Write_All(int fd, const std::string& text);

// The file itself behind a name or a descriptor.
struct File_Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // how messages name it: "standard output", "the CSV file "x"", ...
};

// An open file descriptor, closed with its owner (or at Reset).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    ~Descriptor() { Reset(); }
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }  // the caller closes it
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// What is written between two flushes is written to the file at the flush;
// if that write fails part of the way (a full disk, a file-size limit, a
// quota), a regular file is cut back to the end of the last whole line, so
// that it never ends in half a line that a reader would take for a number.
// A regular file whose name no longer refers to it (removed: ENOENT;
// replaced by another file: ESTALE) is not written: its lines would reach
// no one, or the run would end in success with its results gone.
// error() then holds the reason of the failed write, and so does errno.
class Whole_Lines_Buffer : public std::stringbuf {
public:
    // path: the name that must still refer to fd's file at every flush of
    // a regular file ("" for no check).
    void Attach(int fd, bool regular, std::string path = "") {
        fd_ = fd;
        regular_ = regular;
        path_ = std::move(path);
    }
    int error() const { return error_; }

protected:
    int sync() override;

private:
    int fd_ = -1;
    bool regular_ = false;
    std::string path_;
    int error_ = 0;
    off_t whole_ = 0;  // bytes of the whole lines written so far
};

// A line file: "Time.txt" or a CSV.
class Result_File {
public:
    // Opens, checks and locks the file, creating it if needed; nothing else
    // changes. It may not be the file behind standard output or standard
    // error, nor one of others. what names it in messages ("the result
    // file", "the CSV file"). On a failure or a refusal, writes "<program>"
    // and the reason to diagnostics and returns false.
    bool Open(const std::string& path, const char* program, std::ostream& diagnostics,
              const std::vector<File_Identity>& others = {}, const std::string& what = "the result file");

    // Empties a regular file, once every output of the run has passed its
    // checks; a FIFO or a device is left as it is.
    bool Truncate(const char* program, std::ostream& diagnostics);

    // Removes the file if Open created it and nothing has been written: for
    // a run refused after this file was opened. The file created is what
    // goes, where a dangling symbolic link made it, and only while the name
    // still refers to it; the link stays.
    void Remove_If_Created();

    // Write lines here and flush after each.
    std::ostream& stream() { return stream_; }

    // Writes text (whole lines) and flushes it; on a failure reports it,
    // naming the file and the failed call's reason, and returns false.
    bool Write(const std::string& text, const char* program, std::ostream& diagnostics);

    // The reason of the last failed write, 0 if none.
    int error() const { return buffer_.error(); }

    const File_Identity& identity() const { return identity_; }

    // Closes the file (releasing the lock); false after reporting a failure.
    bool Close(const char* program, std::ostream& diagnostics);

private:
    Descriptor fd_;
    bool regular_ = false;
    bool created_ = false;
    std::string created_path_;  // the name of the file that Open created, through dangling links
    File_Identity identity_;
    Whole_Lines_Buffer buffer_;
    std::ostream stream_{&buffer_};
};

// A document file, rewritten whole as it grows. A regular file or a new
// name is replaced by renaming a temporary file over it: the temporary is
// created exclusively in the destination's directory (never through a
// symbolic link), only while a rewrite is under way, and removed on every
// way out, the terminating signals included. An existing destination must
// be writable and replaceable, which is tried before anything is timed,
// and is locked against a second run as a line file is; the replacement
// keeps its permissions, its extended attributes (its POSIX ACL among
// them) and, run as root, its owner. Before every rename the name must
// still refer to the file of this run's last rename (or to none, if the
// run began on a new name, or the file is gone): another file there is
// left alone, and the document is kept in its temporary, whose name the
// message gives. A destination that
// is a symbolic link keeps it: the file it points to is replaced. A FIFO, a
// pipe, a device or a terminal is opened at the start and written once, at
// the end.
class Document_File {
public:
    Document_File() = default;
    Document_File(const Document_File&) = delete;
    Document_File& operator=(const Document_File&) = delete;
    ~Document_File();  // removes a temporary file, if any, and its entry in the signals' table

    // Checks the destination. It may not be standard output or standard
    // error, nor one of others. On a failure or a refusal, reports and
    // returns false, with nothing changed.
    bool Open(const std::string& path, const char* program, std::ostream& diagnostics,
              const std::vector<File_Identity>& others = {}, const std::string& what = "the JSON file");

    // Writes the document: at once when final, otherwise only if the last
    // update is at least `interval` old, so that the cost of the updates
    // grows with the run's length rather than with the square of its rows.
    // On a failure reports it and returns false.
    bool Update(const std::string& document, bool final, const char* program, std::ostream& diagnostics,
                std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Whether a non-final Update would write now: the caller need not make
    // the document otherwise.
    bool Due(std::chrono::milliseconds interval = std::chrono::seconds(1)) const;

    // The destination's identity when it exists (for the other outputs' checks).
    const File_Identity& identity() const { return identity_; }

private:
    int Create_Temporary(const char* program, std::ostream& diagnostics);
    void Remove_Temporary();
    std::string Keep_Temporary();  // leaves it for good; returns its path

    Descriptor directory_;   // the destination's directory
    std::string directory_name_;
    std::string base_;       // the destination's name in it, symbolic links resolved
    File_Identity identity_;
    Descriptor fd_;          // the FIFO or device, written once
    Descriptor lock_;        // the current destination, locked
    bool replace_ = true;    // false: a FIFO or a device
    std::optional<struct stat> kept_;  // the replaced file's permissions and owner
    std::string temporary_;  // a temporary's name in the directory, while one exists
    int slot_ = -1;          // this file's entry in the signal clean-up table
    std::chrono::steady_clock::time_point last_update_{};
    bool updated_ = false;
    bool finished_ = false;
};

// The identities of standard output and standard error, for the checks.
std::vector<File_Identity> Console_Identities();

// A descriptor to put in the place of a closed standard stream, so that no
// file opened later takes its number (and passes for the stream): /dev/null
// read-only, or where there is none the root directory as a path only.
// Either way a write to the stream fails (EBADF) as on a closed one.
int Open_Stand_In() noexcept;

namespace seam {
// Called between the two exchanges of the JSON's writability check, for a
// test to act in that window; nothing otherwise.
extern void (*between_exchanges)();
// Whether a clean-up handler is running, for a test to wait on.
bool Cleanup_Under_Way();
} // namespace seam

} // namespace follicle
