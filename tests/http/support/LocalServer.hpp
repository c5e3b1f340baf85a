/*
 * Runs an accept loop on a background thread and wraps each accepted socket in a connection
 * object, so a test's function reads and writes the same way with or without TLS. Connections are
 * served one at a time: a function that blocks holds up the next client and the server's
 * destructor. For TLS, the connection's constructor does the whole handshake, using certificates
 * made on first use and then shared by the process. To stop, the destructor raises a flag and
 * connects to its own port, which wakes the waiting accept. Failing TLS set-up calls throw, while
 * a failed handshake, read or write is reported as a value.
 */
#pragma once

// Servers on 127.0.0.1 for the network tests and benchmarks: each runs on its own thread,
// listens on a port the system picks, and hands every accepted connection, plain or TLS,
// to a function of the test. Also makes a throw-away certificate authority with a
// "localhost" server certificate and a client certificate, so nothing leaves the machine.

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#include <psa/crypto.h>
#endif

#include "framework/http/NetworkStream.hpp"

namespace Velmor::Testing {

using Framework::Streams::NetworkStream;
using Framework::Streams::TcpServer;

// mbed TLS answers 0 for success here, so another code becomes an exception that names the step:
// CheckTls(-1, "seed") throws "test TLS setup: seed -1".
inline void CheckTls(int code, const char* step) {
    if (code != 0) throw std::runtime_error(std::string("test TLS setup: ") + step + " " + std::to_string(code));
}

// A seeded random generator for the test's own TLS work.
class TestRandom {
public:
    TestRandom() {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        // Version 3 can do its cryptography through PSA, which needs this call first. Repeating it
        // for a further generator is allowed.
        psa_crypto_init();
#endif
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        // The generator keeps the address of `entropy` and draws from it again when it reseeds, so
        // both must stay in place together. That is why copying is deleted.
        CheckTls(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), "seed");
    }
    ~TestRandom() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    TestRandom(const TestRandom&) = delete;
    TestRandom& operator=(const TestRandom&) = delete;

    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
};

// An EC P-256 key.
class TestKey {
public:
    explicit TestKey(TestRandom& random) {
        mbedtls_pk_init(&pk);
        // Makes the empty EC key inside `pk` that mbedtls_pk_ec hands out below; without it there
        // would be nothing to generate into.
        CheckTls(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "pk_setup");
        CheckTls(
            mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), mbedtls_ctr_drbg_random, &random.drbg),
            "ecp_gen_key");
    }
    ~TestKey() { mbedtls_pk_free(&pk); }
    // A copy would share the key's memory, and the two destructors would free it twice.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    std::string Pem() {
        unsigned char buffer[4096] = {};
        CheckTls(mbedtls_pk_write_key_pem(&pk, buffer, sizeof(buffer)), "pk_write_key_pem");
        // The PEM text ends in a zero byte, so the string stops there and not at the buffer's end.
        return reinterpret_cast<char*>(buffer);
    }

    mbedtls_pk_context pk;
};

// Puts the subject's public key into a certificate signed with the issuer's private key, and
// returns it as PEM. `issuerName` must equal the subject name in the issuer's own certificate, or
// a client can't link the two. Passing the same key and name for both gives a self-signed
// certificate.
inline std::string IssueCertificate(TestRandom& random, TestKey& subject, const char* subjectName, TestKey& issuer,
                                    const char* issuerName, bool isCa, int serial) {
    mbedtls_x509write_cert writer;
    mbedtls_x509write_crt_init(&writer);
    // The basic constraints and key usage set below are extensions, which exist from X.509 version
    // 3 on.
    mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&writer, &subject.pk);
    mbedtls_x509write_crt_set_issuer_key(&writer, &issuer.pk);
    CheckTls(mbedtls_x509write_crt_set_subject_name(&writer, subjectName), "subject");
    CheckTls(mbedtls_x509write_crt_set_issuer_name(&writer, issuerName), "issuer");
#if MBEDTLS_VERSION_NUMBER >= 0x03040000
    // The serial travels as a single byte, so it has to fit in one; Make uses 1 to 3.
    unsigned char serialBytes[1] = {static_cast<unsigned char>(serial)};
    CheckTls(mbedtls_x509write_crt_set_serial_raw(&writer, serialBytes, 1), "serial");
#else
    mbedtls_mpi serialNumber;
    mbedtls_mpi_init(&serialNumber);
    mbedtls_mpi_lset(&serialNumber, serial);
    CheckTls(mbedtls_x509write_crt_set_serial(&writer, &serialNumber), "serial");
    mbedtls_mpi_free(&serialNumber);
