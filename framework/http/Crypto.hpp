#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Crypto {

namespace internal {

struct Sha1Context;
struct Sha256Context;
struct Sha512Context;

// What the three digest classes share: one hash context of their own and its feeding.
template <typename Context>
class ShaDigest {
public:
    ShaDigest(const ShaDigest&) = delete;
    ShaDigest& operator=(const ShaDigest&) = delete;

    bool Update(const uint8_t* data, uint64_t length);
    [[nodiscard]] bool Update(std::shared_ptr<Streams::Stream> stream);

protected:
    ShaDigest();
    ~ShaDigest();

    // Begins a digest; `variant` selects SHA-224 or SHA-384 where there is one.
    void Begin(bool variant);
    // The digest, cut to `size` bytes.
    std::vector<uint8_t> End(size_t size);

private:
    std::unique_ptr<Context> context;
};

extern template class ShaDigest<Sha1Context>;
extern template class ShaDigest<Sha256Context>;
extern template class ShaDigest<Sha512Context>;

}  // namespace internal

// True when this build carries the cryptographic tools below; code that may also be built
// without them asks first. Always true here.
bool HaveCrypto();

// The digest that PBKDF2 derives with. Any value outside the list selects SHA-384.
enum class ShaVersion : int32_t {
    SHA1 = 1,
    SHA224 = 224,
    SHA256 = 256,
    SHA384 = 384,
    SHA512 = 512,
};

// The digest classes own one hash context each, are not copyable, and serve one thread at
// a time. Call Start before the first Update; a later Start begins the next digest on the
// same object. Update from a stream reads it to its end (a blocking stream blocks the
// digest) and answers false, reading nothing, for a null stream. Update always answers
// true for bytes.

// SHA-1: 20-byte digests.
class Sha1 : public internal::ShaDigest<internal::Sha1Context> {
public:
    bool Start();
    std::vector<uint8_t> Finish();

    static std::vector<uint8_t> ComputeHash(const uint8_t* data, uint64_t length);
    // The digest of the rest of the stream; empty for a null stream.
    static std::vector<uint8_t> ComputeHash(std::shared_ptr<Streams::Stream> stream);
};

// SHA-256 (32-byte digests), or SHA-224 (28 bytes) when started with is224.
class Sha256 : public internal::ShaDigest<internal::Sha256Context> {
public:
    bool Start(bool is224);
    bool Is224() const;
    std::vector<uint8_t> Finish();

    static std::vector<uint8_t> ComputeHash(const uint8_t* data, uint64_t length, bool is224);
    // The digest of the rest of the stream; empty for a null stream.
    static std::vector<uint8_t> ComputeHash(std::shared_ptr<Streams::Stream> stream, bool is224);

private:
    bool is224 = false;
};

// SHA-512 (64-byte digests), or SHA-384 (48 bytes) when started with is384.
class Sha512 : public internal::ShaDigest<internal::Sha512Context> {
public:
    bool Start(bool is384);
    bool Is384() const;
    std::vector<uint8_t> Finish();

    static std::vector<uint8_t> ComputeHash(const uint8_t* data, uint64_t length, bool is384);
    // The digest of the rest of the stream; empty for a null stream.
    static std::vector<uint8_t> ComputeHash(std::shared_ptr<Streams::Stream> stream, bool is384);

private:
    bool is384 = false;
};

// RFC 4648 Base64 with the standard alphabet, "=" padding and no line breaks. Empty for no
// bytes and on failure.
std::string Base64_Encode(std::vector<uint8_t> bytes);
// The bytes of well-formed Base64 text; empty for the empty text and on any error.
std::vector<uint8_t> Base64_Decode(std::string text);

// Fills all of `out` (at most 1024 bytes) from a CTR-DRBG freshly seeded from the system's
// entropy, with `personalisation` (a fixed text naming the caller) mixed into the seed.
// False, with `out` unchanged, when seeding or generation fails or `out` is too large.
// Shares nothing between calls, so any thread may call it.
[[nodiscard]] bool RandomBytes(std::vector<uint8_t>& out, std::string personalisation);

// PBKDF2-HMAC (RFC 8018): derives out.size() bytes from the password and salt with the
// given iteration count over the chosen digest. True when `out` was filled; a count below
// 1 or above 2^32-1 is refused with false and `out` left as it was.
[[nodiscard]] bool PBKDF2(std::vector<uint8_t>& out, std::string password, std::vector<uint8_t>& salt, long iterations,
                          ShaVersion version);

// True when both hold the same bytes. The time taken depends on the length alone, never on
// where the first difference lies, so secrets may be compared with it.
bool ConstantEquals(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace Velmor::Framework::Crypto
