/*
 * Drives ClientTLSStream against a TLS server on the loopback interface, or against bare inner
 * streams where it must fail before reaching a peer. Constructing the stream loads the roots and
 * any client certificate and then performs the handshake, so most failure tests only construct one
 * and compare the start of the exception's message, which names the step that failed. The later
 * tests cover the life of a session: how it ends, how it reacts to a timeout, and reading and
 * writing at the same time. Tests that could hang run their body under FinishesWithin and pass it
 * a way to shut the socket down.
 */
#include "framework/http/ClientTLSStream.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <gtest/gtest.h>

#include "framework/http/NetworkStream.hpp"
#include "tests/http/support/BlockedInPoll.hpp"
#include "tests/http/support/FinishesWithin.hpp"
#include "tests/http/support/LocalServer.hpp"

namespace {

using namespace Velmor::Framework;
using Crypto::CertificateKeyStore;
using Crypto::ClientTLSStream;
using Streams::NetworkStream;
using Velmor::Testing::LocalServer;
using Velmor::Testing::ServerConnection;
using Velmor::Testing::TestCertificates;
using Velmor::Testing::TlsConnection;
using Velmor::Testing::Transport;
using namespace std::chrono_literals;

// Opens a new connection on every call. The address is numeric, so the name checked against the
// certificate is the one given to ClientTLSStream, not this one.
std::shared_ptr<NetworkStream> Connect(const LocalServer& server) {
    return std::make_shared<NetworkStream>("127.0.0.1", server.Port(), /*datagram=*/false, /*broadcast=*/false,
                                           /*flag=*/false);
}

// The authority behind the test server's certificate; verification succeeds only when these roots
// are passed.
std::string TestRoots() { return TestCertificates::Get().caCertificate; }

// Sends back every byte it receives.
void Echo(ServerConnection& connection, int) {
    // A read of 0 bytes means the client has gone, which ends the loop and with it the handler.
    uint8_t buffer[256];
    size_t n;
    while ((n = connection.Read(buffer, sizeof(buffer))) != 0) connection.Write(buffer, n);
}

std::string ReadSome(Streams::Stream& stream, size_t count) {
    std::string data(count, '\0');
    // Cuts the string to what was actually read, so a stream that ends early gives a short string
    // instead of one padded with zero bytes.
    data.resize(stream.ReadBlock(reinterpret_cast<uint8_t*>(data.data()), count));
    return data;
}

void WriteText(Streams::Stream& stream, const std::string& text) {
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The message of the std::runtime_error that `action` throws, or "(no exception)".
template <typename Action>
std::string FailureOf(Action action) {
    // Only std::runtime_error is turned into text. Any other exception passes through and fails
    // the calling test.
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no exception)";
}

TEST(RootBundleTest, ParsesWholeAndIsStable) {
    std::string bundle = ClientTLSStream::GetCertChain();
    EXPECT_EQ(bundle, ClientTLSStream::GetCertChain());
    // rfind with position 0 can match only at the very start, so this is a prefix test; the
    // message checks below use the same form.
    EXPECT_EQ(bundle.rfind("# ", 0), 0u) << "starts with its comment header";

    // Counts the PEM headers in the text without the parser, to have an independent number to
    // compare the parsed chain with.
    size_t expected = 0;
    for (size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++expected;
    EXPECT_GT(expected, 100u);

    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&chain);
    // The length includes the terminating zero, which mbedtls requires for PEM text. A result of 0
    // means every certificate parsed; a positive one would be the number that did not.
    EXPECT_EQ(mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(bundle.c_str()), bundle.size() + 1),
              0);
    size_t parsed = 0;
    // An initialised but empty chain still has its head node, with a raw length of 0, so the
    // length is tested as well as the pointer.
    for (const mbedtls_x509_crt* crt = &chain; crt != nullptr && crt->raw.len != 0; crt = crt->next) ++parsed;
    EXPECT_EQ(parsed, expected);
    mbedtls_x509_crt_free(&chain);
}

