// The rules of every result file: the identity checks under any name, the
// truncation only after every check, locks on regular files only, and the
// document file's replacement through an exclusive temporary beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/result_file.hpp"
#include "test_support.hpp"

namespace follicle::test {
namespace {

constexpr const char* Program = "test: ";

int pipe_reader = -1;  // the reading end of a pipe a case made
std::string destination;  // the document a case's hook acts on

std::vector<std::string> Names_In(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Write_Text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The file that a refusal's message says it left the document in.
std::string Left_In(const std::string& message) {
    std::smatch m;
    return std::regex_search(message, m, std::regex("left in \"([^\"]+)\"")) ? m[1].str() : "";
}

TEST(ErrorText, NamesTheReasonAndNeverSaysSuccess) {
    EXPECT_EQ("No space left on device", Error_Text(ENOSPC));
    EXPECT_EQ("unknown error", Error_Text(0));
}

TEST(ResultFile, TheSameFileUnderAnotherNameIsRefusedAndLeftAlone) {
    Scratch_Dir dir;
    Write_Text(dir / "rows.csv", "kept\n");
    Result_File first;
    std::ostringstream err;
    ASSERT_TRUE(first.Open(dir / "rows.csv", Program, err, {}, "the CSV file")) << err.str();
    // the same file through a second name, a hard link and a symbolic link
    ASSERT_EQ(0, ::link((dir / "rows.csv").c_str(), (dir / "hard.csv").c_str()));
    ASSERT_EQ(0, ::symlink("rows.csv", (dir / "soft.csv").c_str()));
    for (const std::string& name : {dir.path() + "/./rows.csv", dir / "hard.csv", dir / "soft.csv"}) {
        SCOPED_TRACE(name);
        std::ostringstream refusal;
        Result_File second;
        EXPECT_FALSE(second.Open(name, Program, refusal, {first.identity()}));
        EXPECT_NE(std::string::npos, refusal.str().find("is the same file as the CSV file \"" + (dir / "rows.csv") + "\""))
            << refusal.str();
        Document_File document;
        std::ostringstream refusal2;
        EXPECT_FALSE(document.Open(name, Program, refusal2, {first.identity()}));
        EXPECT_NE(std::string::npos, refusal2.str().find("is the same file as the CSV file")) << refusal2.str();
    }
    EXPECT_EQ("kept\n", Read_File(dir / "rows.csv")) << "nothing is truncated before every check passed";
    ASSERT_TRUE(first.Truncate(Program, err));
    EXPECT_EQ("", Read_File(dir / "rows.csv"));
}

// A name that stops referring to the file opened under it: the rows are not
// written into a file that no one will find, nor into another run's.
TEST(ResultFile, ALineFileIsNotWrittenOnceItsNameRefersToAnotherFileOrNone) {
    const std::pair<const char*, const char*> cases[] = {{"removed", "No such file or directory"},
                                                         {"replaced", "Stale file handle"}};
    for (const auto& [how, reason] : cases) {
        SCOPED_TRACE(how);
        Scratch_Dir dir;
        Result_File file;
        std::ostringstream err;
        ASSERT_TRUE(file.Open(dir / "rows.csv", Program, err, {}, "the CSV file")) << err.str();
        ASSERT_TRUE(file.Write("1\n", Program, err));
        ASSERT_EQ(0, ::unlink((dir / "rows.csv").c_str()));
        if (std::string(how) == "replaced") {
            Write_Text(dir / "rows.csv", "another run's\n");
        }
        EXPECT_FALSE(file.Write("2\n", Program, err));
        EXPECT_EQ("test: cannot write to the CSV file \"" + (dir / "rows.csv") + "\": " + reason + "\n", err.str());
        EXPECT_EQ(std::string(how) == "replaced" ? "another run's\n" : "", Read_File(dir / "rows.csv"));
    }
}

// A run refused after its CSV was opened removes the file it created, and
// nothing else: not a file that was there, not a symbolic link it went
// through, not a file that took the name since.
TEST(ResultFile, ARefusedRunRemovesWhatItCreatedAndOnlyThat) {
    struct Case {
        const char* label;
        void (*before)(const Scratch_Dir&);  // before the open
        void (*after)(const Scratch_Dir&);   // between the open and the removal
        std::vector<std::string> names_after;
    };
    const Case cases[] = {
        {"a new name", [](const Scratch_Dir&) {}, [](const Scratch_Dir&) {}, {}},
        {"an existing file", [](const Scratch_Dir& d) { Write_Text(d / "rows.csv", ""); }, [](const Scratch_Dir&) {},
         {"rows.csv"}},
        {"a dangling symbolic link: the file made at its target goes, the link stays",
         [](const Scratch_Dir& d) {
             std::filesystem::create_directory(d / "sub");
             std::filesystem::create_symlink("sub/target.csv", d / "rows.csv");
         },
         [](const Scratch_Dir&) {}, {"rows.csv", "sub"}},
        {"a new name that another file took since",
         [](const Scratch_Dir&) {},
         [](const Scratch_Dir& d) {
             std::filesystem::remove(d / "rows.csv");
             Write_Text(d / "rows.csv", "");
         },
         {"rows.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch_Dir dir;
        c.before(dir);
        std::ostringstream err;
        {
            Result_File file;
            ASSERT_TRUE(file.Open(dir / "rows.csv", Program, err, {}, "the CSV file")) << err.str();
            c.after(dir);
            file.Remove_If_Created();
        }
        EXPECT_EQ(c.names_after, Names_In(dir.path()));
        if (std::filesystem::exists(dir / "sub")) {
            EXPECT_TRUE(Names_In(dir / "sub").empty());
        }
    }
}

// A program that did not fill a closed standard output: the new file gets
// descriptor 1, is refused as the same file as standard output, and is
// removed again, as Open created it.
TEST(ResultFile, ANewFileRefusedAtItsOpenIsRemoved) {
    Scratch_Dir dir;
    const pid_t child = fork();
    if (child == 0) {
        ::close(1);
        std::ostringstream err;
        Result_File file;
        const bool opened = file.Open(dir / "Time.txt", Program, err);
        _exit(!opened && err.str().find("is the same file as standard output") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Names_In(dir.path()).empty());
}

TEST(ResultFile, OnlyARegularFileIsLocked) {
    Scratch_Dir dir;
    Result_File held;
    std::ostringstream err;
    ASSERT_TRUE(held.Open(dir / "Time.txt", Program, err)) << err.str();
    Result_File second;
    EXPECT_FALSE(second.Open(dir / "Time.txt", Program, err));
    EXPECT_NE(std::string::npos, err.str().find("another run is writing the result file")) << err.str();

    // A lock that someone holds on a device does not concern this run. The
    // device is a null device of this test's own, so that no lock is shared
    // with other processes of the machine.
    std::string null = dir / "null";
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        null = "/dev/null";  // no right to make devices: the lock, if taken, is not waited for
    }
    const int device = ::open(null.c_str(), O_RDONLY);
    ASSERT_GE(device, 0);
    (void)::flock(device, LOCK_EX | LOCK_NB);
    Result_File on_device;
    std::ostringstream err2;
    EXPECT_TRUE(on_device.Open(null, Program, err2)) << err2.str();
    ::close(device);
}

TEST(ResultFile, AFailedWriteNamesTheFileAndTheFailedCallsReason) {
    Result_File full;
    std::ostringstream err;
    ASSERT_TRUE(full.Open("/dev/full", Program, err, {}, "the CSV file")) << err.str();
    errno = 0;
    EXPECT_FALSE(full.Write("N,threads\n", Program, err));
    EXPECT_EQ("test: cannot write to the CSV file \"/dev/full\": No space left on device\n", err.str());
    EXPECT_EQ(ENOSPC, full.error());
}

// Lines written without a flush still reach the file at the close, and a
// failure there is reported.
TEST(ResultFile, ClosingWritesWhatIsStillBuffered) {
    Scratch_Dir dir;
    const std::pair<std::string, const char*> cases[] = {
        {dir / "rows.csv", ""},
        {"/dev/full", "test: cannot write to the CSV file \"/dev/full\": No space left on device\n"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        Result_File file;
        std::ostringstream err;
        ASSERT_TRUE(file.Open(path, Program, err, {}, "the CSV file")) << err.str();
        file.stream() << "unflushed\n";
        EXPECT_EQ(*message == '\0', file.Close(Program, err));
        EXPECT_EQ(message, err.str());
    }
    EXPECT_EQ("unflushed\n", Read_File(dir / "rows.csv"));
}

// Each case: what is at the destination before the run, and what must be
// there (and beside it) after it.
TEST(DocumentFile, ReplacesARegularFileOrANewNameOnlyThroughAnExclusiveTemporary) {
    struct Case {
        const char* label;
        void (*prepare)(const Scratch_Dir&);
        const char* destination;
        std::vector<std::string> names_after;  // the directory's entries after the final update
        const char* replaced;                  // the file that must hold the document
    };
    const Case cases[] = {
        {"a new name", [](const Scratch_Dir&) {}, "r.json", {"r.json"}, "r.json"},
        {"an existing file", [](const Scratch_Dir& d) { Write_Text(d / "r.json", "old"); }, "r.json", {"r.json"},
         "r.json"},
        {"a symbolic link: its target is replaced, the link stays",
         [](const Scratch_Dir& d) {
             std::filesystem::create_directory(d / "sub");
             Write_Text(d / "sub/t.json", "old");
             std::filesystem::create_symlink("sub/t.json", d / "r.json");
         },
         "r.json", {"r.json", "sub"}, "sub/t.json"},
        {"a stale temporary-looking symbolic link is never followed",
         [](const Scratch_Dir& d) {
             Write_Text(d / "precious", "precious");
             std::filesystem::create_symlink("precious", d / "r.json.partial");
         },
         "r.json", {"precious", "r.json", "r.json.partial"}, "r.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch_Dir dir;
        c.prepare(dir);
        std::ostringstream err;
        {
            Document_File file;
            ASSERT_TRUE(file.Open(dir / c.destination, Program, err)) << err.str();
            ASSERT_TRUE(file.Update("{\"rows\": [1]}\n", false, Program, err, std::chrono::milliseconds(0)));
            EXPECT_EQ("{\"rows\": [1]}\n", Read_File(dir / c.replaced)) << "valid after every update";
            ASSERT_TRUE(file.Update("{\"rows\": [1, 2]}\n", true, Program, err)) << err.str();
        }
        EXPECT_EQ("{\"rows\": [1, 2]}\n", Read_File(dir / c.replaced));
        EXPECT_EQ(c.names_after, Names_In(dir.path())) << "no temporary file is left";
        if (std::filesystem::exists(dir / "precious")) {
            EXPECT_EQ("precious", Read_File(dir / "precious"));
        }
    }
}

TEST(DocumentFile, UpdatesAtMostOncePerIntervalAndAlwaysAtTheEnd) {
    Scratch_Dir dir;
    std::ostringstream err;
    Document_File file;
    ASSERT_TRUE(file.Open(dir / "r.json", Program, err));
    ASSERT_TRUE(file.Update("1\n", false, Program, err, std::chrono::hours(1)));
    EXPECT_EQ("1\n", Read_File(dir / "r.json")) << "the first update is written at once";
    ASSERT_TRUE(file.Update("2\n", false, Program, err, std::chrono::hours(1)));
    EXPECT_EQ("1\n", Read_File(dir / "r.json"));
    ASSERT_TRUE(file.Update("3\n", true, Program, err, std::chrono::hours(1)));
    EXPECT_EQ("3\n", Read_File(dir / "r.json"));
}

TEST(DocumentFile, AFifoOrADeviceIsWrittenOnceAtTheEndAndKeepsItsKind) {
    Scratch_Dir dir;
    ASSERT_EQ(0, ::mkfifo((dir / "r.json").c_str(), 0600));
    const int reader = ::open((dir / "r.json").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::ostringstream err;
    {
        Document_File file;
        ASSERT_TRUE(file.Open(dir / "r.json", Program, err)) << err.str();
        ASSERT_TRUE(file.Update("early\n", false, Program, err, std::chrono::milliseconds(0)));
        ASSERT_TRUE(file.Update("final\n", true, Program, err)) << err.str();
    }
    char text[64] = {};
    EXPECT_EQ(6, ::read(reader, text, sizeof text));
    EXPECT_EQ("final\n", std::string(text));
    ::close(reader);
    struct stat st;
    ASSERT_EQ(0, ::lstat((dir / "r.json").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::vector<std::string>{"r.json"}, Names_In(dir.path()));

    Document_File null;
    ASSERT_TRUE(null.Open("/dev/null", Program, err)) << err.str();
    ASSERT_TRUE(null.Update("final\n", true, Program, err)) << err.str();
    ASSERT_EQ(0, ::lstat("/dev/null", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
}

TEST(DocumentFile, RefusesWhatItCannotReplaceBeforeAnythingIsTimed) {
    Scratch_Dir dir;
    std::filesystem::create_directory(dir / "a-directory");
    std::filesystem::create_symlink("nowhere/x.json", dir / "dangling.json");
    const std::pair<std::string, std::string> cases[] = {
        {dir / "a-directory", "Is a directory"},
        {dir / "missing-dir/r.json", "No such file or directory"},
        {dir / "dangling.json", "in \"" + (dir / "nowhere") + "\": No such file or directory"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        std::ostringstream err;
        Document_File file;
        EXPECT_FALSE(file.Open(path, Program, err));
        EXPECT_NE(std::string::npos, err.str().find(reason)) << err.str();
        EXPECT_EQ(0u, err.str().rfind("test: ", 0)) << err.str();
    }
    EXPECT_EQ((std::vector<std::string>{"a-directory", "dangling.json"}), Names_In(dir.path()));
}

// Another run that began after this one's file was removed: its document,
// once written whole, is never replaced by this run's, which keeps its own
// in its temporary and says where.
void Another_Run_Writes(const Scratch_Dir& d) {
    std::filesystem::remove(d / "r.json");
    std::ostringstream err;
    Document_File other;
    if (!other.Open(d / "r.json", Program, err) || !other.Update("other\n", true, Program, err)) {
        ADD_FAILURE() << err.str();
    }
}

TEST(DocumentFile, NeverReplacesAFileThatIsNotThisRunsOwn) {
    struct Case {
        const char* label;
        bool existing;         // a file at the destination when the run begins
        bool updated;          // the run has written its document once before
        void (*meanwhile)(const Scratch_Dir&);
        const char* refusal;   // part of the message; nullptr: replaced as always
        const char* left_there;  // what the destination holds after; nullptr: a FIFO
    };
    const auto removed = [](const Scratch_Dir& d) { std::filesystem::remove(d / "r.json"); };
    const auto fifo = [](const Scratch_Dir& d) {
        std::filesystem::remove(d / "r.json");
        ::mkfifo((d / "r.json").c_str(), 0600);
    };
    const Case cases[] = {
        {"removed, another run's on an existing name", true, false, Another_Run_Writes, "is another file", "other\n"},
        {"another run's on a new name", false, false, Another_Run_Writes, "is another file", "other\n"},
        {"removed after an update, another run's", false, true, Another_Run_Writes, "is another file", "other\n"},
        {"removed only: written again", true, false, removed, nullptr, "this run\n"},
        {"removed after an update only: written again", false, true, removed, nullptr, "this run\n"},
        {"a FIFO in its place", false, false, fifo, "is no longer a regular file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch_Dir dir;
        if (c.existing) {
            Write_Text(dir / "r.json", "old\n");
        }
        std::ostringstream err;
        std::string kept;
        {
            Document_File file;
            ASSERT_TRUE(file.Open(dir / "r.json", Program, err)) << err.str();
            if (c.updated) {
                ASSERT_TRUE(file.Update("first\n", false, Program, err, std::chrono::milliseconds(0)));
            }
            c.meanwhile(dir);
            EXPECT_EQ(c.refusal == nullptr, file.Update("this run\n", true, Program, err)) << err.str();
            kept = Left_In(err.str());
        }
        std::vector<std::string> names{"r.json"};
        if (c.refusal != nullptr) {
            EXPECT_NE(std::string::npos, err.str().find(c.refusal)) << err.str();
            EXPECT_EQ(0u, err.str().rfind("test: the JSON file \"" + (dir / "r.json") + "\" ", 0)) << err.str();
            ASSERT_EQ(dir.path(), std::filesystem::path(kept).parent_path().string()) << err.str();
            EXPECT_EQ("this run\n", Read_File(kept)) << "the run's document is kept";
            names.push_back(std::filesystem::path(kept).filename().string());
            std::sort(names.begin(), names.end());
        }
        struct stat st;
        ASSERT_EQ(0, ::lstat((dir / "r.json").c_str(), &st));
        if (c.left_there != nullptr) {
            EXPECT_EQ(c.left_there, Read_File(dir / "r.json"));
        } else {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        EXPECT_EQ(names, Names_In(dir.path())) << "no other file is left";
    }
}

// A terminating signal while the writability check has the old document
// under the temporary's name: the handler removes only the empty probe, or
// nothing while the old document is in it.
TEST(DocumentFile, ASignalDuringItsWritabilityCheckLosesNoDocument) {
    struct Case {
        const char* label;
        void (*between)();  // what happens between the two exchanges
        bool restored;      // the check ends with the old document back in place
        bool thread = false;  // makes a thread in the forked child
    };
    const Case cases[] = {
        {"a signal to the checking thread", [] { std::raise(SIGTERM); }, true},
        {"a signal to another thread",
         [] {
             std::thread([] {
                 sigset_t term;
                 sigemptyset(&term);
                 sigaddset(&term, SIGTERM);
                 pthread_sigmask(SIG_UNBLOCK, &term, nullptr);  // the checking thread's mask is inherited
                 std::raise(SIGTERM);
             }).detach();
             while (!seam::Cleanup_Under_Way()) {
                 const timespec pause{0, 1000000};
                 ::nanosleep(&pause, nullptr);
             }
         },
         true, true},
        {"the second exchange fails, then a signal",
         [] {
             // the name's file (the empty probe) is gone: nothing to exchange back with
             ::unlink(destination.c_str());
         },
         false},
    };
    const char* const emulator = std::getenv("FOLLICLE_EMULATOR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.thread && emulator != nullptr && *emulator != '\0') {
            // qemu-user fails on threads made in a child forked by a process with threads
            std::cout << "skipped under the emulator: " << c.label << '\n';
            continue;
        }
        Scratch_Dir dir, notes;
        Write_Text(dir / "r.json", "old document\n");
        destination = dir / "r.json";
        const pid_t child = fork();
        if (child == 0) {
            seam::between_exchanges = c.between;
            std::ostringstream err;
            Document_File file;
            const bool opened = file.Open(dir / "r.json", Program, err);
            std::ofstream(notes / "message") << err.str();
            if (!opened) {
                std::raise(SIGTERM);
            }
            for (int k = 0; k < 60000; ++k) {  // a bound for a failure only: the signal ends the process
                const timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        if (c.restored) {
            EXPECT_EQ("old document\n", Read_File(dir / "r.json"));
            EXPECT_EQ(std::vector<std::string>{"r.json"}, Names_In(dir.path())) << "the probe is removed";
        } else {
            const std::string message = Read_File(notes / "message");
            EXPECT_NE(std::string::npos, message.find("cannot restore the JSON file")) << message;
            EXPECT_EQ("old document\n", Read_File(Left_In(message))) << message;
        }
    }
}

TEST(DocumentFile, IsLockedAgainstASecondRunAsALineFileIs) {
    Scratch_Dir dir;
    std::ostringstream err;
    // a line file of another run holds the name
    Result_File line_file;
    ASSERT_TRUE(line_file.Open(dir / "Time.txt", Program, err)) << err.str();
    Document_File refused;
    EXPECT_FALSE(refused.Open(dir / "Time.txt", Program, err));
    EXPECT_NE(std::string::npos, err.str().find("another run is writing the JSON file")) << err.str();
    // a document holds its name from its first rewrite on, through every rename
    Document_File document;
    ASSERT_TRUE(document.Open(dir / "r.json", Program, err)) << err.str();
    ASSERT_TRUE(document.Update("1\n", false, Program, err, std::chrono::milliseconds(0)));
    ASSERT_TRUE(document.Update("2\n", false, Program, err, std::chrono::milliseconds(0)));
    std::ostringstream refusal;
    Result_File csv;
    EXPECT_FALSE(csv.Open(dir / "r.json", Program, refusal));
    EXPECT_NE(std::string::npos, refusal.str().find("another run is writing")) << refusal.str();
    Document_File second;
    EXPECT_FALSE(second.Open(dir / "r.json", Program, refusal));
    EXPECT_EQ("2\n", Read_File(dir / "r.json"));

    // two runs that both began on a new name: the later never replaces the other's file
    Document_File first_run, second_run;
    ASSERT_TRUE(first_run.Open(dir / "new.json", Program, err)) << err.str();
    ASSERT_TRUE(second_run.Open(dir / "new.json", Program, err)) << err.str();
    ASSERT_TRUE(first_run.Update("first\n", false, Program, err, std::chrono::milliseconds(0)));
    std::ostringstream late;
    EXPECT_FALSE(second_run.Update("second\n", true, Program, late));
    EXPECT_NE(std::string::npos, late.str().find("another run is writing the JSON file")) << late.str();
    EXPECT_EQ("first\n", Read_File(dir / "new.json"));
}

// The POSIX ACL in its extended attribute's form: a version, then entries
// of tag, permissions and id (owner rw, user 65534 r, group r, mask r, others none).
std::string Acl_Entry(std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    std::string entry(8, '\0');
    std::memcpy(&entry[0], &tag, 2);
    std::memcpy(&entry[2], &permissions, 2);
    std::memcpy(&entry[4], &id, 4);
    return entry;
}

TEST(DocumentFile, KeepsThePermissionsAndExtendedAttributesOfTheFileItReplaces) {
    const std::uint32_t version = 2, undefined = 0xffffffffu;
    const std::string acl = std::string(reinterpret_cast<const char*>(&version), 4) + Acl_Entry(0x01, 6, undefined) +
                            Acl_Entry(0x02, 4, 65534) + Acl_Entry(0x04, 4, undefined) +
                            Acl_Entry(0x10, 4, undefined) + Acl_Entry(0x20, 0, undefined);
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},  // the permissions alone
        {"user.origin", "lab 3"},
        {"system.posix_acl_access", acl},
    };
    for (const auto& [attribute, value] : cases) {
        SCOPED_TRACE(attribute);
        Scratch_Dir dir;
        const std::string path = dir / "r.json";
        Write_Text(path, "old");
        ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
        if (*attribute != '\0' && ::setxattr(path.c_str(), attribute, value.data(), value.size(), 0) != 0) {
            std::cout << "skipped: the scratch directory's file system takes no " << attribute << '\n';
            continue;
        }
        std::ostringstream err;
        {
            Document_File file;
            ASSERT_TRUE(file.Open(path, Program, err)) << err.str();
            ASSERT_TRUE(file.Update("first\n", false, Program, err, std::chrono::milliseconds(0))) << err.str();
            ASSERT_TRUE(file.Update("new\n", true, Program, err)) << err.str();
        }
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
        EXPECT_EQ("new\n", Read_File(path));
        if (*attribute != '\0') {
            std::string kept(256, '\0');
            const ssize_t n = ::getxattr(path.c_str(), attribute, kept.data(), kept.size());
            kept.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            EXPECT_EQ(value, kept) << (n < 0 ? std::strerror(errno) : "");
        }
    }
}

// What a line file would refuse, the document refuses too, before anything
// is timed: here a file that its user may not write, opened by a user who
// may replace it in the directory (a child process that gives up root).
TEST(DocumentFile, AFileItsUserMayNotWriteOrReplaceIsRefusedThoughItsDirectoryIsWritable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    Scratch_Dir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 01777));  // sticky, as /tmp is
    Write_Text(dir / "r.json", "precious");
    ASSERT_EQ(0, ::chown((dir / "r.json").c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod((dir / "r.json").c_str(), 0444));
    // root's file, writable by all, in the sticky directory: writable, but
    // not replaceable by another user
    Write_Text(dir / "root.json", "root's");
    ASSERT_EQ(0, ::chmod((dir / "root.json").c_str(), 0666));
    const std::pair<const char*, const char*> cases[] = {{"r.json", "cannot open the JSON file"},
                                                         {"root.json", "cannot replace the JSON file"}};
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const pid_t child = fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                _exit(2);
            }
            std::ostringstream err;
            Document_File file;
            const bool opened = file.Open(dir / name, Program, err);
            _exit(!opened && err.str().find(message) != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ("precious", Read_File(dir / "r.json"));
    EXPECT_EQ("root's", Read_File(dir / "root.json"));
    EXPECT_EQ((std::vector<std::string>{"r.json", "root.json"}), Names_In(dir.path())) << "no temporary is left";
}

TEST(DocumentFile, TakesWhatALineFileTakes) {
    struct Case {
        const char* label;
        std::string (*prepare)(const Scratch_Dir&);  // returns the destination to name
        std::string (*written)(const Scratch_Dir&);  // the file that must hold the document, "" for a pipe
    };
    const Case cases[] = {
        {"a dangling symbolic link into an existing directory: created there",
         [](const Scratch_Dir& d) {
             std::filesystem::create_directory(d / "sub");
             std::filesystem::create_symlink("sub/new.json", d / "link.json");
             return d / "link.json";
         },
         [](const Scratch_Dir& d) { return d / "sub/new.json"; }},
        {"the longest name a directory takes",
         [](const Scratch_Dir& d) { return d / std::string(255, 'j'); },
         [](const Scratch_Dir& d) { return d / std::string(255, 'j'); }},
        {"an anonymous pipe named through /dev/fd",
         [](const Scratch_Dir&) {
             int ends[2];
             if (::pipe(ends) != 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
                 return std::string("/nonexistent");
             }
             pipe_reader = ends[0];
             return "/dev/fd/" + std::to_string(ends[1]);
         },
         [](const Scratch_Dir&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch_Dir dir;
        pipe_reader = -1;
        const std::string destination = c.prepare(dir);
        std::ostringstream err;
        {
            Document_File file;
            ASSERT_TRUE(file.Open(destination, Program, err)) << err.str();
            ASSERT_TRUE(file.Update("{}\n", true, Program, err)) << err.str();
        }
        if (pipe_reader >= 0) {
            char text[8] = {};
            EXPECT_EQ(3, ::read(pipe_reader, text, sizeof text));
            EXPECT_EQ("{}\n", std::string(text));
            ::close(pipe_reader);
            ::close(std::stoi(destination.substr(8)));
        } else {
            EXPECT_EQ("{}\n", Read_File(c.written(dir)));
        }
    }
}

} // namespace
} // namespace follicle::test