#endif
    // Start and end in UTC, as year, month, day, hour, minute and second. A peer that checks them
    // accepts the certificate while its clock lies between the two.
    CheckTls(mbedtls_x509write_crt_set_validity(&writer, "20200101000000", "20991231235959"), "validity");
    // 0 marks a certificate that may not sign others; -1 sets no limit on the length of the chain
    // below an authority.
    CheckTls(mbedtls_x509write_crt_set_basic_constraints(&writer, isCa ? 1 : 0, -1), "constraints");
    if (isCa) {
        CheckTls(mbedtls_x509write_crt_set_key_usage(&writer, MBEDTLS_X509_KU_KEY_CERT_SIGN), "key usage");
    }
    unsigned char buffer[4096] = {};
    // The signature is made here from the key pointers stored above, so both keys must still exist
    // and every setting must come before. ECDSA signing draws on the random generator.
    CheckTls(mbedtls_x509write_crt_pem(&writer, buffer, sizeof(buffer), mbedtls_ctr_drbg_random, &random.drbg),
             "crt_pem");
    mbedtls_x509write_crt_free(&writer);
    return reinterpret_cast<char*>(buffer);
}

// A test certificate authority, a server certificate for "localhost" and a client
// certificate, all signed by that authority; PEM texts.
struct TestCertificates {
    std::string caCertificate;
    std::string serverCertificate;
    std::string serverKey;
    std::string clientCertificate;
    std::string clientKey;

    // The first call generates the keys and certificates; later calls, from other threads too, get
    // the same object. If Make throws, the next call tries again.
    static const TestCertificates& Get() {
        static const TestCertificates certificates = Make();
        return certificates;
    }

private:
    // The authority's private key ends with this function, so nothing more can be signed by it
    // afterwards. Serials differ because issuer and serial together identify a certificate.
    static TestCertificates Make() {
        TestRandom random;
        TestKey caKey(random), serverKey(random), clientKey(random);
        const char* caName = "CN=Velmor Test CA,O=Velmor Tests";
        TestCertificates result;
        result.caCertificate = IssueCertificate(random, caKey, caName, caKey, caName, /*isCa=*/true, 1);
        result.serverCertificate =
            IssueCertificate(random, serverKey, "CN=localhost", caKey, caName, /*isCa=*/false, 2);
        result.serverKey = serverKey.Pem();
        result.clientCertificate =
            IssueCertificate(random, clientKey, "CN=Velmor Test Client", caKey, caName, /*isCa=*/false, 3);
        result.clientKey = clientKey.Pem();
        return result;
    }
};

// One accepted connection as the test's server function sees it.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;
    // Some bytes, at most `length`; 0 once the client has gone.
    virtual size_t Read(uint8_t* buffer, size_t length) = 0;
    // All the bytes, or false when the client has gone.
    virtual bool Write(const uint8_t* buffer, size_t length) = 0;
    // Ends the connection: TLS sends its close-notify alert first when `notify` is true.
    virtual void Close(bool notify) = 0;

    // The derived classes' own Write would hide this overload, so they bring it back with a
    // using-declaration.
    bool Write(std::string_view text) { return Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

    // Bytes up to and including the blank line that ends a message head.
    std::string ReadHead() {
        // Taking one byte at a time leaves a body that follows the head unread for ReadExactly.
        // When the client goes early, the result lacks the blank line.
        std::string head;
        uint8_t byte;
        while (head.find("\r\n\r\n") == std::string::npos && Read(&byte, 1) == 1) head.push_back(char(byte));
        return head;
    }
    // Exactly `count` bytes, fewer only when the client goes away.
    std::string ReadExactly(size_t count) {
        // Sized in full first and cut to what arrived: for a count of 10, reads of 4, 3 and 0
        // bytes give a string of 7. A count of 0 reads nothing.
        std::string data(count, '\0');
        size_t done = 0;
        while (done < count) {
            size_t n = Read(reinterpret_cast<uint8_t*>(data.data()) + done, count - done);
            if (n == 0) break;
            done += n;
        }
        data.resize(done);
        return data;
    }
    // Bytes up to and including `end`.
    std::string ReadThrough(std::string_view end) {
        // The end is tested before each read, so an empty `end` returns at once and bytes after
        // the mark stay unread.
        std::string data;
        uint8_t byte;
        while (!data.ends_with(end) && Read(&byte, 1) == 1) data.push_back(char(byte));
        return data;
    }
};

class PlainConnection : public ServerConnection {
public:
    explicit PlainConnection(std::shared_ptr<NetworkStream> stream) : stream(std::move(stream)) {}
    size_t Read(uint8_t* buffer, size_t length) override { return stream->Read(buffer, length); }
    bool Write(const uint8_t* buffer, size_t length) override {
        // The stream may take fewer bytes than offered: of 10 it may take 6, and the next round
        // offers the other 4. An answer of 0 counts as the client being gone.
        while (length != 0) {
            uint64_t n = stream->Write(buffer, length);
            if (n == 0) return false;
            buffer += n;
            length -= n;
        }
        return true;
    }
    // The flag has no effect here, as plain TCP has no closing alert to send.
    void Close(bool) override { stream->Close(); }
    using ServerConnection::Write;

private:
    std::shared_ptr<NetworkStream> stream;
};