TEST(ClientTLSStreamTest, VerifiesAgainstGivenRootsAndCarriesData) {
    LocalServer server(Echo, Transport::Tls);
    auto tls = std::make_shared<ClientTLSStream>(Connect(server), /*verify=*/true, "localhost", TestRoots());
    EXPECT_TRUE(tls->CanRead());
    EXPECT_TRUE(tls->CanWrite());
    EXPECT_FALSE(tls->EndOfStream());
    uint8_t none[1];
    // A transfer of no bytes also returns 0, the value a read gives at the end, so the stream must
    // not mistake one for the other.
    EXPECT_EQ(tls->Read(none, 0), 0u);
    EXPECT_EQ(tls->Write(none, 0), 0u);
    EXPECT_FALSE(tls->EndOfStream()) << "an empty transfer is no end";
    WriteText(*tls, "hello over tls");
    EXPECT_EQ(ReadSome(*tls, 14), "hello over tls");
    tls->Close();
    EXPECT_TRUE(tls->CanRead()) << "Close leaves the session alone";
}

TEST(ClientTLSStreamTest, TestServerFailsAgainstBuiltInRoots) {
    LocalServer server(Echo, Transport::Tls);
    for (bool emptyText : {false, true}) {
        std::string message = FailureOf([&] {
            if (emptyText) ClientTLSStream(Connect(server), /*verify=*/true, "localhost", "");
            else ClientTLSStream(Connect(server), /*verify=*/true, "localhost");
        });
        EXPECT_EQ(message.rfind("mbedtls_ssl_handshake failed: ", 0), 0u) << message;
        // Looks for part of a word only, so the exact wording of the library's message does not
        // matter as long as it speaks of verification.
        EXPECT_NE(message.find("verif"), std::string::npos) << message;
    }
}

TEST(ClientTLSStreamTest, WithoutVerificationAnyServerWillDo) {
    LocalServer server(Echo, Transport::Tls);
    // No roots are given, and the test above shows this server being refused that way once
    // verification is on.
    ClientTLSStream tls(Connect(server), /*verify=*/false, "localhost");
    WriteText(tls, "x");
    EXPECT_EQ(ReadSome(tls, 1), "x");
}

TEST(ClientTLSStreamTest, NameMismatchFailsTheHandshake) {
    LocalServer server(Echo, Transport::Tls);
    // The roots are the right ones and the same server is accepted as "localhost", so the name is
    // the only thing left to fail.
    std::string message =
        FailureOf([&] { ClientTLSStream(Connect(server), /*verify=*/true, "other.test", TestRoots()); });
    EXPECT_EQ(message.rfind("mbedtls_ssl_handshake failed: ", 0), 0u) << message;
}

TEST(ClientTLSStreamTest, RootsThatDoNotAllParseAreRefused) {
    // Correctly framed as PEM, but the body decodes to three bytes that are no certificate.
    std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        std::string roots;
    };
    // In the second row one certificate does parse, for which mbedtls returns a positive count of
    // failures instead of a negative error; that must be refused too.
    const Case cases[] = {{"only a broken certificate", broken}, {"good and broken", TestRoots() + broken}};
    for (const Case& c : cases) {
        // There is no server behind this stream, so the expected prefix also shows that the roots
        // are parsed before the handshake starts.
        auto inner = std::make_shared<Streams::Stream>();
        std::string message = FailureOf([&] { ClientTLSStream(inner, /*verify=*/true, "localhost", c.roots); });
        EXPECT_EQ(message.rfind("mbedtls_x509_crt_parse failed: ", 0), 0u) << c.name << ": " << message;
        // A constructor that throws must let go of the inner stream; a count of 2 would mean a
        // share was left behind.
        EXPECT_EQ(inner.use_count(), 1) << c.name << ": the failed stream keeps no share";
        CertificateKeyStore store{TestCertificates::Get().clientCertificate, TestCertificates::Get().clientKey, {}, ""};
        // The same roots with a client certificate store fail under a different prefix, with
        // "chain" in it, so both forms are pinned.
        message = FailureOf([&] { ClientTLSStream(inner, /*verify=*/true, "localhost", c.roots, store); });
        EXPECT_EQ(message.rfind("mbedtls_x509_crt_parse chain failed: ", 0), 0u) << c.name << ": " << message;
    }
}

