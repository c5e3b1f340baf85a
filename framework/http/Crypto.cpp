/*
 * Computes SHA digests, Base64, random bytes and PBKDF2 keys over Mbed TLS, and compares byte
 * strings without stopping at the first difference. The public digest classes are thin: Start,
 * Update and Finish go through the shared ShaDigest template, which reaches the library through
 * the Calls type its context names. The one-shot ComputeHash forms run that same sequence on a
 * local object. Library differences between versions are settled by preprocessor branches, so
 * callers see one interface. The free functions keep no state between calls and report failure as
 * false or an empty result.
 */
#include "framework/http/Crypto.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <mbedtls/version.h>
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#include <psa/crypto.h>
#endif

namespace Velmor::Framework::Crypto {

namespace {

// Digests read a stream in blocks of this size.
constexpr size_t kStreamBlock = 1024;

// The library's calls for each digest. Before 3.0 the calls that report errors carry the
// suffix "_ret"; the return codes only report bad arguments, which these calls never pass.
struct Sha1Calls {
    using Context = mbedtls_sha1_context;
    // Finish writes this many bytes, so End sizes its buffer by it.
    static constexpr size_t kOutput = 20;
    static void Init(Context* c) { mbedtls_sha1_init(c); }
    static void Free(Context* c) { mbedtls_sha1_free(c); }
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    static void Starts(Context* c, bool) { mbedtls_sha1_starts(c); }
    static void Update(Context* c, const uint8_t* data, size_t length) { mbedtls_sha1_update(c, data, length); }
    static void Finish(Context* c, uint8_t* out) { mbedtls_sha1_finish(c, out); }
#else
    // SHA-1 has no shorter variant; the unnamed flag is there only so that ShaDigest can call all
    // three Calls types alike.
    static void Starts(Context* c, bool) { mbedtls_sha1_starts_ret(c); }
    static void Update(Context* c, const uint8_t* data, size_t length) { mbedtls_sha1_update_ret(c, data, length); }
    static void Finish(Context* c, uint8_t* out) { mbedtls_sha1_finish_ret(c, out); }
#endif
};

// One library context serves both SHA-256 and SHA-224. The flag given to Starts settles which, and
// Update and Finish then need no flag.
struct Sha256Calls {
    using Context = mbedtls_sha256_context;
    // Room for the longer variant; End cuts the result down for SHA-224.
    static constexpr size_t kOutput = 32;
    static void Init(Context* c) { mbedtls_sha256_init(c); }
    static void Free(Context* c) { mbedtls_sha256_free(c); }
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    static void Starts(Context* c, bool is224) { mbedtls_sha256_starts(c, is224 ? 1 : 0); }
    static void Update(Context* c, const uint8_t* data, size_t length) { mbedtls_sha256_update(c, data, length); }
    static void Finish(Context* c, uint8_t* out) { mbedtls_sha256_finish(c, out); }
#else
    static void Starts(Context* c, bool is224) { mbedtls_sha256_starts_ret(c, is224 ? 1 : 0); }
    static void Update(Context* c, const uint8_t* data, size_t length) { mbedtls_sha256_update_ret(c, data, length); }
    static void Finish(Context* c, uint8_t* out) { mbedtls_sha256_finish_ret(c, out); }
#endif
};

// Built like Sha256Calls, with SHA-384 as the shorter variant chosen at Starts.
struct Sha512Calls {
    using Context = mbedtls_sha512_context;
    static constexpr size_t kOutput = 64;
    static void Init(Context* c) { mbedtls_sha512_init(c); }
    static void Free(Context* c) { mbedtls_sha512_free(c); }
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    static void Starts(Context* c, bool is384) { mbedtls_sha512_starts(c, is384 ? 1 : 0); }
    static void Update(Context* c, const uint8_t* data, size_t length) { mbedtls_sha512_update(c, data, length); }
    static void Finish(Context* c, uint8_t* out) { mbedtls_sha512_finish(c, out); }
#else
    static void Starts(Context* c, bool is384) { mbedtls_sha512_starts_ret(c, is384 ? 1 : 0); }
    static void Update(Context* c, const uint8_t* data, size_t length) { mbedtls_sha512_update_ret(c, data, length); }
    static void Finish(Context* c, uint8_t* out) { mbedtls_sha512_finish_ret(c, out); }
#endif
};

// The size of the digest when the shorter variant (SHA-224, SHA-384) is selected.
constexpr size_t kSha224Output = 28;
constexpr size_t kSha384Output = 48;

// Ties the library's init and free calls to the lifetime of one object, so a context is released
// on each way out, exceptions included. ShaDigest finds the matching library calls through the
// Calls alias. Construction only initialises the context; a digest begins with Starts.
template <typename DigestCalls>
struct DigestContext {
    using Calls = DigestCalls;