// The server side of TLS over an accepted socket, with the test's "localhost" certificate.
class TlsConnection : public ServerConnection {
public:
    // Performs the handshake before returning, and so blocks until the client has answered or
    // failed. Set-up errors throw; a failed handshake is kept in `handshakeOk`, and the connection
    // can still be closed.
    TlsConnection(std::shared_ptr<NetworkStream> stream, bool requireClientCertificate) : stream(std::move(stream)) {
        const TestCertificates& certificates = TestCertificates::Get();
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&config);
        mbedtls_x509_crt_init(&chain);
        mbedtls_x509_crt_init(&ca);
        mbedtls_pk_init(&key);
        CheckTls(Parse(chain, certificates.serverCertificate), "server certificate");
        CheckTls(Parse(ca, certificates.caCertificate), "ca");
        const auto* keyText = reinterpret_cast<const unsigned char*>(certificates.serverKey.c_str());
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        CheckTls(mbedtls_pk_parse_key(&key, keyText, certificates.serverKey.size() + 1, nullptr, 0,
                                      mbedtls_ctr_drbg_random, &random.drbg),
                 "server key");
#else
        CheckTls(mbedtls_pk_parse_key(&key, keyText, certificates.serverKey.size() + 1, nullptr, 0), "server key");
#endif
        // Fills in the base settings, so it has to come before the calls that adjust them.
        CheckTls(mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                             MBEDTLS_SSL_PRESET_DEFAULT),
                 "defaults");
        mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &random.drbg);
        mbedtls_ssl_conf_ca_chain(&config, &ca, nullptr);
        // With REQUIRED the handshake fails unless the client shows a certificate that verifies
        // against `ca`; with NONE the client isn't asked for one.
        mbedtls_ssl_conf_authmode(&config,
                                  requireClientCertificate ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);
        // The configuration stores pointers to `chain` and `key`, and `ssl` one to the
        // configuration, so they are members that live as long as the connection.
        CheckTls(mbedtls_ssl_conf_own_cert(&config, &chain, &key), "own cert");
        CheckTls(mbedtls_ssl_setup(&ssl, &config), "setup");
        // `this->` matters: the parameter of the same name has been moved from and is empty by
        // now.
        mbedtls_ssl_set_bio(&ssl, this->stream.get(), Send, Receive, nullptr);
        handshakeOk = mbedtls_ssl_handshake(&ssl) == 0;
    }
    ~TlsConnection() override {
        // Freed from the user down to what it uses: `ssl` refers to `config`, which refers to the
        // certificates and the key.
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_x509_crt_free(&chain);
        mbedtls_x509_crt_free(&ca);
        mbedtls_pk_free(&key);
    }

    bool HandshakeOk() const { return handshakeOk; }

#if defined(MBEDTLS_SSL_RENEGOTIATION)
    // Sends a HelloRequest: a client that refuses to renegotiate answers from within its
    // read with a warning alert, which this side then ignores. False when it could not be sent.
    bool RequestRenegotiation() {
        // `ssl` points to this same configuration, so changes made after the handshake still take
        // effect.
        mbedtls_ssl_conf_renegotiation(&config, MBEDTLS_SSL_RENEGOTIATION_ENABLED);
        // Lets reading go on when the client doesn't renegotiate; an enforced limit would fail the
        // connection after a number of records.
        mbedtls_ssl_conf_renegotiation_enforced(&config, MBEDTLS_SSL_RENEGOTIATION_NOT_ENFORCED);
        return mbedtls_ssl_renegotiate(&ssl) == 0;
    }
