// pagemeta run end to end through the built program: files, standard input, a terminal, and
// pages served by a small HTTP server on 127.0.0.1.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/core/support/TempDir.hpp"
#include "tests/http/support/LocalServer.hpp"

namespace {

namespace fs = std::filesystem;
using Velmor::Testing::LocalServer;
using Velmor::Testing::ServerConnection;
using Velmor::Testing::Transport;
using Velmor::Tests::TempDir;

const std::string kProgram = std::string(VELMOR_BIN_DIR) + "/pagemeta";
// The usage text and the error messages end in a bare line feed, unlike the result lines, so they
// must not be built with Lines().
const std::string kUsageTail = "SRC: html file or url or - for stdin\n";
const std::string kInputError = "ERROR: Input could not be read\n";
const std::string kOutputWriteError = "ERROR: Output could not be written\n";
// Followed in the program's message by the status code, a space, the reason phrase and a full
// stop, as in "404 Not Found.".
const std::string kNotSuccess = "Response does not indicate success: ";

// Result lines pass the console, which ends them with CR LF on files and pipes as well.
std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// What one run of the program left: its exit code and both output streams.
struct Outcome {
    // Stays -1 only when the program could not be started; no exit code or signal yields that
    // value.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Collects bytes until the descriptor has no more to give. A read interrupted by a signal is
// repeated, since stopping there would cut the output short. The call blocks while a writer still
// holds the other end open.
std::string ReadAll(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return data;  // end of file, or EIO once a terminal's last writer has gone
        }
    }
}

// Each test runs the program in a working directory of its own. The program is started with
// posix_spawn: the test's server thread is running, so nothing may happen between fork and exec.
class PagemetaTest : public ::testing::Test {
protected:
    // A file of the working directory; `name` may name folders on the way, which are made.
    fs::path File(const fs::path& name, const std::string& content) {
        // Paths are split at slashes, so "http:/local.html" makes a folder named "http:" with
        // local.html in it.
        fs::create_directories((dir / name).parent_path());
        return temp.File(name.string(), content);
    }

    // Tests fill this with designated initializers, which must name the members in declaration
    // order. Moving a member can therefore stop calls such as {.args = ..., .input = ...} from
    // compiling. The default on each member lets a test name only what it cares about.
    struct Run {
        std::vector<std::string> args{};              // after the program name
        std::optional<std::string> argv0 = kProgram;  // nullopt: an empty argument vector
        std::string input{};                          // standard input
        std::optional<fs::path> inputFrom{};          // standard input opened here instead
        bool terminal = false;                        // standard output on a pseudo-terminal
        std::optional<fs::path> outputTo{};           // standard output opened here instead
    };

    // Runs the program once and waits for its end. Input comes from a file and output goes to
    // files, so no pipe has to be served while the program runs and a large output cannot block
    // it. The terminal is the exception and is drained before the wait.
    Outcome Start(const Run& run) {
        const fs::path inPath = run.inputFrom ? *run.inputFrom : File(".stdin", run.input);
        const fs::path outPath = dir / ".stdout";
        const fs::path errPath = dir / ".stderr";

        int master = -1;
        int slave = -1;
        if (run.terminal) {
            // Raw mode turns off the terminal's own output processing. Otherwise the line
            // discipline could turn each LF into CR LF, and the program's "\r\n" would be read
            // back as "\r\r\n".
            struct termios raw {};
            cfmakeraw(&raw);
            if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) ADD_FAILURE() << "openpty failed";
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the order they are added. With the change of directory first, a
        // relative argument such as page.html is looked up in the test's own directory and not
        // where the test binary was started.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
        if (run.terminal) {
            // The duplicate must be made before the slave is closed. Closing both originals leaves
            // the program with the terminal as standard output alone.
            posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, master);
            posix_spawn_file_actions_addclose(&actions, slave);
        } else {
            const fs::path& to = run.outputTo ? *run.outputTo : outPath;
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<char*> argv;
        // Without argv0 the vector holds just the closing null, and args is not used. The casts
        // are needed because posix_spawn takes char* const[]; it does not write to the strings.
        if (run.argv0) {
            argv.push_back(const_cast<char*>(run.argv0->c_str()));
            for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);

        pid_t pid = -1;
        // The file to run is kProgram whatever argv0 says, so a test can show the program any
        // invocation name. posix_spawn returns its error number directly, hence the comparison
        // with 0.
        int spawned = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << kProgram;
            return outcome;
        }
        // The order matters. The parent's slave is closed first, because while it is open the
        // terminal still has a writer and ReadAll would never come to an end. Reading comes before
        // waitpid, because a terminal buffers little: a program with more to say would block in
        // its write while the test waited for it to exit.
        if (run.terminal) {
            ::close(slave);
            outcome.out = ReadAll(master);
            ::close(master);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is reported the way a shell does it: SIGABRT, signal 6, gives 134. An
        // abort thus cannot pass for the exit codes 0 and 1 that the tests expect.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // With outputTo the out member stays empty, as the output went elsewhere; on a terminal it
        // is already filled.
        if (!run.terminal && !run.outputTo) outcome.out = TempDir::Contents(outPath);
        outcome.err = TempDir::Contents(errPath);
        // Only the file made here is removed. An inputFrom belongs to the test, and fs::remove
        // would delete even an empty folder passed that way.
        if (!run.inputFrom) fs::remove(inPath);
        fs::remove(outPath);
        fs::remove(errPath);
        return outcome;
    }

