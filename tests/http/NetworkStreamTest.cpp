/*
 * Runs NetworkStream, TcpServer and the address helpers against real sockets: loopback TCP, UDP
 * and local-domain paths. Many tests start from a LoopbackPair, a client and its accepted side in
 * one process, and act on one end to see what the other reports. The state they follow is small: a
 * stream is usable or not, may have reached its end, and may have ended by time-out. A transfer
 * that returns 0 is explained by those flags. Calls expected to run into a time-out go through
 * FinishesWithin, so a missing time-out cannot hang the run.
 */
#include "framework/http/NetworkStream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/http/support/FinishesWithin.hpp"
#include "tests/http/support/SilentListener.hpp"

namespace {

using namespace Velmor::Framework::Streams;
using namespace std::chrono_literals;
using Velmor::Testing::FinishesWithin;
using Velmor::Testing::SilentListener;

// Far longer than any time-out set below; only a time-out that never fires reaches it.
constexpr auto kHangLimit = 10s;

// F_GETFD fails on a number that is not open. The answer is about the number and not about a
// particular socket, so no descriptor may be opened between the close and this check.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A connected pair over a loopback listener: the client and the accepted side.
struct LoopbackPair {
    // Port 0 lets the system pick a free port. The cast selects the port constructor, since a bare
    // 0 could also stand for a descriptor or a null path.
    LoopbackPair() : listener(static_cast<uint16_t>(0), 4) {
        // Connecting before accepting works in one thread because the kernel completes the
        // handshake and queues the connection until GetStream takes it.
        client = std::make_shared<NetworkStream>("127.0.0.1", listener.GetPort(), /*datagram=*/false,
                                                 /*broadcast=*/false, /*flag=*/false);
        server = listener.GetStream(peerIp, peerPort);
    }
    TcpServer listener;
    std::shared_ptr<NetworkStream> client;
    std::shared_ptr<NetworkStream> server;
    std::string peerIp;
    uint16_t peerPort = 0;
};

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X in place, so the pattern must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/velmor-net-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

TEST(TcpServerTest, LoopbackListenerAcceptsAndReportsPeer) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.listener.IsValid());
    EXPECT_NE(pair.listener.GetPort(), 0);
    ASSERT_TRUE(pair.client->CanWrite());
    ASSERT_NE(pair.server, nullptr);
    EXPECT_EQ(pair.peerIp, "127.0.0.1");
    EXPECT_EQ(pair.peerPort, pair.client->GetPort());
    EXPECT_EQ(pair.server->GetPort(), pair.listener.GetPort());

    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(pair.client->Write(ping, 4), 4u);
    uint8_t received[4] = {};
    EXPECT_EQ(pair.server->ReadBlock(received, 4), 4u);
    EXPECT_EQ(std::string(received, received + 4), "ping");
}

TEST(NetworkStreamTest, UnresolvableHostIsInvalidAndSilent) {
    // A label longer than 63 bytes is refused by the resolver before any query is sent.
    std::string host = std::string(64, 'a') + ".test";
    // Resolving happens in the constructor, so capturing has to start before it. A failed lookup
    // prints nothing, unlike a failed bind or local connect.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    NetworkStream stream(host, 80, /*datagram=*/false, /*broadcast=*/false, /*flag=*/false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(stream.CanRead());
    uint8_t byte = 'x';
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.Write(&byte, 1), 0u);
    // A stream that never opened has no end to report, even after transfers of 0; a stream that
    // was closed does report one.
    EXPECT_FALSE(stream.EndOfStream());
}

TEST(NetworkStreamTest, PeerCloseIsAvailableThenEnd) {
    LoopbackPair pair;
    EXPECT_FALSE(pair.client->DataAvailable(0));
    uint8_t none[1];
    EXPECT_EQ(pair.client->Read(none, 0), 0u);
    EXPECT_EQ(pair.client->Write(none, 0), 0u);
    EXPECT_FALSE(pair.client->EndOfStream()) << "an empty transfer is no end";
    pair.server->Close();
    // Available means that a read would not wait, so the peer's close counts as well. The end is
    // recorded only by the read that then returns 0.
    EXPECT_TRUE(pair.client->DataAvailable(-1));
    EXPECT_FALSE(pair.client->EndOfStream());
    uint8_t byte;
    EXPECT_EQ(pair.client->Read(&byte, 1), 0u);
    EXPECT_TRUE(pair.client->EndOfStream());
}

