/*
 * Runs the download helpers against small local servers that send prepared raw answers, and checks
 * the string, stream or file that results. AnswerServer plays the remote side, and ErrorOf turns a
 * thrown std::runtime_error into text so that success and failure fit in one table. File tests
 * share a fixture that gives each test its own folder. Where a call should fail before sending,
 * the server's count of accepted connections must still be zero. The Unix socket test runs its own
 * listener and thread instead of AnswerServer.
 */
#include "framework/http/DownloadHelpers.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/MemoryStream.hpp"
#include "framework/filesystem/LocalFilesystem.hpp"
#include "framework/http/NetworkStream.hpp"
#include "tests/http/support/LocalServer.hpp"

namespace {

using namespace Velmor::Framework;
using Velmor::Testing::LocalServer;
using Velmor::Testing::ServerConnection;

// Content-Length is taken from the body, so it always matches. Text in extra must end each header
// with its own line break, since the blank line that closes the head follows at once.
std::string Answer(const std::string& status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Answers connection i with answers[i] (the last one for later connections).
class AnswerServer {
public:
    // Needs at least one answer, because the index is limited to size minus one. The handler holds
    // the this pointer, so the object must stay where it was built.
    explicit AnswerServer(std::vector<std::string> answers)
        : answers(std::move(answers)), server([this](ServerConnection& connection, int index) {
              connection.ReadHead();
              // With one answer, connection 1 gets min(1, 0) = 0, the same answer again. The
              // explicit this-> names the member; the constructor parameter of the same name has
              // been moved from.
              connection.Write(this->answers[std::min<size_t>(index, this->answers.size() - 1)]);
          }) {}

    std::string Url(const std::string& path) const { return server.Url(path); }
    int Accepted() const { return server.Accepted(); }

private:
    // Declared before the server so that it is filled before the handler can run and is destroyed
    // after the server.
    std::vector<std::string> answers;
    LocalServer server;
};

// Calls `fn` and gives the text of the std::runtime_error it throws ("" when none).
template <typename Fn>
std::string ErrorOf(Fn fn) {
    // Other exception types are not caught here and so fail the test.
    try {
        fn();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// A fresh folder under the system's temporary directory, removed afterwards.
class DownloadFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test programs running at the same time out of each
        // other's folders.
        folder =
            std::filesystem::temp_directory_path() / ("velmor-download-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    Filesystem::VFSPath PathOf(const std::string& name) {
        return Filesystem::LocalFS->SystemToVFSPath((folder / name).string());
    }
    // A missing file also reads as "", so a test that expects an empty file has to check
    // separately that it exists.
    std::string Contents(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder;
};

// Success means a final status from 200 to 299. When the call throws, the assignment never happens
// and body stays empty, which is what the error rows expect. The row for 599 shows that the reason
// in the message is not the server's: "Mine" is sent, but nothing follows the code. In the length
// rows the body must stop after 5 bytes, leaving EXTRA out.
TEST(DownloadToStringSimple, StatusDecidesBetweenBodyAndError) {
    struct Case {
        const char* name;
        std::string answer;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"200", Answer("200 OK", "hello"), "hello", ""},
        {"299 is still success", Answer("299 Whatever", "edge"), "edge", ""},
        {"404", Answer("404 Not Found", "missing"), "", "Status code does not indicate success: 404 Not Found"},
        // A 1xx answer is interim; the final one never comes.
        {"199", Answer("199 Odd", ""), "", "Connection closed before a status line"},
        {"300", Answer("300 Multiple Choices", ""), "", "Status code does not indicate success: 300 Multiple Choices"},
        {"unknown code", Answer("599 Mine", ""), "", "Status code does not indicate success: 599 "},
        // Each of these once came back as a success with a short or empty body.
        {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "",
         "Incomplete Read (chunked): connection closed before the last chunk, 5 bytes read"},
        {"malformed header line", "HTTP/1.1 200 OK\r\nX-A b\r\n\r\nhello", "", "Malformed response header line"},
        {"no status line", "SSH-2.0-OpenSSH_9.2p1\r\n", "", "Malformed status line"},
        {"header line past its limit", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", "",
         "Response head too large"},
        {"length with blanks around it", "HTTP/1.1 200 OK\r\nContent-Length:  5 \r\n\r\nhelloEXTRA", "hello", ""},
        {"length without a blank", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhelloEXTRA", "hello", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerServer server({c.answer});
        std::string body;
        EXPECT_EQ(ErrorOf([&] { body = Http::DownloadToStringSimple(server.Url("/resource")); }), c.error);
        EXPECT_EQ(body, c.body);
    }
}

TEST(DownloadToStringSimple, FollowsARedirectBeforeTestingTheStatus) {
    // Built first because the redirecting server needs its address for the Location header.
    AnswerServer server({Answer("200 OK", "final body")});
    AnswerServer redirecting({Answer("301 Moved Permanently", "", "Location: " + server.Url("/final") + "\r\n")});
    EXPECT_EQ(Http::DownloadToStringSimple(redirecting.Url("/start")), "final body");
}

TEST(DownloadToStreamSimple, CopiesTheBodyOrRefusesANullStream) {
    AnswerServer server({Answer("200 OK", std::string(5000, 'z'))});
    auto memory = std::make_shared<Streams::MemoryStream>(/*writable=*/true);
    Http::DownloadToStreamSimple(server.Url("/big"), memory);
    EXPECT_EQ(std::string(memory->GetBuffer().begin(), memory->GetBuffer().end()), std::string(5000, 'z'));

    // A null stream is refused before a connection is made, so this server must never be reached.
    AnswerServer untouched({Answer("200 OK", "x")});
    EXPECT_EQ(ErrorOf([&] { Http::DownloadToStreamSimple(untouched.Url("/"), nullptr); }), "strm is null");
    EXPECT_EQ(untouched.Accepted(), 0);
}

TEST_F(DownloadFiles, WritesTheBodyToTheFile) {
    AnswerServer server({Answer("200 OK", "file body")});
    Http::DownloadToFileSimple(server.Url("/file"), PathOf("out.txt"));
    EXPECT_EQ(Contents("out.txt"), "file body");

    // The second body is shorter than the first on purpose: without truncation "shorter" written
    // over "file body" would leave "shorterdy".
    AnswerServer again({Answer("200 OK", "shorter")});
    Http::DownloadToFileSimple(again.Url("/file"), Filesystem::LocalFS, PathOf("out.txt"));
    EXPECT_EQ(Contents("out.txt"), "shorter");
}

// The destination is created even though the status is a failure, and the error body is not
// written to it. A caller who does not want the empty file has to delete it.
TEST_F(DownloadFiles, FailedDownloadLeavesAnEmptyFile) {
    AnswerServer server({Answer("500 Internal Server Error", "broken")});
    EXPECT_EQ(ErrorOf([&] { Http::DownloadToFileSimple(server.Url("/file"), PathOf("failed.txt")); }),
              "Status code does not indicate success: 500 Internal Server Error");
    ASSERT_TRUE(std::filesystem::exists(folder / "failed.txt"));
    EXPECT_EQ(Contents("failed.txt"), "");
}

TEST_F(DownloadFiles, MissingDestinationsThrowBeforeSending) {
    AnswerServer server({Answer("200 OK", "")});
    EXPECT_EQ(ErrorOf([&] { Http::DownloadToFileSimple(server.Url("/"), nullptr, PathOf("x.txt")); }), "vfs is null");
    // Missing parent folders are not created; the failed open surfaces as the same message a null
    // stream gives.
    EXPECT_EQ(ErrorOf([&] { Http::DownloadToFileSimple(server.Url("/"), PathOf("no/such/folder/x.txt")); }),
              "strm is null");
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(DownloadFiles, UnixSocketVariantsReachALocalSocket) {
    // Unix socket paths are short, 108 bytes on Linux with the closing zero, and this one contains
    // the test's name. A much longer name could make the listener invalid.
    std::string socketPath = (folder / "server.sock").string();
    // Listening starts before the thread does, so the first download can connect even if the
    // thread has not yet reached GetStream.
    Streams::TcpServer listener(socketPath, 4);
    ASSERT_TRUE(listener.IsValid());
    std::atomic<int> served = 0;
    std::thread serverThread([&] {
        // One round for each of the two downloads below. The numbers must change together, or the
        // join would wait for a connection that never comes.
        for (int i = 0; i < 2; ++i) {
            std::string ip;
            uint16_t port = 0;
            std::shared_ptr<Streams::NetworkStream> stream = listener.GetStream(ip, port);
            if (!stream) return;
            Velmor::Testing::PlainConnection connection(stream);
            connection.ReadHead();
            connection.Write(Answer("200 OK", "over the socket"));
            connection.Close(/*notify=*/false);
            ++served;
        }
    });
    // The socket path decides where the connection goes; no server listens for the localhost
    // address in the URL.
    EXPECT_EQ(Http::DownloadUnixSocketToStringSimple(socketPath, "http://localhost/x"), "over the socket");
    Http::DownloadUnixSocketToFileSimple(socketPath, "http://localhost/x", PathOf("socket.txt"));
    // The thread uses the listener and the counter by reference, so it must end before they are
    // read or go out of scope.
    serverThread.join();
    EXPECT_EQ(served, 2);
    EXPECT_EQ(Contents("socket.txt"), "over the socket");
}

}  // namespace
