#include "framework/http/ClientTLSStream.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#include <psa/crypto.h>
#endif

#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/RootBundle.hpp"

namespace Velmor::Framework::Crypto {

struct ClientTLSPrivateData {
    std::atomic<bool> eof = false;
    bool success = false;
    bool hasClientCert = false;
    std::shared_ptr<Streams::Stream> inner;
    // `inner` when it is a socket: records then move without waiting, and the waits for
    // the socket happen outside `contextLock`.
    Streams::NetworkStream* socket = nullptr;
    // Mbed TLS allows one call at a time on a context; every call on it holds this lock,
    // and none of them waits for the network while it does (over a socket).
    std::mutex contextLock;
    // One reader and one writer at a time.
    std::mutex readLock;
    std::mutex writeLock;
    // Over a socket, the records the library has handed over that the socket has not taken
    // yet, oldest first; under `contextLock`. The library is told that every record went
    // out whole, because it finishes a record it could not send in its next call, whoever
    // makes it: a read that refused a renegotiation would finish a waiting write's record,
    // which the write then sent again, and a write would finish the reader's alert and
    // count its own bytes as sent.
    std::string unsent;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_context sslContext;
    mbedtls_ssl_config sslConfig;
    mbedtls_x509_crt caChain;
    mbedtls_x509_crt clientCert;
    mbedtls_pk_context clientKey;

    explicit ClientTLSPrivateData(bool hasClientCert) : hasClientCert(hasClientCert) {
        mbedtls_ssl_init(&sslContext);
        mbedtls_ssl_config_init(&sslConfig);
        mbedtls_x509_crt_init(&caChain);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_entropy_init(&entropy);
        mbedtls_x509_crt_init(&clientCert);
        mbedtls_pk_init(&clientKey);
    }

    ~ClientTLSPrivateData() {
        // Sends the close-notify alert only when a handshake completed.
        mbedtls_ssl_close_notify(&sslContext);
        mbedtls_x509_crt_free(&clientCert);
        mbedtls_pk_free(&clientKey);
        mbedtls_x509_crt_free(&caChain);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
        mbedtls_ssl_config_free(&sslConfig);
        mbedtls_ssl_free(&sslContext);
    }