TEST(ClientTLSStreamTest, ClientCertificateIsPresented) {
    LocalServer server(Echo, Transport::TlsWithClientCertificate);
    const TestCertificates& certificates = TestCertificates::Get();
    CertificateKeyStore store{certificates.clientCertificate, certificates.clientKey, {}, ""};
    ClientTLSStream tls(Connect(server), /*verify=*/true, "localhost", TestRoots(), store);
    WriteText(tls, "id");
    EXPECT_EQ(ReadSome(tls, 2), "id");
}

TEST(ClientTLSStreamTest, ClientCertificateErrors) {
    const TestCertificates& certificates = TestCertificates::Get();
    auto inner = std::make_shared<Streams::Stream>();
    CertificateKeyStore badCertificate{"not a certificate", certificates.clientKey, {}, ""};
    // The roots are good here, so parsing gets past them and the certificate is the first thing to
    // fail.
    EXPECT_EQ(FailureOf([&] {
                  ClientTLSStream(inner, /*verify=*/true, "localhost", TestRoots(), badCertificate);
              }).rfind("mbedtls_x509_crt_parse client_certificate failed: ", 0),
              0u);
    // Now the certificate is valid and only the key is not, which moves the failure on to the next
    // step.
    CertificateKeyStore badKey{certificates.clientCertificate, "not a key", {}, ""};
    EXPECT_EQ(FailureOf([&] {
                  ClientTLSStream(inner, /*verify=*/true, "localhost", TestRoots(), badKey);
              }).rfind("mbedtls_pk_parse_key failed: ", 0),
              0u);
}

TEST(ClientTLSStreamTest, ServerRequiringCertificateRefusesClientWithout) {
    LocalServer server(Echo, Transport::TlsWithClientCertificate);
    // Where the refusal shows depends on the protocol version: in TLS 1.3 the client can finish
    // its handshake before the server has judged its certificate, so the error may come only with
    // the write or the read. All three steps are therefore inside the action, and no particular
    // step is expected in the message.
    std::string message = FailureOf([&] {
        ClientTLSStream tls(Connect(server), /*verify=*/true, "localhost", TestRoots());
        WriteText(tls, "x");
        ReadSome(tls, 1);
    });
    EXPECT_NE(message.find("failed: "), std::string::npos) << message;
}

TEST(ClientTLSStreamTest, ConnectionEndingInHandshakeFails) {
    LocalServer server([](ServerConnection&, int) {});  // plain: accepts and closes at once
    std::string message =
        FailureOf([&] { ClientTLSStream(Connect(server), /*verify=*/true, "localhost", TestRoots()); });
    EXPECT_EQ(message.rfind("mbedtls_ssl_handshake failed: ", 0), 0u) << message;
}

// An inner stream whose writes are refused, or throw.
class RefusingStream : public Streams::Stream {
public:
    explicit RefusingStream(bool throws) : throws(throws) {}
    uint64_t Write(const uint8_t*, uint64_t) override {
        // std::out_of_range is not a std::runtime_error, so FailureOf would not catch it. The test
        // passes only if the TLS stream turns it into its own handshake failure.
        if (throws) throw std::out_of_range("Failed to write!");
        return 0;
    }

private:
    bool throws;
};

TEST(ClientTLSStreamTest, RefusedOrThrowingRecordWritesFailTheHandshake) {
    for (bool throws : {false, true}) {
        auto inner = std::make_shared<RefusingStream>(throws);
        // A TLS client speaks first, so the very first record already meets the refused write.
        std::string message = FailureOf([&] { ClientTLSStream(inner, /*verify=*/true, "localhost", TestRoots()); });
        EXPECT_EQ(message.rfind("mbedtls_ssl_handshake failed: ", 0), 0u) << "throws=" << throws << ": " << message;
    }
}

