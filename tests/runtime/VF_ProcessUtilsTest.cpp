/*
 * Checks three process helpers: writing a byte count with a unit, finding the path of the running
 * program, and connecting to a port on the same machine. To test an unusual path, the program
 * copies itself, runs the copy through the shell and hands it the expected path in an environment
 * variable. The connection cases use real listeners on ports picked by the system.
 */
#include "framework/runtime/VF_ProcessUtils.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "framework/http/NetworkStream.hpp"
#include "tests/core/support/TempDir.hpp"

namespace Velmor::Framework {
namespace {

TEST(FileSizeTest, LargestFittingUnitWithTheRemainderDropped) {
    struct Case {
        const char* name;
        uint64_t bytes;
        bool binary;
        const char* expected;
    };
    // The flag chooses steps of 1024 or 1000, and the remainder is dropped, never rounded: 1999999
    // bytes are 1 MB. PiB and PB are the largest units, so the biggest count just grows in front
    // of them: 2^64 - 1 divided by 2^50 is a little under 16384 and reads 16383 PiB.
    const Case cases[] = {
        {"zero", 0, true, "0 Bytes"},
        {"one binary", 1, true, "1 Byte"},
        {"one decimal", 1, false, "1 Byte"},
        {"two", 2, true, "2 Bytes"},
        {"below kiB", 1023, true, "1023 Bytes"},
        {"one kiB", 1024, true, "1 kiB"},
        {"below MiB", 1048575, true, "1023 kiB"},
        {"one MiB", 1048576, true, "1 MiB"},
        {"one GiB", 1ULL << 30, true, "1 GiB"},
        {"below TiB", (1ULL << 40) - 1, true, "1023 GiB"},
        {"one TiB", 1ULL << 40, true, "1 TiB"},
        {"one PiB", 1ULL << 50, true, "1 PiB"},
        {"largest binary", UINT64_MAX, true, "16383 PiB"},
        {"below kB", 999, false, "999 Bytes"},
        {"one kB", 1000, false, "1 kB"},
        {"kB not rounded up", 999999, false, "999 kB"},
        {"MB not rounded", 1999999, false, "1 MB"},
        {"one GB", 1'000'000'000, false, "1 GB"},
        {"one TB", 1'000'000'000'000, false, "1 TB"},
        {"one PB", 1'000'000'000'000'000, false, "1 PB"},
        {"largest decimal", UINT64_MAX, false, "18446 PB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VF_FileSize(c.bytes, c.binary), c.expected) << c.name;
    }
}

// Both sides of the check share this constant. If the names differed, the copy would skip its test
// and still exit with 0, and the parent would pass without comparing anything.
constexpr const char* kExpectedNameVariable = "VELMOR_EXPECTED_EXECUTABLE";

TEST(ExecutableNameTest, NamesThisTestProgram) {
    std::filesystem::path name = VF_GetExecutableName();
    EXPECT_TRUE(name.is_absolute()) << name;
    // Renaming the test program means changing this name too. The copy made below has another
    // name, but its filter leaves this case out.
    EXPECT_EQ(name.filename(), "velmor_tests_runtime");
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
}

// Run by the test below inside a copy of this program; without the variable there is
// nothing to compare with.
TEST(ExecutableNameTest, MatchesTheExpectedPathOfThisCopy) {
    const char* expected = std::getenv(kExpectedNameVariable);
    if (expected == nullptr) GTEST_SKIP() << "only meaningful in a copy run by NonAsciiPathComesBackWhole";
    EXPECT_EQ(VF_GetExecutableName(), expected);
}

TEST(ExecutableNameTest, NonAsciiPathComesBackWhole) {
    Tests::TempDir dir;
    std::filesystem::path folder = dir.path / "Ünïcødé 目录";
    std::filesystem::create_directory(folder);
    std::filesystem::path copy = folder / "prøgram";
    std::filesystem::copy_file(VF_GetExecutableName(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

    // The quotes keep the space in the folder name from splitting the path. The filter matters as
    // well: without it the copy would run this case too and go on making copies of itself.
    std::string command = std::string(kExpectedNameVariable) + "='" + copy.string() + "' '" + copy.string() +
                          "' --gtest_filter=ExecutableNameTest.MatchesTheExpectedPathOfThisCopy >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ConnectToSelfTest, WakesAListenerWithAConnectionClosedAtOnce) {
    Streams::TcpServer server(0, 10);
    ASSERT_TRUE(server.IsValid());
    // The connection is made before anyone accepts it. The system holds it for the listener, so
    // the case needs no second thread.
    VF_ConnectToSelf(server.GetPort());

    std::string ip;
    uint16_t port = 0;
    std::shared_ptr<Streams::NetworkStream> accepted = server.GetStream(ip, port);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(ip, "127.0.0.1");
    uint8_t byte = 0;
    EXPECT_EQ(accepted->Read(&byte, 1), 0u) << "nothing is sent and the far side is closed";
}

TEST(ConnectToSelfTest, NoListenerIsNotReported) {
    uint16_t freePort;
    {
        // Leaving this scope closes the listener, which leaves a port number that was free a
        // moment ago and has nobody listening.
        Streams::TcpServer probe(0, 1);
        freePort = probe.GetPort();
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    VF_ConnectToSelf(freePort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace Velmor::Framework
