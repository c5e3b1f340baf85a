// pagetree run end to end through the built program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Serves as the path to execute and, by default, as the invocation name, which the usage line must
// repeat unchanged.
const std::string kProgram = std::string(VELMOR_BIN_DIR) + "/pagetree";
const std::string kUsageTail =
    "SRC: html file or - for stdin to convert to json doc\n"
    "DEST: json file or - for stdout\n";
const std::string kInputError = "ERROR: Input could not be read\n";
// Expected when the destination cannot be opened at all; kOutputWriteError is for one that was
// opened or inherited but did not take the bytes.
const std::string kOutputOpenError = "ERROR: Output could not be read\n";
const std::string kOutputWriteError = "ERROR: Output could not be written\n";
const std::string kPage = "<html><head><title>T</title></head><body><p class='x'>Hi</p></body></html>\n";

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that does not exist reads as empty. Start depends on this when standard output is closed,
// since no capture file is created then.
std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test runs the program in a fresh working directory of its own.
class PagetreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // constant.
        std::string pattern = (fs::temp_directory_path() / "velmor-pagetree-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path File(const std::string& name, const std::string& content) {
        // An existing file is replaced whole, which lets the loops below reset a destination
        // before each row. The stream is closed before the path is returned.
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }

    // The tests fill this with designated initializers, which must name the members in the order
    // they are declared here.
    struct Run {
        std::vector<std::string> args;                // after the program name
        std::optional<std::string> argv0 = kProgram;  // nullopt: an empty argument vector
        std::string stdinPath = "/dev/null";          // "" closes standard input
        bool closeStdout = false;
    };

    // Runs the program in a child process and returns once it has ended. No shell is involved, so
    // a test can choose the invocation name, pass no arguments at all, or close a standard stream.
    Outcome Start(const Run& run) {
        const fs::path outPath = dir / ".stdout";
        const fs::path errPath = dir / ".stderr";
        pid_t pid = fork();
        // The child leaves only through execv or _exit, so the test framework's exit handlers and
        // copied buffers are not run a second time. Codes 125 for a failed set-up and 126 for a
        // failed execv differ from the 0 and 1 the tests expect.
        if (pid == 0) {
            // Relative names in the arguments resolve in the test's own directory because of this
            // step.
            if (chdir(dir.c_str()) != 0) _exit(125);
            Redirect(run.stdinPath, O_RDONLY, STDIN_FILENO);
            if (run.closeStdout) {
                close(STDOUT_FILENO);
            } else {
                Redirect(outPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
            }
            Redirect(errPath, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
            std::vector<char*> argv;
            // Without an invocation name the arguments are dropped too, since they would otherwise
            // move into its place. Some Linux kernels turn the empty vector into a single empty
            // string; the name expected in the usage line is empty either way.
            if (run.argv0) {
                argv.push_back(const_cast<char*>(run.argv0->c_str()));
                for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(kProgram.c_str(), argv.data());
            _exit(126);
        }
        int status = 0;
        // The captured files are read only after the program has ended, so they are complete.
        waitpid(pid, &status, 0);
        Outcome outcome;
        // A program killed by a signal gets a code above 128, for example 139 for signal 11, and
        // so cannot pass for an ordinary failure with code 1.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = Contents(outPath);
        outcome.err = Contents(errPath);
        // Removed so that the next Start in the same test cannot read old output.
        fs::remove(outPath);
        fs::remove(errPath);
        return outcome;
    }

    // Names in the working directory other than the captured streams.
    std::vector<std::string> Created() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name != ".stdout" && name != ".stderr") names.push_back(name);
        }
        return names;
    }

    fs::path dir;

private:
    // Runs in the child only, since a failure ends the process. The target must still be open on
    // entry: otherwise open could return that very number, and the final close would undo the
    // redirection.
    static void Redirect(const std::string& path, int flags, int target) {
        if (path.empty()) {
            close(target);
            return;
        }
        int fd = open(path.c_str(), flags, 0644);
        if (fd < 0 || dup2(fd, target) < 0) _exit(125);
        close(fd);
    }
};

// The usage goes to standard output with exit code 0, so asking for it is not treated as an error.
// The third row gives a name that differs from the executed path, which shows that the text comes
// from the argument vector.
TEST_F(PagetreeTest, FewerThanTwoArgumentsPrintTheUsageAndCreateNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> argv0;
        std::vector<std::string> args;
        std::string programShown;
    };
    const Case cases[] = {
        {"no argument", kProgram, {}, kProgram},
        {"one argument", kProgram, {"in.html"}, kProgram},
        {"invocation name exactly as given", std::string("./some dir/pagetree"), {}, "./some dir/pagetree"},
        {"empty argument vector", std::nullopt, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Start({.args = c.args, .argv0 = c.argv0});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, "USAGE: " + c.programShown + " SRC DEST\n" + kUsageTail);
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(Created().empty());
    }
}