TEST(ClientTLSStreamTest, EndsOfTheSession) {
    struct Case {
        const char* name;
        bool notify;
    };
    // The server either just drops the connection or announces the end with a close-notify; the
    // reader must see the same end of stream in both cases.
    for (const Case c : {Case{"plain close", false}, Case{"close-notify", true}}) {
        LocalServer server(
            [&](ServerConnection& connection, int) {
                connection.Write("bye");
                connection.Close(c.notify);
            },
            Transport::Tls);
        ClientTLSStream tls(Connect(server), /*verify=*/true, "localhost", TestRoots());
        EXPECT_EQ(ReadSome(tls, 3), "bye") << c.name;
        uint8_t byte;
        // The end is discovered by this read, so the state checks have to come after it.
        EXPECT_EQ(tls.Read(&byte, 1), 0u) << c.name;
        EXPECT_TRUE(tls.EndOfStream()) << c.name;
        EXPECT_FALSE(tls.CanRead()) << c.name;
    }
}

TEST(ClientTLSStreamTest, DestroyingTheStreamSendsCloseNotify) {
    // Declared outside the inner block because the server's handler writes to it, and read only
    // after the server has been destroyed.
    std::atomic<int> serverRead = 0;
    {
        LocalServer server(
            [&](ServerConnection& connection, int) {
                uint8_t byte;
                connection.Read(&byte, 1);
                // The cast relies on the Tls transport chosen below. The library's own result code
                // is needed here, since a plain count of 0 would not tell a close-notify from a
                // dropped connection.
                serverRead = static_cast<TlsConnection&>(connection).LastReadResult();
            },
            Transport::Tls);
        { ClientTLSStream tls(Connect(server), /*verify=*/true, "localhost", TestRoots()); }
    }
    EXPECT_EQ(serverRead, MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY);
}

// A WebSocket session reads on one thread and writes on others over one TLS stream.
TEST(ClientTLSStreamTest, AReadWaitingForThePeerHoldsNoWriteBack) {
    if (!Velmor::Testing::CanSeeWaitingCalls()) GTEST_SKIP() << "no /proc/self/task/*/syscall to see the reader wait";
    LocalServer server(
        [](ServerConnection& connection, int) {
            // The server answers only after it has received "hello". If the waiting read held the
            // write back, neither side could go on.
            if (connection.ReadExactly(5) == "hello") connection.Write("world");
            connection.ReadExactly(1);  // until the client goes
        },
        Transport::Tls);
    std::shared_ptr<NetworkStream> socket = Connect(server);
    ClientTLSStream tls(socket, /*verify=*/true, "localhost", TestRoots());
    std::string answer;
    bool readerWaited = false;
    // The last argument shuts the socket in both directions, which ends a read or write waiting on
    // it, so that a stuck body can return and join its thread.
    ASSERT_TRUE(Velmor::Testing::FinishesWithin(
        10s,
        [&] {
            // Zero stands for a reader that has not yet stored its id; the loop after the thread's
            // start yields until it has.
            std::atomic<pid_t> readerId = 0;
            std::thread reader([&] {
                readerId = Velmor::Testing::CurrentThreadId();
                answer = ReadSome(tls, 5);
            });
            while (readerId == 0) std::this_thread::yield();
            // Only once the reader waits for the peer; the write must get through all the same.
            readerWaited = Velmor::Testing::WaitUntilBlockedInPoll(readerId);
            WriteText(tls, "hello");
            reader.join();
        },
        [&] { socket->Shutdown(Streams::StreamShutdownMode::Both); }));
    // Without this the test could pass for the wrong reason, with the write done before the read
    // had begun to wait.
    EXPECT_TRUE(readerWaited);
    EXPECT_EQ(answer, "world");
}