// Transfers that must not wait: nothing to read yet is nullopt and the stream goes on; an
// empty transfer is 0 and no end; what has arrived is read at once; the peer's end is 0.
TEST(NetworkStreamTest, TransfersWithoutWaiting) {
    LoopbackPair pair;
    uint8_t byte = 0;
    EXPECT_EQ(pair.client->ReadNow(&byte, 1), std::nullopt);
    EXPECT_EQ(pair.client->ReadNow(&byte, 0), std::optional<uint64_t>(0));
    EXPECT_EQ(pair.client->WriteNow(&byte, 0), std::optional<uint64_t>(0));
    EXPECT_FALSE(pair.client->EndOfStream()) << "nothing yet, and an empty transfer, are no end";

    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(pair.client->WriteNow(ping, sizeof ping), std::optional<uint64_t>(sizeof ping));
    ASSERT_TRUE(pair.server->AwaitData());
    uint8_t received[8] = {};
    EXPECT_EQ(pair.server->ReadNow(received, sizeof received), std::optional<uint64_t>(sizeof ping));
    EXPECT_EQ(std::string(received, received + sizeof ping), "ping");

    pair.server->Close();
    ASSERT_TRUE(pair.client->AwaitData());
    EXPECT_EQ(pair.client->ReadNow(&byte, 1), std::optional<uint64_t>(0));
    EXPECT_TRUE(pair.client->EndOfStream());
}

TEST(NetworkStreamTest, WriteToVanishedPeerFailsWithoutSignal) {
    LoopbackPair pair;
    pair.server->Close();
    // The first writes may still be buffered; the peer's reset then fails a later one.
    // Without MSG_NOSIGNAL that failure would be a SIGPIPE ending the test program.
    std::string block(64 * 1024, 'x');
    // Starts at 1 because 0 is the failure waited for. The loop stops after 1000 blocks of 64 KiB,
    // 62.5 MiB in all, so a write that keeps succeeding fails the test instead of looping on.
    uint64_t written = 1;
    for (int i = 0; i < 1000 && written != 0; ++i)
        written = pair.client->Write(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(pair.client->EndOfStream());
}

// A peer that accepts and then says nothing, or reads nothing.
TEST(NetworkStreamTest, ReceiveAndSendTimeoutsEndTheStreamAsTimedOut) {
    LoopbackPair pair;
    pair.client->SetRecvTimeout(200ms);
    uint8_t byte = 0;
    uint64_t got = 1;
    // got starts at 1 so that the expected 0 must come from Read. The last callable closes the
    // peer, which would release a read still waiting after its time-out.
    ASSERT_TRUE(FinishesWithin(
        kHangLimit, [&] { got = pair.client->Read(&byte, 1); }, [&] { pair.server->Close(); }));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(pair.client->EndOfStream());
    EXPECT_TRUE(pair.client->TimedOut());

    LoopbackPair writer;
    writer.client->SetSendTimeout(200ms);
    std::string block(64 * 1024, 'x');
    uint64_t written = 1;
    ASSERT_TRUE(FinishesWithin(
        kHangLimit,
        [&] {
            // The peer never reads, so writes succeed until the buffers on both sides are full;
            // only then does a write wait and run into the 200 ms.
            while (written != 0)
                written = writer.client->Write(reinterpret_cast<const uint8_t*>(block.data()), block.size());
        },
        [&] { writer.server->Close(); }));
    EXPECT_TRUE(writer.client->EndOfStream());
    EXPECT_TRUE(writer.client->TimedOut());
}

// Counterpart to the time-out test: both ways of ending give a read of 0 and EndOfStream, and only
// TimedOut tells them apart.
TEST(NetworkStreamTest, PeerCloseIsNoTimeout) {
    LoopbackPair pair;
    pair.client->SetRecvTimeout(5s);
    pair.server->Close();
    uint8_t byte = 0;
    EXPECT_EQ(pair.client->Read(&byte, 1), 0u);
    EXPECT_TRUE(pair.client->EndOfStream());
    EXPECT_FALSE(pair.client->TimedOut());
}

TEST(NetworkStreamTest, AwaitDataWaitsForDataWithinTheReceiveTimeout) {
    LoopbackPair pair;
    pair.client->SetRecvTimeout(2s);
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        pair.server->WriteByte('a');
    });
    // The byte comes after about 100 ms, well inside the 2 s. The wait must start before the join,
    // or the byte would already be there.
    EXPECT_TRUE(pair.client->AwaitData());
    late.join();
    EXPECT_EQ(pair.client->ReadByte(), 'a');
    EXPECT_FALSE(pair.client->TimedOut());

    // The server is still open but silent. A wait that runs out does more than return false: it
    // ends the stream, as a timed-out read does.
    pair.client->SetRecvTimeout(200ms);
    bool ready = true;
    ASSERT_TRUE(FinishesWithin(
        kHangLimit, [&] { ready = pair.client->AwaitData(); }, [&] { pair.server->Close(); }));
    EXPECT_FALSE(ready);
    EXPECT_TRUE(pair.client->EndOfStream());
    EXPECT_TRUE(pair.client->TimedOut());
}