    DigestContext() { Calls::Init(&value); }
    ~DigestContext() { Calls::Free(&value); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    typename Calls::Context value;
};

// The one-shot digests: start (with the variant flag where there is one), feed, finish.
template <typename Digest, typename... Flag>
std::vector<uint8_t> HashBytes(const uint8_t* data, uint64_t length, Flag... flag) {
    // The flag pack is empty for Sha1 and holds one bool for the other two, so one template fits
    // both shapes of Start.
    Digest digest;
    digest.Start(flag...);
    digest.Update(data, length);
    return digest.Finish();
}

template <typename Digest, typename... Flag>
std::vector<uint8_t> HashStream(std::shared_ptr<Streams::Stream> stream, Flag... flag) {
    // A null stream gives an empty vector, which differs from the digest of an empty stream: for
    // SHA-1 that one still has 20 bytes.
    if (!stream) return {};
    Digest digest;
    digest.Start(flag...);
    // Refuses only a null stream, which has been answered above.
    static_cast<void>(digest.Update(std::move(stream)));
    return digest.Finish();
}

}  // namespace

namespace internal {

// Real structs rather than aliases, because the header forward-declares these names as structs and
// an alias could not complete them.
struct Sha1Context : DigestContext<Sha1Calls> {};
struct Sha256Context : DigestContext<Sha256Calls> {};
struct Sha512Context : DigestContext<Sha512Calls> {};

// Defined here because make_unique needs the complete context type, which the header only
// declares. No digest is begun yet; that is left to Start.
template <typename Context>
ShaDigest<Context>::ShaDigest() : context(std::make_unique<Context>()) {}

// Defaulted here and not in the header: destroying the unique_ptr needs the complete Context.
template <typename Context>
ShaDigest<Context>::~ShaDigest() = default;

template <typename Context>
bool ShaDigest<Context>::Update(const uint8_t* data, uint64_t length) {
    // Adds to the running digest, so the split into calls does not matter: "ab" followed by "c"
    // hashes like "abc".
    Context::Calls::Update(&context->value, data, static_cast<size_t>(length));
    return true;
}

// Feeds the stream block by block until a read returns 0, so memory use stays fixed whatever the
// stream's length. With full reads, 2500 bytes arrive as 1024, 1024 and 452, then 0 ends the loop.
// An exception from Read passes through and leaves the digest partly fed; Start must then begin a
// new one.
template <typename Context>
bool ShaDigest<Context>::Update(std::shared_ptr<Streams::Stream> stream) {
    if (!stream) return false;
    std::array<uint8_t, kStreamBlock> block;
    for (;;) {
        uint64_t count = stream->Read(block.data(), block.size());
        if (count == 0) return true;
        // Hashes only the bytes just read; after a short read the rest of the block still holds
        // older or unset data.
        Context::Calls::Update(&context->value, block.data(), static_cast<size_t>(count));
    }
}

template <typename Context>
void ShaDigest<Context>::Begin(bool variant) {
    Context::Calls::Starts(&context->value, variant);
}

// Lets the library write into a buffer of the full size, then cuts it: SHA-224 starts with 32
// bytes and keeps the first 28. `size` must not exceed kOutput, or resize would append zeros that
// are not part of the digest.
template <typename Context>
std::vector<uint8_t> ShaDigest<Context>::End(size_t size) {
    std::vector<uint8_t> digest(Context::Calls::kOutput);
    Context::Calls::Finish(&context->value, digest.data());
    digest.resize(size);
    return digest;
}

// The header declares these instantiations extern, so other sources rely on the code generated
// here. They must follow the member definitions above, since only members already defined are
// instantiated, and a new digest type needs its own line.
template class ShaDigest<Sha1Context>;
template class ShaDigest<Sha256Context>;
template class ShaDigest<Sha512Context>;

}  // namespace internal

bool HaveCrypto() { return true; }

bool Sha1::Start() {
    Begin(/*variant=*/false);
    return true;
}

std::vector<uint8_t> Sha1::Finish() { return End(Sha1Calls::kOutput); }

std::vector<uint8_t> Sha1::ComputeHash(const uint8_t* data, uint64_t length) { return HashBytes<Sha1>(data, length); }

std::vector<uint8_t> Sha1::ComputeHash(std::shared_ptr<Streams::Stream> stream) {
    return HashStream<Sha1>(std::move(stream));
}

// The parameter hides the member of the same name, hence `this->`. The flag is kept because Finish
// must cut the digest to the variant chosen here.
bool Sha256::Start(bool is224) {
    this->is224 = is224;
    Begin(is224);
    return true;
}

bool Sha256::Is224() const { return is224; }

// The length follows the latest Start: 28 bytes for SHA-224, otherwise 32.
std::vector<uint8_t> Sha256::Finish() { return End(is224 ? kSha224Output : Sha256Calls::kOutput); }

std::vector<uint8_t> Sha256::ComputeHash(const uint8_t* data, uint64_t length, bool is224) {
    return HashBytes<Sha256>(data, length, is224);
}

std::vector<uint8_t> Sha256::ComputeHash(std::shared_ptr<Streams::Stream> stream, bool is224) {
    return HashStream<Sha256>(std::move(stream), is224);
}

bool Sha512::Start(bool is384) {
    this->is384 = is384;
    Begin(is384);
    return true;
}

bool Sha512::Is384() const { return is384; }

// Cuts to 48 bytes after a SHA-384 start, otherwise keeps all 64.
std::vector<uint8_t> Sha512::Finish() { return End(is384 ? kSha384Output : Sha512Calls::kOutput); }

std::vector<uint8_t> Sha512::ComputeHash(const uint8_t* data, uint64_t length, bool is384) {
    return HashBytes<Sha512>(data, length, is384);
}

std::vector<uint8_t> Sha512::ComputeHash(std::shared_ptr<Streams::Stream> stream, bool is384) {
    return HashStream<Sha512>(std::move(stream), is384);
}

// ---- Base64

std::string Base64_Encode(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return {};
    size_t needed = 0;  // the text and its terminating zero
    // With no destination the call only reports the size needed and returns its "buffer too small"
    // code, so the result is ignored on purpose. Four bytes need 9: two groups of four characters
    // and the zero.
    mbedtls_base64_encode(nullptr, 0, &needed, bytes.data(), bytes.size());
    if (needed == 0) return {};
    std::string text(needed, '\0');
    size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(text.data()), text.size(), &written, bytes.data(),
                              bytes.size()) != 0) {
        return {};
    }
    // `written` leaves out the terminating zero, so this drops it: 9 becomes 8 in the case above.
    text.resize(written);
    return text;
}