TEST(ClientTLSStreamTest, ReceiveTimeoutOfTheSocketEndsTheStream) {
    // The server sends nothing and waits for a byte that never comes, so only the timeout can end
    // the client's read.
    LocalServer server([](ServerConnection& connection, int) { connection.ReadExactly(1); }, Transport::Tls);
    std::shared_ptr<NetworkStream> socket = Connect(server);
    ClientTLSStream tls(socket, /*verify=*/true, "localhost", TestRoots());
    // Set after the stream is built, so the short limit does not apply to the handshake.
    socket->SetRecvTimeout(200ms);
    // Starts at 1 so that the later comparison with 0 proves the read returned.
    uint64_t got = 1;
    ASSERT_TRUE(Velmor::Testing::FinishesWithin(
        10s,
        [&] {
            uint8_t byte;
            got = tls.Read(&byte, 1);
        },
        [&] { socket->Shutdown(Streams::StreamShutdownMode::Both); }));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(tls.EndOfStream());
    // Tells the timeout apart from a connection closed by the server, which would also give 0
    // bytes and an ended stream.
    EXPECT_TRUE(socket->TimedOut());
}

// The refusal of a renegotiation is written from within a read, often while a write waits
// for room behind a server that reads slowly: the bytes written must arrive once each and
// in order all the same.
TEST(ClientTLSStreamTest, RefusedRenegotiationsDuringStalledWritesKeepTheDataWhole) {
    // 8 MiB read in pieces of 64 KiB makes 128 rounds, and so up to 128 renegotiation requests in
    // one transfer.
    constexpr size_t kTotal = 8 << 20;
    constexpr size_t kPiece = 64 << 10;
    std::string sent(kTotal, '\0');
    // The product alone repeats every 256 bytes; mixing in i >> 10 changes the pattern with each
    // KiB. Byte 0 is 0 and byte 1024 is 1, so neighbouring blocks that were swapped, lost or
    // doubled do not compare equal.
    for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>((i * 131) ^ (i >> 10));
    // Carries the received bytes from the handler's thread to the test, and is declared before the
    // server so that it outlives the handler using it.
    std::promise<std::string> arrived;
    LocalServer server(
        [&](ServerConnection& connection, int) {
            std::string data;
            while (data.size() < kTotal) {
#if defined(MBEDTLS_SSL_RENEGOTIATION)
                // The pause lets the client's writes fill the socket, so that the request
                // mostly finds a write waiting for room; nothing depends on it but the odds.
                // Where renegotiation does not exist (TLS 1.3) the request fails, and the
                // transfer is all that is left to check.
                std::this_thread::sleep_for(2ms);
                static_cast<TlsConnection&>(connection).RequestRenegotiation();
#endif
                // The minimum keeps the last request from asking for more than is left, which
                // would wait for bytes that are never sent.
                std::string piece = connection.ReadExactly(std::min(kPiece, kTotal - data.size()));
                // Nothing read means the connection has ended. Leaving the loop still fulfils the
                // promise below, so the test reports a short size instead of waiting for a value.
                if (piece.empty()) break;
                data += piece;
            }
            connection.Write("!");
            arrived.set_value(std::move(data));
            connection.ReadExactly(1);  // until the client goes
        },
        Transport::Tls);
    std::shared_ptr<NetworkStream> socket = Connect(server);
    ClientTLSStream tls(socket, /*verify=*/true, "localhost", TestRoots());
    std::string answer;
    ASSERT_TRUE(Velmor::Testing::FinishesWithin(
        120s,
        [&] {
            // The "!" is sent only after the server's loop, so this read lasts through the whole
            // transfer and is the one that meets the renegotiation requests while the other thread
            // writes.
            std::thread reader([&] { answer = ReadSome(tls, 1); });
            WriteText(tls, sent);
            reader.join();
        },
        [&] { socket->Shutdown(Streams::StreamShutdownMode::Both); }));
    EXPECT_EQ(answer, "!");
    std::string data = arrived.get_future().get();
    // Must hold before the comparison below: std::mismatch is given no end for the second text and
    // relies on equal lengths.
    ASSERT_EQ(data.size(), kTotal);
    // Compared as a bool so that a failure reports the first differing position instead of
    // printing both 8 MiB texts.
    EXPECT_TRUE(data == sent) << "first difference at byte "
                              << std::mismatch(data.begin(), data.end(), sent.begin()).first - data.begin();
}

}  // namespace