#endif
    // What the last mbedtls_ssl_read answered.
    int LastReadResult() const { return lastReadResult; }

    size_t Read(uint8_t* buffer, size_t length) override {
        for (;;) {
            int n = mbedtls_ssl_read(&ssl, buffer, length);
            // Kept because Read turns different endings into 0: a close-notify alert leaves a
            // negative code here, a connection that just ends leaves 0.
            lastReadResult = n;
            if (n > 0) return static_cast<size_t>(n);
            // A record without application data, such as an ignored warning alert, also ends the
            // call this way, even on a blocking stream; the loop then waits for the next one.
            if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
            return 0;
        }
    }
    bool Write(const uint8_t* buffer, size_t length) override {
        while (length != 0) {
            // One call sends at most one record: at the usual limit of 16384 bytes, 20000 go out
            // as 16384 and 3616.
            int n = mbedtls_ssl_write(&ssl, buffer, length);
            if (n <= 0) return false;
            buffer += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    void Close(bool notify) override {
        // The alert travels through the stream, so it must go before the close. Without it the
        // client sees the connection end with no TLS goodbye.
        if (notify) mbedtls_ssl_close_notify(&ssl);
        stream->Close();
    }
    using ServerConnection::Write;

private:
    static int Parse(mbedtls_x509_crt& crt, const std::string& pem) {
        // The length counts the terminating zero, by which mbed TLS recognises PEM text; without
        // the + 1 it would try to read the bytes as DER.
        return mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1);
    }
    static int Send(void* context, const unsigned char* buffer, size_t length) {
        uint64_t n = static_cast<NetworkStream*>(context)->Write(buffer, length);
        // mbed TLS expects a negative number from a failed send, so the stream's 0 is turned into
        // -1.
        return n == 0 ? -1 : static_cast<int>(n);
    }
    static int Receive(void* context, unsigned char* buffer, size_t length) {
        // A 0 passes through unchanged, as mbed TLS takes it for the end of the connection.
        return static_cast<int>(static_cast<NetworkStream*>(context)->Read(buffer, length));
    }

    std::shared_ptr<NetworkStream> stream;
    // Seeded before the constructor's body runs, and referred to by `config` from then on. Each
    // connection has its own.
    TestRandom random;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    mbedtls_x509_crt chain;
    mbedtls_x509_crt ca;
    mbedtls_pk_context key;
    bool handshakeOk = false;
    int lastReadResult = 0;
};

enum class Transport { Plain, Tls, TlsWithClientCertificate };

// Accepts connections one after another on 127.0.0.1 and runs `serve` on each, with the
// connection's number (0 for the first). Stops and joins in its destructor.
class LocalServer {
public:
    using Serve = std::function<void(ServerConnection& connection, int index)>;

    explicit LocalServer(Serve serve, Transport transport = Transport::Plain)
        : listener(static_cast<uint16_t>(0), 16), serve(std::move(serve)), transport(transport) {
        // Checked before the thread starts, so throwing here leaves no running thread behind.
        if (!listener.IsValid()) throw std::runtime_error("test server: no listener");
        port = listener.GetPort();
        // Started last, because Run uses the other members. It holds `this`, so the server must
        // not be copied or moved.
        thread = std::thread([this] { Run(); });
    }
    ~LocalServer() {
        // Set before connecting: Run tests the flag as soon as accept returns, and would otherwise
        // serve the wake-up connection as a client. The join then waits for a running serve
        // function to return.
        stopping = true;
        NetworkStream wake("127.0.0.1", port, /*datagram=*/false, /*broadcast=*/false, /*flag=*/false);
        thread.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    uint16_t Port() const { return port; }
    std::string Url(std::string_view path, std::string_view scheme = "http") const {
        // The server certificate is issued for "localhost", so an https client that checks names
        // has to use that and not the address. `path` must bring its own leading slash.
        std::string host = scheme == "https" ? "localhost" : "127.0.0.1";
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + std::string(path);
    }
    // Counts TLS clients whose handshake failed too, but not the destructor's wake-up connection.
    int Accepted() const { return accepted; }
    // False when a TLS client gave up during the handshake.
    bool LastHandshakeOk() const { return lastHandshakeOk; }

private:
    void Run() {
        // The index advances with each accepted connection, served or not: if the first handshake
        // fails, the next client is served as 1.
        for (int index = 0;; ++index) {
            std::string ip;
            uint16_t peerPort = 0;
            std::shared_ptr<NetworkStream> stream = listener.GetStream(ip, peerPort);
            if (stopping || !stream) return;
            ++accepted;
            if (transport == Transport::Plain) {
                PlainConnection connection(stream);
                serve(connection, index);
                // Closes even when the test's function did not, so a client that reads to the end
                // gets there.
                connection.Close(/*notify=*/false);
                continue;
            }
            TlsConnection connection(stream, transport == Transport::TlsWithClientCertificate);
            // Stored before serving, so a test that has received an answer sees the result of that
            // handshake. A plain server leaves it false.
            lastHandshakeOk = connection.HandshakeOk();
            if (connection.HandshakeOk()) serve(connection, index);
            // Sends no alert; a function that wants a close-notify calls Close(true) itself.
            connection.Close(/*notify=*/false);
        }
    }

    TcpServer listener;
    Serve serve;
    Transport transport;
    uint16_t port = 0;
    std::atomic<bool> stopping = false;
    std::atomic<int> accepted = 0;
    std::atomic<bool> lastHandshakeOk = false;
    std::thread thread;
};

}  // namespace Velmor::Testing