// Without a connect time-out, filling the queue would wait at its first dropped SYN.
TEST(NetworkStreamTest, ConnectTimeoutGivesUpOnASilentListener) {
    std::optional<SilentListener> silent;
    ASSERT_TRUE(FinishesWithin(
        kHangLimit, [&] { silent.emplace(200ms); }, [] {}));
    ASSERT_TRUE(silent->Full()) << "the accept queue never filled";
    const auto& queued = silent->Queued();
    EXPECT_FALSE(queued.back()->CanWrite());
    EXPECT_TRUE(queued.front()->CanWrite()) << "the first connection fits the queue";
    EXPECT_FALSE(queued.front()->TimedOut());
}

// The connect runs in non-blocking mode; the connected socket must block again, or a read
// would fail at once for want of data.
TEST(NetworkStreamTest, BoundedConnectLeavesABlockingSocket) {
    TcpServer listener(static_cast<uint16_t>(0), 4);
    NetworkStream client("127.0.0.1", listener.GetPort(), /*datagram=*/false, /*broadcast=*/false, /*flag=*/false, 2s);
    ASSERT_TRUE(client.CanRead());
    std::string ip;
    uint16_t port = 0;
    auto server = listener.GetStream(ip, port);
    ASSERT_NE(server, nullptr);
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        server->WriteByte('z');
    });
    // Must be called before the join: once the byte has arrived, a socket left in non-blocking
    // mode would pass as well.
    EXPECT_EQ(client.ReadByte(), 'z');
    late.join();
    EXPECT_FALSE(client.TimedOut());
}

TEST(NetworkStreamTest, CloseForgetsTheDescriptor) {
    LoopbackPair pair;
    pair.client->Close();
    EXPECT_FALSE(pair.client->CanRead());
    // A new socket may now reuse the old descriptor number; the closed stream must not touch it.
    NetworkStream other("127.0.0.1", pair.listener.GetPort(), /*datagram=*/false, /*broadcast=*/false, /*flag=*/false);
    uint8_t byte = 'x';
    EXPECT_EQ(pair.client->Write(&byte, 1), 0u);
    EXPECT_EQ(pair.client->Read(&byte, 1), 0u);
    // Returns at once instead of waiting forever on no descriptor at all.
    EXPECT_FALSE(pair.client->DataAvailable(-1));
    EXPECT_TRUE(pair.client->EndOfStream());
    EXPECT_EQ(pair.client->GetPort(), 0);
    // The system hands out the lowest free number, so other most likely holds the client's old
    // one, and its connection must survive the calls made on the closed stream. It can write
    // without being accepted, since the listener's queue holds it.
    EXPECT_TRUE(other.CanWrite());
    EXPECT_EQ(other.Write(&byte, 1), 1u);
}

TEST(NetworkStreamTest, UnownedHandleStaysOpenAfterClose) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    {
        // The inner scope makes the destructor run before the check as well; neither it nor Close
        // may close a handle the stream does not own. CanRead is true although nothing is
        // connected: it speaks of a usable descriptor, not of a peer.
        NetworkStream stream(fd, /*owns=*/false);
        EXPECT_TRUE(stream.CanRead());
        stream.Close();
        EXPECT_FALSE(stream.CanRead());
    }
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);

    EXPECT_FALSE(NetworkStream(-1, /*owns=*/true).CanRead());
}

