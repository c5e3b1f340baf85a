#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Crypto {

// A client certificate and its private key, both PEM text, offered in a TLS handshake.
// An empty `privateKeyPassword` means the key is not encrypted.
struct CertificateKeyStore {
    std::string certificate;
    std::string privateKey;
    std::optional<std::string> reservedText;
    std::string privateKeyPassword;
};

struct ClientTLSPrivateData;

// The client side of TLS (1.2 or later) over another Stream, which it keeps alive but
// never closes. The whole handshake runs in the constructor, which throws
// std::runtime_error naming the failed step and the TLS library's error text; with `verify`,
// a server certificate that does not chain to the roots or does not name `host` fails the
// handshake and so throws too. Should a handshake complete while the check still reports a
// problem, the stream reads as ended (EndOfStream true, Read and Write 0). After the
// handshake, Read and Write throw on TLS errors. The session ends (close-notify) when
// the stream is destroyed; Close does nothing. Over a NetworkStream, one thread may read
// while another writes: a read that waits for the peer holds no write back, and the TLS
// context is used by one of them at a time. Over any other stream, one thread at a time.
class ClientTLSStream : public Streams::Stream {
public:
    // Verifies against the built-in roots when `verify` is true.
    ClientTLSStream(std::shared_ptr<Streams::Stream> inner, bool verify, std::string host);
    // `trustedRoots`: PEM text of the roots to trust; empty means the built-in roots.
    ClientTLSStream(std::shared_ptr<Streams::Stream> inner, bool verify, std::string host, std::string trustedRoots);
    // Also presents `clientCertificate` to the server.
    ClientTLSStream(std::shared_ptr<Streams::Stream> inner, bool verify, std::string host, std::string trustedRoots,
                    CertificateKeyStore clientCertificate);
    ~ClientTLSStream() override;

    ClientTLSStream(const ClientTLSStream&) = delete;
    ClientTLSStream& operator=(const ClientTLSStream&) = delete;

    bool EndOfStream() override;
    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;
    bool CanRead() override;
    bool CanWrite() override;
    void Shutdown(Streams::StreamShutdownMode mode) override;
    void SetSendTimeout(uint64_t seconds) override;
    void SetRecvTimeout(uint64_t seconds) override;
    using Stream::SetRecvTimeout;
    using Stream::SetSendTimeout;

    // The built-in bundle of public root certificates as one PEM text.
    static std::string GetCertChain();

private:
    void Start(std::shared_ptr<Streams::Stream> inner, bool verify, const std::string& host, std::string trustedRoots,
               const CertificateKeyStore* clientCertificate);

    std::unique_ptr<ClientTLSPrivateData> privateData;
};

}  // namespace Velmor::Framework::Crypto