namespace {

// Mbed TLS before 3.0 decodes a text whose length is no multiple of four by dropping the
// unfinished group; later versions refuse it. Both skip line breaks and spaces, so count
// what is left.
bool IsWholeGroups(const std::string& text) {
    // Padding signs count as characters here. "TWFu\r\nTWE=" has 8 significant ones and passes;
    // "TWFuTW" has 6 and is refused.
    size_t significant = 0;
    for (char c : text) {
        if (c != ' ' && c != '\r' && c != '\n') ++significant;
    }
    return significant % 4 == 0;
}

}  // namespace

std::vector<uint8_t> Base64_Decode(std::string text) {
    if (text.empty() || !IsWholeGroups(text)) return {};
    const auto* source = reinterpret_cast<const unsigned char*>(text.data());
    size_t needed = 0;
    // Asks for the size first, which also checks the text. "Buffer too small" is the normal answer
    // when there are bytes to decode, and 0 means there are none; other codes mean malformed text.
    int probe = mbedtls_base64_decode(nullptr, 0, &needed, source, text.size());
    if (probe != 0 && probe != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) return {};
    std::vector<uint8_t> bytes(needed);
    size_t written = 0;
    if (mbedtls_base64_decode(bytes.data(), bytes.size(), &written, source, text.size()) != 0) return {};
    bytes.resize(written);
    return bytes;
}

