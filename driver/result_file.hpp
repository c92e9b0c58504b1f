// A file that receives results line by line, protected as the benchmark's
// "Time.txt" is: refused when it is the file behind standard output or
// standard error, locked against a second run, truncated only when it is a
// regular file, and holding only whole lines after a failed write.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include <sys/types.h>

namespace follicle {

// Writes all of text to fd, resuming after short writes and interruptions.
// Returns the bytes written: text.size() on success; fewer after a failure,
// with errno set to its reason (ENOSPC when the system wrote nothing).
std::size_t Write_All(int fd, const std::string& text);

// What is written between two flushes is written to the file at the flush;
// if that write fails part of the way (a full disk, a file-size limit, a
// quota), a regular file is cut back to the end of the last whole line, so
// that it never ends in half a line that a reader would take for a number.
// errno then holds the reason of the failed write.
class Whole_Lines_Buffer : public std::streambuf {
public:
    Whole_Lines_Buffer(int fd, bool regular) : fd_(fd), regular_(regular) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    int fd_;
    bool regular_;
    off_t whole_ = 0;  // bytes of the whole lines written so far
    std::string pending_;
};

class Result_File {
public:
    Result_File() = default;
    Result_File(const Result_File&) = delete;
    Result_File& operator=(const Result_File&) = delete;
    ~Result_File();

    // Opens, checks, locks and (if regular) truncates the file. On a failure
    // or a refusal, writes "<program>" and the reason to diagnostics, changes
    // nothing and returns false.
    bool Open(const std::string& path, const char* program, std::ostream& diagnostics);

    // Write lines here and flush after each.
    std::ostream& stream() { return *stream_; }

    // Closes the file (releasing the lock); false after reporting a failure.
    bool Close(const char* program, std::ostream& diagnostics);

private:
    int fd_ = -1;
    std::string path_;
    Whole_Lines_Buffer* buffer_ = nullptr;
    std::ostream* stream_ = nullptr;
};

} // namespace follicle