    ClientTLSPrivateData(const ClientTLSPrivateData&) = delete;
    ClientTLSPrivateData& operator=(const ClientTLSPrivateData&) = delete;
};

namespace {

// Names the framework to the random generator; exactly 15 bytes.
constexpr char kPersonalisation[] = "VelmorFramework";
static_assert(sizeof(kPersonalisation) - 1 == 15);
// mbedtls_strerror writes at most this many bytes, its terminating zero included.
constexpr size_t kErrorTextSize = 100;

[[noreturn]] void Fail(const char* step, int code) {
    char text[kErrorTextSize] = {};
    mbedtls_strerror(code, text, sizeof(text));
    throw std::runtime_error(std::string(step) + text);
}

// Beyond this many unsent bytes a read takes no more records in until some have gone,
// so a peer that never reads cannot make them pile up without end.
constexpr size_t kMostUnsent = 64 * 1024;

// Sends what the socket takes of `unsent` at once; false when the socket failed, and then
// the bytes are dropped.
bool SendUnsent(ClientTLSPrivateData& data) {
    while (!data.unsent.empty()) {
        std::optional<uint64_t> count =
            data.socket->WriteNow(reinterpret_cast<const uint8_t*>(data.unsent.data()), data.unsent.size());
        if (!count) return true;
        if (*count == 0) {
            data.unsent.clear();
            return false;
        }
        data.unsent.erase(0, *count);
    }
    return true;
}

// The record layer's way out. Mbed TLS reads a return of 0 as success, which would
// spin the handshake forever on a dead connection, so a refused write is an error; and
// no C++ exception may unwind through the C library. Over a socket the record joins the
// unsent bytes and counts as sent.
int SendRecord(void* context, const unsigned char* buffer, size_t length) {
    auto* data = static_cast<ClientTLSPrivateData*>(context);
    size_t piece = std::min<size_t>(length, INT_MAX);
    try {
        if (data->socket) {
            data->unsent.append(reinterpret_cast<const char*>(buffer), piece);
            return SendUnsent(*data) ? static_cast<int>(piece) : MBEDTLS_ERR_NET_SEND_FAILED;
        }
        uint64_t count = data->inner->Write(buffer, piece);
        if (count == 0) return MBEDTLS_ERR_NET_SEND_FAILED;
        return static_cast<int>(count);
    } catch (...) {
        return MBEDTLS_ERR_NET_SEND_FAILED;
    }
}

// The record layer's way in; 0 tells the library the connection ended.
int ReceiveRecord(void* context, unsigned char* buffer, size_t length) {
    auto* data = static_cast<ClientTLSPrivateData*>(context);
    size_t piece = std::min<size_t>(length, INT_MAX);
    try {
        std::optional<uint64_t> count =
            data->socket ? data->socket->ReadNow(buffer, piece) : data->inner->Read(buffer, piece);
        if (!count) return MBEDTLS_ERR_SSL_WANT_READ;
        return static_cast<int>(*count);
    } catch (...) {
        return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

// Waits outside the context lock for the socket to take in what a call that asked for
// input needs, or, while records wait to go, for room for them; false when there is
// nothing to wait for, the socket failed or its time-out ran out.
bool AwaitSocket(ClientTLSPrivateData& data, std::unique_lock<std::mutex>& lock) {
    if (!data.socket) return false;
    size_t unsent = data.unsent.size();
    lock.unlock();
    bool ready = unsent >= kMostUnsent ? data.socket->AwaitWritable()
                 : unsent != 0         ? data.socket->AwaitDataOrRoom()
                                       : data.socket->AwaitData();
    lock.lock();
    return ready;
}

// What a wait that failed makes of a call.
int WaitFailure(ClientTLSPrivateData& data, int code) {
    return data.socket && data.socket->TimedOut() ? MBEDTLS_ERR_SSL_TIMEOUT : code;
}

// Sends all the unsent bytes, waiting for room without the context lock in between: 0, or
// why they could not all go.
int SendAllUnsent(ClientTLSPrivateData& data) {
    if (!data.socket) return 0;
    std::unique_lock lock(data.contextLock);
    for (;;) {
        if (!SendUnsent(data)) return MBEDTLS_ERR_NET_SEND_FAILED;
        if (data.unsent.empty()) return 0;
        lock.unlock();
        bool ready = data.socket->AwaitWritable();
        lock.lock();
        if (!ready) return WaitFailure(data, MBEDTLS_ERR_NET_SEND_FAILED);
    }
}

// Runs `call` on the context under its lock until it no longer asks for input, waiting
// for the socket between tries without the lock, so a read that waits for the peer never
// holds back a write and the other way round. Its records may still wait to go when it
// returns. A wait that fails answers MBEDTLS_ERR_SSL_TIMEOUT when the socket's time-out ran
// out, else the call's last answer.
template <typename Call>
int RunOnContext(ClientTLSPrivateData& data, Call call) {
    std::unique_lock lock(data.contextLock);
    bool triedPending = false;
    for (;;) {
        int code = call();
        // Bytes the library has already taken in need no wait for the socket; once is
        // enough, since pending bytes need not hold a whole record.
        if (code == MBEDTLS_ERR_SSL_WANT_READ && !triedPending && mbedtls_ssl_check_pending(&data.sslContext)) {
            triedPending = true;
            continue;
        }
        if (code != MBEDTLS_ERR_SSL_WANT_READ) return code;
        triedPending = false;
        if (!AwaitSocket(data, lock)) return WaitFailure(data, code);
        // A socket that failed shows in the next call, as for any record.
        SendUnsent(data);
    }
}

void RequireTls12(mbedtls_ssl_config& config) {
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    mbedtls_ssl_conf_min_tls_version(&config, MBEDTLS_SSL_VERSION_TLS1_2);
#else
    mbedtls_ssl_conf_min_version(&config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
#endif
}

int ParsePem(mbedtls_x509_crt& chain, const std::string& pem) {
    // The terminating zero is part of the input: the parser needs it to recognise PEM.
    return mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1);
}

int ParseKey(ClientTLSPrivateData& data, const CertificateKeyStore& store) {
    const auto* key = reinterpret_cast<const unsigned char*>(store.privateKey.c_str());
    const auto* password = store.privateKeyPassword.empty()
                               ? nullptr
                               : reinterpret_cast<const unsigned char*>(store.privateKeyPassword.data());
    size_t passwordLength = store.privateKeyPassword.size();
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    return mbedtls_pk_parse_key(&data.clientKey, key, store.privateKey.size() + 1, password, passwordLength,
                                mbedtls_entropy_func, &data.entropy);
#else
    return mbedtls_pk_parse_key(&data.clientKey, key, store.privateKey.size() + 1, password, passwordLength);
#endif
}

}  // namespace

ClientTLSStream::ClientTLSStream(std::shared_ptr<Streams::Stream> inner, bool verify, std::string host)
    : ClientTLSStream(std::move(inner), verify, std::move(host), std::string()) {}

ClientTLSStream::ClientTLSStream(std::shared_ptr<Streams::Stream> inner, bool verify, std::string host,
                                 std::string trustedRoots) {
    Start(std::move(inner), verify, host, std::move(trustedRoots), nullptr);
}

ClientTLSStream::ClientTLSStream(std::shared_ptr<Streams::Stream> inner, bool verify, std::string host,
                                 std::string trustedRoots, CertificateKeyStore clientCertificate) {
    Start(std::move(inner), verify, host, std::move(trustedRoots), &clientCertificate);
}

// On any failure the partly built private data is destroyed before the exception
// leaves, which releases every library context and this stream's share of `inner`.
void ClientTLSStream::Start(std::shared_ptr<Streams::Stream> inner, bool verify, const std::string& host,
                            std::string trustedRoots, const CertificateKeyStore* clientCertificate) {
    if (trustedRoots.empty()) trustedRoots = GetCertChain();
    const bool withClient = clientCertificate != nullptr;
    auto data = std::make_unique<ClientTLSPrivateData>(withClient);
    data->inner = std::move(inner);

#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    if (psa_status_t status = psa_crypto_init(); status != PSA_SUCCESS) Fail("mbedtls_ctr_drbg_seed failed: ", status);
#endif
    int code =
        mbedtls_ctr_drbg_seed(&data->drbg, mbedtls_entropy_func, &data->entropy,
                              reinterpret_cast<const unsigned char*>(kPersonalisation), sizeof(kPersonalisation) - 1);
    if (code != 0) Fail("mbedtls_ctr_drbg_seed failed: ", code);

    // A positive result counts the certificates that were skipped: trusting only part of
    // the roots asked for is a failure too.
    if ((code = ParsePem(data->caChain, trustedRoots)) != 0)
        Fail(withClient ? "mbedtls_x509_crt_parse chain failed: " : "mbedtls_x509_crt_parse failed: ", code);
    if (withClient) {
        if ((code = ParsePem(data->clientCert, clientCertificate->certificate)) != 0)
            Fail("mbedtls_x509_crt_parse client_certificate failed: ", code);
        if ((code = ParseKey(*data, *clientCertificate)) != 0) Fail("mbedtls_pk_parse_key failed: ", code);
    }

    code = mbedtls_ssl_config_defaults(&data->sslConfig, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT);
    if (code != 0) Fail("mbedtls_ssl_conf_defaults failed: ", code);
    RequireTls12(data->sslConfig);
    mbedtls_ssl_conf_rng(&data->sslConfig, mbedtls_ctr_drbg_random, &data->drbg);
    mbedtls_ssl_conf_authmode(&data->sslConfig, verify ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_conf_ca_chain(&data->sslConfig, &data->caChain, nullptr);
    if (withClient && (code = mbedtls_ssl_conf_own_cert(&data->sslConfig, &data->clientCert, &data->clientKey)) != 0)
        Fail("mbedtls_ssl_setup failed: ", code);

    data->socket = dynamic_cast<Streams::NetworkStream*>(data->inner.get());
    mbedtls_ssl_set_bio(&data->sslContext, data.get(), SendRecord, ReceiveRecord, nullptr);
    if ((code = mbedtls_ssl_setup(&data->sslContext, &data->sslConfig)) != 0)
        Fail(withClient ? "mbedtls_ssl_setup failed: " : "SSL setup failed: ", code);
    if ((code = mbedtls_ssl_set_hostname(&data->sslContext, host.c_str())) != 0)
        Fail("mbedtls_ssl_set_hostname failed: ", code);
    if ((code = RunOnContext(*data, [&] { return mbedtls_ssl_handshake(&data->sslContext); })) == 0)
        code = SendAllUnsent(*data);
    if (code != 0) Fail("mbedtls_ssl_handshake failed: ", code);

    data->success = !verify || mbedtls_ssl_get_verify_result(&data->sslContext) == 0;
    privateData = std::move(data);
}

ClientTLSStream::~ClientTLSStream() = default;

bool ClientTLSStream::EndOfStream() { return !privateData->success || privateData->eof; }

uint64_t ClientTLSStream::Read(uint8_t* buffer, uint64_t length) {
    ClientTLSPrivateData& data = *privateData;
    // An empty read would come back as 0, which means the end.
    if (!data.success || data.eof || length == 0) return 0;
    std::lock_guard reading(data.readLock);
    for (;;) {
        // What the read wrote (an alert) may go later: with the next write, or while the
        // next read waits.
        int code = RunOnContext(
            data, [&] { return mbedtls_ssl_read(&data.sslContext, buffer, std::min<uint64_t>(length, INT_MAX)); });
        if (code > 0) return static_cast<uint64_t>(code);
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        // A TLS 1.3 server may send session tickets at any time; they carry no data.
        if (code == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) continue;
#endif
        // The close-notify alert is the peer's authenticated end of data, as good an end
        // as a plain close of the connection, not a failure. A socket that gave up waiting
        // has ended as its own Read would have.
        if (code == 0 || code == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || code == MBEDTLS_ERR_SSL_TIMEOUT) {
            data.eof = true;
            return 0;
        }
        Fail("Read failed: ", code);
    }
}

uint64_t ClientTLSStream::Write(const uint8_t* buffer, uint64_t length) {
    ClientTLSPrivateData& data = *privateData;
    if (!data.success || length == 0) return 0;
    std::lock_guard writing(data.writeLock);
    int code = RunOnContext(
        data, [&] { return mbedtls_ssl_write(&data.sslContext, buffer, std::min<uint64_t>(length, INT_MAX)); });
    // The bytes count as written once the socket has taken them.
    if (int sent = code > 0 ? SendAllUnsent(data) : 0; sent != 0) code = sent;
    if (code > 0) return static_cast<uint64_t>(code);
    if (code == 0 || code == MBEDTLS_ERR_SSL_TIMEOUT) {
        data.eof = true;
        return 0;
    }
    Fail("Write failed: ", code);
}

bool ClientTLSStream::CanRead() { return privateData->success && !privateData->eof; }
bool ClientTLSStream::CanWrite() { return privateData->success && !privateData->eof; }
void ClientTLSStream::Shutdown(Streams::StreamShutdownMode) {}
void ClientTLSStream::SetSendTimeout(uint64_t seconds) { privateData->inner->SetSendTimeout(seconds); }
void ClientTLSStream::SetRecvTimeout(uint64_t seconds) { privateData->inner->SetRecvTimeout(seconds); }

std::string ClientTLSStream::GetCertChain() { return std::string(internal::RootBundle()); }

}  // namespace Velmor::Framework::Crypto