// ---- Random bytes

bool RandomBytes(std::vector<uint8_t>& out, std::string personalisation) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    // Both contexts are initialised before anything can fail, so the frees below are valid even
    // when seeding did not succeed.
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    // Generated into a buffer of our own so that a failure leaves `out` as it was.
    std::vector<uint8_t> generated(out.size());
    // The && skips generation when seeding fails, so no bytes are drawn from an unseeded
    // generator.
    bool filled = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                        reinterpret_cast<const unsigned char*>(personalisation.data()),
                                        personalisation.size()) == 0 &&
                  mbedtls_ctr_drbg_random(&drbg, generated.data(), generated.size()) == 0;
    // The generator holds a pointer to the entropy context, so it is released first.
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    if (filled) out.swap(generated);
    return filled;
}

// ---- PBKDF2

namespace {

constexpr unsigned long kMaxPBKDF2Iterations = UINT32_MAX;

// SHA384 has no case of its own and shares the default with values outside the enumeration, so
// this always yields a digest type.
mbedtls_md_type_t DigestType(ShaVersion version) {
    switch (version) {
        case ShaVersion::SHA1: return MBEDTLS_MD_SHA1;
        case ShaVersion::SHA224: return MBEDTLS_MD_SHA224;
        case ShaVersion::SHA256: return MBEDTLS_MD_SHA256;
        case ShaVersion::SHA512: return MBEDTLS_MD_SHA512;
        default: return MBEDTLS_MD_SHA384;
    }
}

}  // namespace

bool PBKDF2(std::vector<uint8_t>& out, std::string password, std::vector<uint8_t>& salt, long iterations,
            ShaVersion version) {
    // The library takes an unsigned 32-bit count; a count outside it must not be cut to
    // another one (2^32 to none at all, -1 to four billion rounds).
    if (iterations < 1 || static_cast<unsigned long>(iterations) > kMaxPBKDF2Iterations) return false;
    // The password is passed with its length, so zero bytes inside it count.
    const auto* passwordBytes = reinterpret_cast<const unsigned char*>(password.data());
    auto count = static_cast<unsigned int>(iterations);
    // The caller chooses the key length by sizing `out` beforehand; a vector of 32 bytes asks for
    // a 32-byte key.
    auto keyLength = static_cast<uint32_t>(out.size());
#if MBEDTLS_VERSION_NUMBER >= 0x03030000
    // Since 3.3 the library takes the digest type itself; the form over a caller's HMAC
    // context is deprecated. The digest may be served through PSA, which must be started.
    if (psa_crypto_init() != PSA_SUCCESS) return false;
    return mbedtls_pkcs5_pbkdf2_hmac_ext(DigestType(version), passwordBytes, password.size(), salt.data(), salt.size(),
                                         count, keyLength, out.data()) == 0;
#else
    mbedtls_md_context_t hmac;
    mbedtls_md_init(&hmac);
    // Null when the library was built without this digest; the chain below then stops before
    // setup. The 1 given to setup asks for HMAC support, which the derivation needs.
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(DigestType(version));
    bool derived = info != nullptr && mbedtls_md_setup(&hmac, info, 1) == 0 &&
                   mbedtls_pkcs5_pbkdf2_hmac(&hmac, passwordBytes, password.size(), salt.data(), salt.size(), count,
                                             keyLength, out.data()) == 0;
    // Reached on success and failure alike; the earlier init makes it valid even if setup never
    // ran.
    mbedtls_md_free(&hmac);
    return derived;
#endif
}

// ---- Comparison

bool ConstantEquals(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    uint8_t difference = 0;
    // Differing bits are gathered with OR and never cleared, so the loop runs to the end in any
    // case. 0x41 against 0x43 leaves 0x02 set, whatever follows.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace Velmor::Framework::Crypto