TEST_F(PagetreeTest, StandardStreamsGiveTheSameDocumentAsFiles) {
    File("in.html", kPage);
    Outcome toFile = Start({.args = {"in.html", "out.json"}});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(toFile.err, "");
    // The document written to a file is the reference for the two runs below, which use the
    // standard streams and a surplus third argument.
    std::string document = Contents(dir / "out.json");
    EXPECT_FALSE(document.empty());

    Outcome piped = Start({.args = {"-", "-"}, .stdinPath = (dir / "in.html").string()});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, document);

    Outcome extra = Start({.args = {"in.html", "-", "ignored"}});
    EXPECT_EQ(extra.exitCode, 0) << extra.err;
    EXPECT_EQ(extra.out, document);
}

TEST_F(PagetreeTest, ExistingDestinationHoldsOnlyTheNewDocument) {
    File("in.html", kPage);
    ASSERT_EQ(Start({.args = {"in.html", "fresh.json"}}).exitCode, 0);
    const std::string document = Contents(dir / "fresh.json");
    // Makes sure that half of the document, used as the shorter old content below, is not empty.
    ASSERT_GT(document.size(), 10u);
    struct Case {
        const char* name;
        std::string oldContent;
    };
    // The old lengths lie below, at and above that of the new document. Only the longer one would
    // leave a tail of x characters behind if the destination were not cut.
    const Case cases[] = {
        {"empty file", ""},
        {"shorter file", document.substr(0, document.size() / 2)},
        {"file of the same length", std::string(document.size(), 'x')},
        {"longer file", std::string(3 * 1024 * 1024, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File("out.json", c.oldContent);
        Outcome outcome = Start({.args = {"in.html", "out.json"}});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(Contents(dir / "out.json"), document);
    }
    // A destination that is no regular file is written, never cut.
    Outcome device = Start({.args = {"in.html", "/dev/null"}});
    EXPECT_EQ(device.exitCode, 0);
    EXPECT_EQ(device.err, "");
}

TEST_F(PagetreeTest, UnreadableSourceStillCreatesTheEmptyDestination) {
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        std::string source;
        std::string stdinPath;
    };
    // A directory and /proc/self/mem can both be opened for reading and fail only at the read,
    // while the missing file fails at once. All rows must end in the same message.
    const Case cases[] = {
        {"missing file", "missing.html", "/dev/null"},
        {"directory", "folder", "/dev/null"},
        {"read error", "/proc/self/mem", "/dev/null"},
        {"closed standard input", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before each row, so that the size of 0 below proves that this run emptied the
        // file.
        File("out.json", "old content");
        Outcome outcome = Start({.args = {c.source, "out.json"}, .stdinPath = c.stdinPath});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, kInputError);
        EXPECT_EQ(outcome.out, "");
        ASSERT_TRUE(fs::exists(dir / "out.json"));
        EXPECT_EQ(fs::file_size(dir / "out.json"), 0u);
    }
}

TEST_F(PagetreeTest, UnopenableDestinationIsReported) {
    File("in.html", kPage);
    fs::create_directory(dir / "folder");
    // The first destination lacks its parent directory and the second is itself a directory, so
    // neither can be opened for writing.
    for (const std::string destination : {"no-such-dir/out.json", "folder"}) {
        SCOPED_TRACE(destination);
        Outcome outcome = Start({.args = {"in.html", destination}});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, kOutputOpenError);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(PagetreeTest, FailedWritesAreReportedNotExitZero) {
    struct Case {
        const char* name;
        size_t sourceSize;
        std::string destination;
        bool closeStdout;
    };
    // Writes to /dev/full fail for lack of space although opening it succeeds. A small document
    // may sit in a buffer until the final flush, while a large one already fails on the way; both
    // must be noticed.
    const Case cases[] = {
        {"full device, small document", kPage.size(), "/dev/full", false},
        {"full device, large document", 300 * 1024, "/dev/full", false},
        {"closed standard output", kPage.size(), "-", true},
        {"closed standard output, large document", 300 * 1024, "-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole pages are appended until the size is reached: kPage has 75 bytes, so 300 * 1024
        // takes exactly 4096 copies, and the small rows keep a single one.
        std::string page = kPage;
        while (page.size() < c.sourceSize) page += kPage;
        File("in.html", page);
        Outcome outcome = Start({.args = {"in.html", c.destination}, .closeStdout = c.closeStdout});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, kOutputWriteError);
    }
}

TEST_F(PagetreeTest, SourceAndDestinationTheSameFileIsRefusedUntouched) {
    File("page.html", kPage);
    fs::create_hard_link(dir / "page.html", dir / "link.html");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
    };
    // Comparing the two arguments as text would catch only the first row. The others reach one
    // file by different spellings, by a second directory entry, or through standard input, where
    // the source has no name at all.
    const Case cases[] = {
        {"same path", {"page.html", "page.html"}, "/dev/null"},
        {"another path to the file", {"./page.html", (dir / "page.html").string()}, "/dev/null"},
        {"hard link", {"page.html", "link.html"}, "/dev/null"},
        {"standard input from the destination", {"-", "page.html"}, (dir / "page.html").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Start({.args = c.args, .stdinPath = c.stdinPath});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, "ERROR: Source and destination are the same file\n");
        // Opening the destination for writing before the check would already have emptied the
        // page. Reading this one name covers the hard link too, as both share the same content.
        EXPECT_EQ(Contents(dir / "page.html"), kPage);
    }
}

}  // namespace