    // Rewrites the same page.html for each page, so a test may call this in a loop.
    Outcome OnPage(const std::string& page) {
        File("page.html", page);
        return Start({.args = {"page.html"}});
    }

    // Must come before dir, which refers to its path. GoogleTest makes a new fixture object for
    // each test, so files do not carry over between tests.
    TempDir temp;
    const fs::path& dir = temp.path;
};

// ---- Command line ------------------------------------------------------------------------

TEST_F(PagemetaTest, WithoutASourceItPrintsTheUsage) {
    struct Case {
        const char* name;
        std::optional<std::string> argv0;
        std::string programShown;
    };
    const Case cases[] = {
        {"program path", kProgram, kProgram},
        {"invocation name exactly as given", std::string("./some dir/pagemeta"), "./some dir/pagemeta"},
        {"empty argument vector", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The title on standard input would show up in the output if a missing source were taken
        // as a dash.
        Outcome outcome = Start({.argv0 = c.argv0, .input = "<title>never read</title>"});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, "USAGE: " + c.programShown + " SRC\n" + kUsageTail);
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(PagemetaTest, ArgumentsAfterTheSourceAreIgnored) {
    File("page.html", "<title>T</title>");
    // Had the program gone on to the second argument, the missing file would have turned the exit
    // code into 1.
    Outcome outcome = Start({.args = {"page.html", "missing.html", "-"}});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, Lines({"Title: T"}));
    EXPECT_EQ(outcome.err, "");
}

// ---- Sources -----------------------------------------------------------------------------

TEST_F(PagemetaTest, ReadsStandardInputForADash) {
    Outcome outcome = Start({.args = {"-"}, .input = "<title>From stdin</title><meta property='og:a' content='1'>"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, Lines({"Title: From stdin", "og:a: 1"}));
    EXPECT_EQ(outcome.err, "");
}

TEST_F(PagemetaTest, SourcesThatAreNotUrlsAreFiles) {
    File("http:/local.html", "<title>relative</title>");
    File("HTTP:/upper.html", "<title>upper</title>");
    File("- ", "<title>dash and space</title>");
    struct Case {
        const char* name;
        std::string source;
        std::string out;
    };
    const Case cases[] = {
        {"path holding http:// later", "./http://local.html", Lines({"Title: relative"})},
        {"scheme in upper case", "HTTP://upper.html", Lines({"Title: upper"})},
        {"only an exact dash is standard input", "- ", Lines({"Title: dash and space"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Start({.args = {c.source}, .input = "<title>stdin</title>"});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(PagemetaTest, AFileThatCannotBeReadIsAnError) {
    fs::create_directories(dir / "folder");
    struct Case {
        const char* name;
        std::string source;
        std::optional<fs::path> input;
    };
    // The rows fail at different moments. The missing file and the empty name cannot be opened. A
    // directory can be opened for reading, but reading from it fails, and so does reading
    // /proc/self/mem at its start, where nothing is mapped. The last row hands an opened directory
    // over as standard input, so there the program sees only the failing read.
    const Case cases[] = {
        {"missing file", "missing.html", std::nullopt},
        {"directory", "folder", std::nullopt},
        {"file whose reads fail", "/proc/self/mem", std::nullopt},
        {"empty name", "", std::nullopt},
        {"standard input that fails to read", "-", dir / "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Start({.args = {c.source}, .inputFrom = c.input});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, kInputError);
    }
}

// ---- What is printed ---------------------------------------------------------------------

TEST_F(PagemetaTest, PrintsTheFirstTitleAndQualifyingOpenGraphProperties) {
    struct Case {
        const char* name;
        std::string page;
        std::string out;
    };
    // Expected text is built with Lines, so an empty string means that not even a line end is
    // printed. That differs from an empty title or empty content, which still give their line:
    // "Title: " or "og:a: ".
    const Case cases[] = {
        {"nothing to print", "<html><body><p>plain</p></body></html>", ""},
        {"empty input", "", ""},
        {"first title only", "<title>One</title><title>Two</title>", Lines({"Title: One"})},
        {"empty title", "<title></title>", Lines({"Title: "})},
        {"title text of nested elements", "<title>A <b>bold</b> move</title>", Lines({"Title: A bold move"})},
        {"entities decoded", "<title>Fish &amp; chips</title><meta property='og:x' content='a &lt; b'>",
         Lines({"Title: Fish & chips", "og:x: a < b"})},
        {"upper-case element names do not count",
         "<TITLE>T</TITLE><META property='og:a' content='1'><Meta property='og:b' content='2'>", ""},
        {"attribute names in any case", "<meta PROPERTY='og:title' CONTENT='Loud'>", Lines({"og:title: Loud"})},
        {"prefix is lower case only", "<meta property='OG:title' content='x'><meta property='Og:y' content='y'>", ""},
        {"prefix must start the value", "<meta property=' og:a' content='x'><meta property='xog:b' content='y'>", ""},
        {"property without content", "<meta property='og:a'>", ""},
        {"content without a value", "<meta property='og:a' content>", ""},
        {"property without a value", "<meta property content='x'>", ""},
        {"empty content is a value", "<meta property='og:a' content=''>", Lines({"og:a: "})},
        {"name instead of property", "<meta name='og:a' content='x'>", ""},
        {"properties in document order",
         "<meta property='og:b' content='2'><div><meta property='og:a' content='1'></div>"
         "<meta property='og:c' content='3'>",
         Lines({"og:b: 2", "og:a: 1", "og:c: 3"})},
        {"title first whatever the order",
         "<meta property='og:a' content='1'><meta property='og:b' content='2'><title>Late</title>",
         Lines({"Title: Late", "og:a: 1", "og:b: 2"})},
        {"last of repeated attributes wins", "<meta property='og:a' content='old' CONTENT='new'>",
         Lines({"og:a: new"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = OnPage(c.page);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(PagemetaTest, ReadsTheShippedSample) {
    // The path leads to the source tree, so a change to the title or the og: properties of the
    // sample needs the same change here.
    Outcome outcome = Start({.args = {std::string(VELMOR_SOURCE_DIR) + "/examples/sample.html"}});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, Lines({"Title: Velmor & the Sample Page", "og:title: A sample page", "og:type: website",
                                  "og:url: https://example.com/sample"}));
    EXPECT_EQ(outcome.err, "");
}

// Text meant to retitle the terminal, clear it or change its colours arrives on a terminal as
// inert text: no ESC byte reaches it. A file gets the page's bytes as they are.
TEST_F(PagemetaTest, PageTextCannotCommandATerminal) {
    const std::string esc = "\x1b";
    struct Case {
        const char* name;
        std::string page;
        std::string onTerminal;
        std::string inFile;
    };
    // On the terminal the ESC byte arrives as the two characters ^ and [, while the rest passes
    // unchanged, even the BEL byte \x07. In the second row the page holds no ESC at all: &#27;
    // becomes one when the entity is decoded, so the replacement has to work on the decoded text
    // and not on the page's source.
    const Case cases[] = {
        {"title change",
         "<title>" + esc + "]0;owned\x07 x</title><meta property='og:a' content='" + esc + "]2;again" + esc + "\\'>",
         "Title: ^[]0;owned\x07 x\r\nog:a: ^[]2;again^[\\\r\n",
         Lines({"Title: " + esc + "]0;owned\x07 x", "og:a: " + esc + "]2;again" + esc + "\\"})},
        {"clear screen and colour as character references", "<title>a&#27;[2J&#27;[31mred</title>",
         "Title: a^[[2J^[[31mred\r\n", Lines({"Title: a" + esc + "[2J" + esc + "[31mred"})},
        {"rendition in a property", "<meta property='og:a' content='" + esc + "[0;7mx" + esc + "[m'>",
         "og:a: ^[[0;7mx^[[m\r\n", Lines({"og:a: " + esc + "[0;7mx" + esc + "[m"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File("page.html", c.page);
        Outcome onTerminal = Start({.args = {"page.html"}, .terminal = true});
        EXPECT_EQ(onTerminal.exitCode, 0);
        EXPECT_EQ(onTerminal.out, c.onTerminal);
        EXPECT_EQ(onTerminal.err, "");
        Outcome toFile = Start({.args = {"page.html"}});
        EXPECT_EQ(toFile.exitCode, 0);
        EXPECT_EQ(toFile.out, c.inFile);
        EXPECT_EQ(toFile.err, "");
    }
}

// Output that standard output does not take is an error, not a success.
TEST_F(PagemetaTest, AFailedWriteOfTheOutputIsAnError) {
    File("page.html", "<title>T</title><meta property='og:a' content='1'>");
    File("empty.html", "<p>nothing to print</p>");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // Every write to /dev/full fails with "no space left on device", though opening it succeeds.
    // The last row shows that the error comes from a failed write and not from the kind of file:
    // with nothing to print the run is a success.
    const Case cases[] = {
        {"result lines", {"page.html"}, 1, kOutputWriteError},
        {"usage text", {}, 1, kOutputWriteError},
        {"nothing to write", {"empty.html"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Start({.args = c.args, .outputTo = "/dev/full"});
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// ---- Pages from a server -----------------------------------------------------------------

const std::string kServedPage =
    "<html><head><meta property='og:site_name' content='Served'><title>Served page</title></head></html>";
// The page has its meta element before the title; the title line still comes first.
const std::string kServedLines = Lines({"Title: Served page", "og:site_name: Served"});

// The answer for each path; the request lines received are kept for the test to look at.
class PageServer {
public:
    using Answers = std::map<std::string, std::string>;  // path and query -> the whole answer

    // The handler captures this, so the object must stay where it was built. The transport is
    // chosen apart from the scheme in Url, which lets a test aim an http URL at a TLS port.
    explicit PageServer(Answers answers, Transport transport = Transport::Plain)
        : answers(std::move(answers)),
          server([this](ServerConnection& connection, int) { Answer(connection); }, transport) {}

    std::string Url(std::string_view path, std::string_view scheme = "http") const { return server.Url(path, scheme); }
    // Returns a copy made under the lock, so the caller can look at it while the server goes on.
    std::vector<std::string> RequestLines() {
        std::lock_guard<std::mutex> lock(mutex);
        return requestLines;
    }

private:
    // Takes the path from the request line: "GET /old?x=1 HTTP/1.1" is cut after the first space
    // and before the next, leaving "/old?x=1". With no space in the line, find gives npos, npos +
    // 1 wraps to 0 and the whole line serves as the path. The line is recorded before the answer
    // is written, so a test whose program has received its answer finds the request in
    // RequestLines().
    void Answer(ServerConnection& connection) {
        std::string head = connection.ReadHead();
        std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            requestLines.push_back(line);
        }
        std::string path = line.substr(line.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        auto answer = answers.find(path);
        connection.Write(answer != answers.end() ? answer->second
                                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }

    // Read without the lock, which is sound because nothing changes it after construction.
    Answers answers;
    // Guards requestLines, which the server's handler fills while the test may read it.
    std::mutex mutex;
    std::vector<std::string> requestLines;
    LocalServer server;  // last, so that it stops before the answers go
};

std::string WithLength(std::string_view status, const std::string& body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/html\r\n\r\n" + body;
}

// The body in chunks of the given sizes, cycled until the body is used up.
std::string Chunked(const std::string& body, std::vector<size_t> sizes) {
    // The sizes {7, 1, 30} give chunks of 7, 1, 30, 7, 1, 30 bytes and so on, the last one cut to
    // what is left. The list must not be empty, because of the modulo, and must hold no 0: a chunk
    // of size 0 marks the end of the body. An empty body gives just that end mark.
    std::string message = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    size_t at = 0;
    for (size_t i = 0; at < body.size(); ++i) {
        size_t size = std::min(sizes[i % sizes.size()], body.size() - at);
        char sizeLine[32];
        // Chunk sizes are hexadecimal on the wire: 30 is sent as "1e".
        std::snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", size);
        message += sizeLine + body.substr(at, size) + "\r\n";
        at += size;
    }
    return message + "0\r\n\r\n";
}

TEST_F(PagemetaTest, ReadsPagesFromAServer) {
    // Enough text before the metadata that it spans many reads and many chunks.
    std::string filler;
    while (filler.size() < 300 * 1024) filler += "<p class='row'>Some text &amp; a <a href='/x'>link</a></p>\n";
    // The title and the property stand behind the filler, so a reader that stops early or loses
    // its place between chunks prints nothing or the wrong lines.
    const std::string largePage = "<html><body>" + filler + "<title>Large</title>" +
                                  "<meta property='og:end' content='last bytes'></body></html>";

    PageServer server({
        {"/length", WithLength("200 OK", kServedPage)},
        {"/chunked", Chunked(kServedPage, {7, 1, 30})},
        {"/http10", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + kServedPage},
        {"/moved", "HTTP/1.1 301 Moved Permanently\r\nLocation: /length\r\nContent-Length: 0\r\n\r\n"},
        {"/created", WithLength("201 Created", kServedPage)},
        {"/empty", WithLength("200 OK", "")},
        {"/large-length", WithLength("200 OK", largePage)},
        {"/large-chunked", Chunked(largePage, {4093, 1, 65536, 17})},
    });
    struct Case {
        const char* name;
        std::string path;
        std::string out;
    };
    const std::string largeLines = Lines({"Title: Large", "og:end: last bytes"});
    const Case cases[] = {
        {"length-bounded body", "/length", kServedLines},
        {"chunked body", "/chunked", kServedLines},
        {"body to the end of an HTTP/1.0 connection", "/http10", kServedLines},
        {"redirect followed to the final page", "/moved", kServedLines},
        {"any 2xx answer is a success", "/created", kServedLines},
        {"empty body", "/empty", ""},
        {"large length-bounded body", "/large-length", largeLines},
        {"large chunked body", "/large-chunked", largeLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ways of framing the small page share one expected text, so a framing byte that leaks
        // into the page shows as a difference.
        Outcome outcome = Start({.args = {server.Url(c.path)}});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(PagemetaTest, SendsAPlainGetAndFollowsTheRedirectWithAnother) {
    PageServer server({
        {"/old?x=1", "HTTP/1.1 301 Moved Permanently\r\nLocation: /new?y=2\r\nContent-Length: 0\r\n\r\n"},
        {"/new?y=2", WithLength("200 OK", kServedPage)},
    });
    Outcome outcome = Start({.args = {server.Url("/old?x=1#part")}});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, kServedLines);
    // Comparing the whole list also rules out extra requests. The fragment "#part" stays with the
    // client and is not sent, while the query is.
    EXPECT_EQ(server.RequestLines(), (std::vector<std::string>{"GET /old?x=1 HTTP/1.1", "GET /new?y=2 HTTP/1.1"}));
}

// What every static server answers for a directory named without its "/".
TEST_F(PagemetaTest, FollowsARedirectToADirectory) {
    PageServer server({
        {"/dir", "HTTP/1.1 301 Moved Permanently\r\nLocation: /dir/\r\nContent-Length: 0\r\n\r\n"},
        {"/dir/", WithLength("200 OK", kServedPage)},
    });
    Outcome outcome = Start({.args = {server.Url("/dir")}});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, kServedLines);
    EXPECT_EQ(outcome.err, "");
    // The two paths differ only in the final slash, so a client that dropped it would ask for /dir
    // again and be redirected once more.
    EXPECT_EQ(server.RequestLines(), (std::vector<std::string>{"GET /dir HTTP/1.1", "GET /dir/ HTTP/1.1"}));
}

// Every failure of the exchange ends the run with its message alone on standard error and exit
// code 1: no abort, and no output.
TEST_F(PagemetaTest, AFailedRequestEndsWithItsMessage) {
    PageServer server({
        {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot here."},
        {"/broken", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
        {"/unknown", "HTTP/1.1 599 Whatever\r\nContent-Length: 0\r\n\r\n"},
        {"/moved-away", "HTTP/1.1 301 Moved Permanently\r\nLocation: /missing\r\nContent-Length: 0\r\n\r\n"},
        {"/not-modified", "HTTP/1.1 304 Not Modified\r\n\r\n"},
        {"/short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<title>cut" + std::string(40, ' ')},
        {"/garbled", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"},
        {"/bad-header", "HTTP/1.1 200 OK\r\nX-A b\r\n\r\n<title>unread</title>"},
        {"/ssh", "SSH-2.0-OpenSSH_9.2p1\r\n"},
        {"/huge", "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n<title>huge</title>"},
        {"/short-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<title>"},
    });
    struct Case {
        const char* name;
        std::string path;
        std::string err;
    };
    // The counts follow from the answers above. /short promises 1000 bytes and sends "<title>cut"
    // and 40 spaces, 50 in all, so 950 are missing. /short-chunk announces 10 hexadecimal, which
    // is 16, and sends the 7 bytes of "<title>". For 599 the server's phrase "Whatever" does not
    // appear in the message. /huge is refused for its announced length, as only a few bytes are
    // really sent.
    const Case cases[] = {
        {"404", "/missing", kNotSuccess + "404 Not Found.\n"},
        {"500", "/broken", kNotSuccess + "500 Internal Server Error.\n"},
        {"status without a reason phrase", "/unknown", kNotSuccess + "599 .\n"},
        {"redirect to a 404", "/moved-away", kNotSuccess + "404 Not Found.\n"},
        {"3xx that is no redirect", "/not-modified", kNotSuccess + "304 Not Modified.\n"},
        {"status that is no number", "/garbled", "Malformed status line\n"},
        {"answer that is no HTTP", "/ssh", "Malformed status line\n"},
        {"page past the bound", "/huge", "Response body too large\n"},
        {"malformed header line", "/bad-header", "Malformed response header line\n"},
        {"body cut short", "/short", "Incomplete Read: 50 bytes read, 950 more expected\n"},
        {"chunk cut short", "/short-chunk", "Incomplete Read (chunked): 7 of 16 bytes in current chunk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Start({.args = {server.Url(c.path)}});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A single line of text ended by a line feed, as a failure's message is printed.
void ExpectOneMessageLine(const Outcome& outcome) {
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    // Must come before the next check: for an empty text find gives npos and size() - 1 wraps to
    // the same value, so the comparison would pass.
    ASSERT_FALSE(outcome.err.empty());
    // The first line feed being the last character means one line exactly.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    // The C++ runtime writes "terminate called" when an exception is not caught.
    EXPECT_EQ(outcome.err.find("terminate"), std::string::npos) << outcome.err;
}

TEST_F(PagemetaTest, AConnectionThatFailsEndsWithItsMessage) {
    std::string url;
    std::string address;
    {
        PageServer gone(PageServer::Answers{});
        url = gone.Url("/page");
        // The message names host and port only, so the scheme is cut off in front and the path
        // behind.
        address = url.substr(std::string_view("http://").size());
        address = address.substr(0, address.find('/'));
    }  // the port is closed again: the connection is refused
    Outcome outcome = Start({.args = {url}});
    SCOPED_TRACE(outcome.err);
    ExpectOneMessageLine(outcome);
    EXPECT_EQ(outcome.err, "Could not connect to " + address + ": Connection refused\n");
}

// No status line was read, so there is no status to call a success.
TEST_F(PagemetaTest, AServerThatClosesWithoutAnAnswerIsNoSuccess) {
    // The path is known but its answer is empty, so the request is read and nothing is sent back,
    // not even the 404 for unknown paths.
    PageServer server(PageServer::Answers{{"/silent", ""}});
    Outcome outcome = Start({.args = {server.Url("/silent")}});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Connection closed before a status line\n");
}

// An http:// URL at a TLS port once ended with "Response does not indicate success: 0 .".
TEST_F(PagemetaTest, PlainHttpAtATlsPortEndsWithAMessage) {
    PageServer server(PageServer::Answers{{"/page", WithLength("200 OK", kServedPage)}}, Transport::Tls);
    Outcome outcome = Start({.args = {server.Url("/page", "http")}});
    SCOPED_TRACE(outcome.err);
    ExpectOneMessageLine(outcome);
    // Either ending is accepted: the TLS side may send bytes that are no status line, or just
    // close.
    EXPECT_TRUE(outcome.err == "Malformed status line\n" || outcome.err == "Connection closed before a status line\n");
}

// The test server's certificate comes from a throw-away authority that the built-in roots do
// not hold, so the handshake must fail.
TEST_F(PagemetaTest, AnUntrustedServerEndsWithTheTlsMessage) {
    PageServer server(PageServer::Answers{{"/page", WithLength("200 OK", kServedPage)}}, Transport::Tls);
    Outcome outcome = Start({.args = {server.Url("/page", "https")}});
    SCOPED_TRACE(outcome.err);
    ExpectOneMessageLine(outcome);
    EXPECT_NE(outcome.err.find("handshake"), std::string::npos);
    // The request must not leave the program before the server is verified, so the handler has
    // recorded nothing.
    EXPECT_TRUE(server.RequestLines().empty());
}

}  // namespace