// Differs from NetworkStream: here owns=false does not keep Close from closing the handle. The
// test therefore does not close fd again, as the number could belong to something else by then.
TEST(TcpServerTest, CloseClosesEvenAnUnownedHandle) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    TcpServer server(fd, /*owns=*/false);
    EXPECT_TRUE(server.IsValid());
    server.Close();
    EXPECT_FALSE(server.IsValid());
    EXPECT_FALSE(IsOpen(fd));
    std::string ip;
    uint16_t port = 0;
    EXPECT_EQ(server.GetStream(ip, port), nullptr);
}

TEST(TcpServerTest, BindFailurePrintsTheErrorLine) {
    TcpServer first(static_cast<uint16_t>(0), 4);
    testing::internal::CaptureStdout();
    // first still listens, so its port is taken. The error line goes to standard output here,
    // while NetworkStream writes its own to standard error.
    TcpServer second("127.0.0.1", first.GetPort(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FAILED TO BIND: Address already in use\n");
    EXPECT_FALSE(second.IsValid());

    testing::internal::CaptureStdout();
    // Only numeric addresses are taken; a host name is not resolved and leaves an invalid server
    // without a message.
    TcpServer notAnAddress("localhost", 0, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(notAnAddress.IsValid());
}

TEST(NetworkStreamTest, DatagramsCarrySenderAddress) {
    NetworkStream receiver(SocketType::Udp);
    receiver.Bind("127.0.0.1", 0);
    ASSERT_TRUE(receiver.CanRead());
    NetworkStream sender(SocketType::Udp);
    sender.Bind("127.0.0.1", 0);
    const uint8_t payload[] = {1, 2, 3};
    EXPECT_EQ(sender.WriteTo(payload, 3, "127.0.0.1", receiver.GetPort()), 3u);

    uint8_t buffer[16] = {};
    std::string ip;
    uint16_t port = 0;
    EXPECT_EQ(receiver.ReadFrom(buffer, sizeof(buffer), ip, port), 3u);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, sender.GetPort());
    EXPECT_EQ(buffer[2], 3);
}

TEST(NetworkStreamTest, WriteToTextThatIsNoAddressInvalidates) {
    NetworkStream stream(SocketType::Udp);
    const uint8_t payload[] = {1};
    // The bad address does not just fail this call: it makes the stream invalid, so later
    // transfers return 0 and leave their output arguments as they were.
    EXPECT_EQ(stream.WriteTo(payload, 1, "localhost", 9), 0u);
    EXPECT_FALSE(stream.CanWrite());
    uint8_t buffer[4];
    std::string ip = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(stream.ReadFrom(buffer, 4, ip, port), 0u);
    EXPECT_EQ(ip, "unchanged");
    EXPECT_EQ(port, 7);
}

TEST(NetworkStreamTest, MulticastMembershipIgnoresNonAddress) {
    NetworkStream stream(SocketType::Udp);
    // Unlike in WriteTo, a bad address is ignored here and the stream stays usable.
    stream.SetMulticastMembership("not-a-group", "127.0.0.1");
    EXPECT_TRUE(stream.CanRead());
    stream.SetBroadcast(true);
    stream.SetMulticastTTL(4);
    EXPECT_TRUE(stream.CanRead());
}

TEST(NetworkStreamTest, LocalDomainStreamConnectsAndCutsLongPaths) {
    TempDir dir;
    std::string path = dir.path + "/" + std::string(120, 's');
    // sun_path has 108 bytes on Linux, one of them for the closing zero, so 107 characters remain.
    // The directory and slash take 23, which leaves 84 of the 120 letters. Listener and client cut
    // alike and so still meet.
    std::string cut = path.substr(0, 107);
    TcpServer listener(path, 4);
    ASSERT_TRUE(listener.IsValid());
    struct stat info {};
    ASSERT_EQ(::lstat(cut.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(listener.GetPort(), 0);

    NetworkStream client(path, /*listen=*/false);
    ASSERT_TRUE(client.CanWrite());
    std::string ip = "x";
    uint16_t port = 1;
    auto server = listener.GetStream(ip, port);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(ip, "");
    EXPECT_EQ(port, 0);
}

TEST(NetworkStreamTest, LocalBindReplacesOnlyStaleSockets) {
    TempDir dir;
    std::string socketPath = dir.path + "/stale.sock";
    {
        NetworkStream first(socketPath, /*listen=*/true);
        ASSERT_TRUE(first.CanRead());
    }
    // Closing a bound local socket does not by itself remove its file, and a bind to an existing
    // path fails, so a left-over socket has to be cleared away first. A regular file must not be
    // removed like that, which the second half checks.
    NetworkStream again(socketPath, /*listen=*/true);
    EXPECT_TRUE(again.CanRead());

    std::string filePath = dir.path + "/precious.txt";
    std::ofstream(filePath) << "keep me";
    testing::internal::CaptureStderr();
    NetworkStream refused(filePath, /*listen=*/true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FAILED TO BIND: Address already in use\n");
    EXPECT_FALSE(refused.CanRead());
    std::ifstream kept(filePath);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
}

TEST(NetworkStreamTest, LocalConnectFailurePrintsTheErrorLine) {
    TempDir dir;
    testing::internal::CaptureStderr();
    NetworkStream stream(dir.path + "/nobody-listens", /*listen=*/false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FAILED TO CONNECT: No such file or directory\n");
    EXPECT_FALSE(stream.CanRead());
}

TEST(AddressTest, ParseAndPrint) {
    struct Case {
        const char* name;
        const char* text;
        bool parses;
    };
    const Case cases[] = {
        {"plain", "10.0.0.1", true},      {"loopback", "127.0.0.1", true}, {"part above 255", "10.0.0.256", false},
        {"three parts", "10.0.1", false}, {"name", "localhost", false},    {"empty", "", false},
        {"ipv6", "::1", false},
    };
    for (const Case& c : cases) {
        sockaddr_storage storage;
        // Filled with junk so that the check after a failed parse can prove that IPParse zeroed
        // the whole storage, not just the IPv4 fields.
        std::memset(&storage, 0xAB, sizeof(storage));
        EXPECT_EQ(IPParse(c.text, &storage), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(StringifyIP(reinterpret_cast<sockaddr*>(&storage)), c.text) << c.name;
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&storage);
            EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(storage), [](uint8_t b) { return b == 0; })) << c.name;
        }
    }
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(StringifyIP(reinterpret_cast<sockaddr*>(&local)), "");
}

TEST(AddressTest, SetPortOnlyTouchesIPv4) {
    sockaddr_storage storage;
    ASSERT_TRUE(IPParse("1.2.3.4", &storage));
    SetPortA(reinterpret_cast<sockaddr*>(&storage), 8080);
    // The port is stored in network byte order: 8080 is 0x1F90, and a little-endian machine
    // reading it without ntohs would see 0x901F, or 36895.
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port), 8080);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    sockaddr_un before = local;
    // In sockaddr_un the path begins where sockaddr_in has its port, so a port written here would
    // overwrite the first two bytes of the path.
    SetPortA(reinterpret_cast<sockaddr*>(&local), 8080);
    EXPECT_EQ(std::memcmp(&local, &before, sizeof(local)), 0);
}

TEST(NetworkStreamTest, GetIPsListsLoopback) {
    auto ipv4 = NetworkStream::GetIPs(/*allFamilies=*/false);
    auto isLoopback = [](const auto& entry) { return entry.second == "127.0.0.1"; };
    EXPECT_TRUE(std::any_of(ipv4.begin(), ipv4.end(), isLoopback));
    EXPECT_TRUE(std::none_of(ipv4.begin(), ipv4.end(), [](const auto& e) { return e.second.empty(); }));

    auto all = NetworkStream::GetIPs(/*allFamilies=*/true);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), isLoopback));
    // With all families asked for, an IPv6 address is listed with empty text. Where the system has
    // none, this file is missing or empty and the check is skipped.
    std::ifstream inet6("/proc/net/if_inet6");
    std::string line;
    if (std::getline(inet6, line)) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& e) { return e.second.empty(); }));
    }
}

}  // namespace
