/*
 * Checks digests, Base64, random bytes, PBKDF2 and byte comparison, mostly against published or
 * precomputed answers. Small helpers turn text into byte vectors or streams and results into hex,
 * so that the tables can hold plain strings. The digest tests send the same message through a
 * memory form and a stream form, chosen by a local enum that stands for both the class and its
 * variant flag. Refusal tests also look at what is left behind: an empty vector from digests and
 * Base64, an unchanged output vector from RandomBytes and PBKDF2.
 */
#include "framework/http/Crypto.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/MemoryStream.hpp"

namespace {

using namespace Velmor::Framework;
using Crypto::ShaVersion;

// Copies by the string's length, so zero bytes inside it are kept; the PBKDF2 salt "sa\0lt" and
// the zero-byte row of the comparison test depend on that.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Writes the high four bits first and in lower case, so 0x0c becomes "0c". Expected values in the
// tables must be lower case too, as they are compared as text.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The bytes go straight into the buffer because the stream is created as not writable. Nothing is
// read or written through the stream here, so the caller gets it at its initial position.
std::shared_ptr<Streams::MemoryStream> Memory(const std::string& bytes) {
    auto stream = std::make_shared<Streams::MemoryStream>(/*writable=*/false);
    stream->GetBuffer().assign(bytes.begin(), bytes.end());
    return stream;
}

// Runs one of the one-shot digests over memory or over a stream of the same bytes.
enum class Digest { Sha1, Sha224, Sha256, Sha384, Sha512 };

// Two classes cover four of the digests: the flag turns Sha256 into SHA-224 and Sha512 into
// SHA-384. The empty vector after the switch is reached only by a value outside the enum; a new
// enumerator without a case would end up there and fail its known answer.
std::vector<uint8_t> HashMemory(Digest digest, const std::string& text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    switch (digest) {
        case Digest::Sha1: return Crypto::Sha1::ComputeHash(data, text.size());
        case Digest::Sha224: return Crypto::Sha256::ComputeHash(data, text.size(), /*is224=*/true);
        case Digest::Sha256: return Crypto::Sha256::ComputeHash(data, text.size(), /*is224=*/false);
        case Digest::Sha384: return Crypto::Sha512::ComputeHash(data, text.size(), /*is384=*/true);
        case Digest::Sha512: return Crypto::Sha512::ComputeHash(data, text.size(), /*is384=*/false);
    }
    return {};
}

// Must pick the same class and flag for each enumerator as HashMemory does, since one expected hex
// string serves both. The pointer may be null, which is how the null stream test uses it.
std::vector<uint8_t> HashStream(Digest digest, std::shared_ptr<Streams::Stream> stream) {
    switch (digest) {
        case Digest::Sha1: return Crypto::Sha1::ComputeHash(stream);
        case Digest::Sha224: return Crypto::Sha256::ComputeHash(stream, /*is224=*/true);
        case Digest::Sha256: return Crypto::Sha256::ComputeHash(stream, /*is224=*/false);
        case Digest::Sha384: return Crypto::Sha512::ComputeHash(stream, /*is384=*/true);
        case Digest::Sha512: return Crypto::Sha512::ComputeHash(stream, /*is384=*/false);
    }
    return {};
}

// One message and its digest in lower-case hex. The input is a std::string rather than a literal
// so that a row can build its message, as the million-byte one does.
struct DigestCase {
    const char* name;
    Digest digest;
    std::string input;
    const char* hex;
};

// FIPS 180-4 examples, the empty message, and a message of a million bytes (which the
// stream form reads in many blocks).
const std::vector<DigestCase>& DigestCases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the million-byte message is made once.
    static const std::vector<DigestCase> cases = {
        {"sha1 abc", Digest::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1 empty", Digest::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1 two blocks", Digest::Sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1 million a", Digest::Sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha224 abc", Digest::Sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"sha256 abc", Digest::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256 empty", Digest::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256 two blocks", Digest::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha384 abc", Digest::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha512 abc", Digest::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44236"
         "43ce80e2a9ac94fa54ca49f"},
    };
    return cases;
}

TEST(CryptoDigest, KnownAnswersFromMemoryAndStream) {
    for (const DigestCase& c : DigestCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(HashMemory(c.digest, c.input)), c.hex);
        auto stream = Memory(c.input);
        EXPECT_EQ(Hex(HashStream(c.digest, stream)), c.hex);
        // The stream form reads to the end and leaves the position there: 3 after "abc", 0 after
        // the empty message. A caller who needs the bytes again has to move the stream back first.
        EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(c.input.size()));
    }
}

// The shorter variants are cut versions of the longer digests: SHA-224 keeps 28 of 32 bytes and
// SHA-384 keeps 48 of 64. A flag that was ignored would show up here as 32 or 64.
TEST(CryptoDigest, SizesFollowTheVariantFlag) {
    const std::string text = "abc";
    EXPECT_EQ(HashMemory(Digest::Sha1, text).size(), 20u);
    EXPECT_EQ(HashMemory(Digest::Sha224, text).size(), 28u);
    EXPECT_EQ(HashMemory(Digest::Sha256, text).size(), 32u);
    EXPECT_EQ(HashMemory(Digest::Sha384, text).size(), 48u);
    EXPECT_EQ(HashMemory(Digest::Sha512, text).size(), 64u);
}

// Feeds "abc" as "a" from memory, "b" from a stream and "c" from memory, and expects the digest of
// the whole message. This shows that both Update forms add to the same running state and that the
// split does not matter.
TEST(CryptoDigest, IncrementalUpdatesAndRestartOnOneObject) {
    Crypto::Sha256 sha;
    sha.Start(/*is224=*/false);
    EXPECT_FALSE(sha.Is224());
    sha.Update(reinterpret_cast<const uint8_t*>("a"), 1);
    EXPECT_TRUE(sha.Update(Memory("b")));
    sha.Update(reinterpret_cast<const uint8_t*>("c"), 1);
    EXPECT_EQ(Hex(sha.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A new start forgets what the last digest was fed and takes the new flag.
    sha.Start(/*is224=*/true);
    EXPECT_TRUE(sha.Is224());
    sha.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(Hex(sha.Finish()), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");

    // For this class only the flag is read back; its digests are covered by the one-shot tests.
    Crypto::Sha512 sha512;
    sha512.Start(/*is384=*/true);
    EXPECT_TRUE(sha512.Is384());
    // Both parts come from streams here, so the second Update must continue after the first one
    // instead of starting over.
    Crypto::Sha1 sha1;
    sha1.Start();
    EXPECT_TRUE(sha1.Update(Memory("ab")));
    EXPECT_TRUE(sha1.Update(Memory("c")));
    EXPECT_EQ(Hex(sha1.Finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// An empty vector marks the failure of the one-shot form. It cannot be mistaken for the digest of
// an empty message, which has its full size, 20 bytes for SHA-1. The incremental form reports the
// same case by returning false.
TEST(CryptoDigest, NullStreamGivesNothing) {
    for (Digest digest : {Digest::Sha1, Digest::Sha224, Digest::Sha256, Digest::Sha384, Digest::Sha512}) {
        EXPECT_TRUE(HashStream(digest, nullptr).empty());
    }
    Crypto::Sha1 sha1;
    sha1.Start();
    EXPECT_FALSE(sha1.Update(std::shared_ptr<Streams::Stream>()));
    Crypto::Sha256 sha256;
    sha256.Start(/*is224=*/false);
    EXPECT_FALSE(sha256.Update(std::shared_ptr<Streams::Stream>()));
    Crypto::Sha512 sha512;
    sha512.Start(/*is384=*/false);
    EXPECT_FALSE(sha512.Update(std::shared_ptr<Streams::Stream>()));
}

TEST(CryptoBase64, EncodesAndDecodesTheStandardVectors) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    // The rows cover the three possible remainders of a length divided by 3: none left needs no
    // padding, one byte left needs "==", two bytes left need "=".
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Crypto::Base64_Encode(Bytes(c.bytes)), c.text);
        EXPECT_EQ(Crypto::Base64_Decode(c.text), Bytes(c.bytes));
    }
}

TEST(CryptoBase64, EveryByteValueRoundTrips) {
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    std::string text = Crypto::Base64_Encode(all);
    // 255 of the 256 bytes form 85 groups of three, giving 340 characters, and the last byte takes
    // a padded group of 4. Line breaks would raise the total, and the next check rules them out by
    // name.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    // The byte left over is 0xFF. Its first six bits are 63, which is "/", and the other two
    // followed by four zero bits are 48, which is "w".
    EXPECT_EQ(text.substr(text.size() - 4), "/w==");
    EXPECT_EQ(Crypto::Base64_Decode(text), all);
}

// Decoding is all or nothing: "QUJDQQ" starts with the complete group for "ABC", yet nothing of it
// is returned. Empty text also decodes to an empty vector, so a caller who must tell the two apart
// has to look at the text.
TEST(CryptoBase64, MalformedTextDecodesToNothing) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"character outside the alphabet", "Zm9*"},
        {"seven characters", "Zm9vYmF"},
        {"a group and a half", "QUJDQQ"},
        {"one character", "Q"},
        {"three padding characters", "Q==="},
        {"padding in the middle", "QQ==QQ=="},
        {"data after padding", "QQ=a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Crypto::Base64_Decode(c.text).empty());
    }
}

// The size of the vector is the size of the request, so callers set it beforehand; a vector of
// size zero succeeds and stays empty. 1024 bytes is the largest request shown to work.
TEST(CryptoRandom, FillsUpToTheGeneratorLimit) {
    std::vector<uint8_t> empty;
    EXPECT_TRUE(Crypto::RandomBytes(empty, "test"));
    EXPECT_TRUE(empty.empty());

    std::vector<uint8_t> first(16), second(16);
    ASSERT_TRUE(Crypto::RandomBytes(first, "test"));
    ASSERT_TRUE(Crypto::RandomBytes(second, "test"));
    EXPECT_NE(first, second) << "two fresh generators gave the same 128 bits";

    std::vector<uint8_t> most(1024);
    EXPECT_TRUE(Crypto::RandomBytes(most, ""));
    // Compares with 1024 zero bytes, the state before the call, to catch a success that wrote
    // nothing.
    EXPECT_NE(most, std::vector<uint8_t>(1024));
}

// 1025 is one past the largest accepted size. The request is refused as a whole rather than filled
// in part, and the 0x5A pattern would reveal a byte written before the refusal.
TEST(CryptoRandom, TooLargeARequestFailsAndLeavesTheVector) {
    std::vector<uint8_t> tooMany(1025, 0x5A);
    EXPECT_FALSE(Crypto::RandomBytes(tooMany, "test"));
    EXPECT_EQ(tooMany, std::vector<uint8_t>(1025, 0x5A));
}

// The size of the output vector decides how many bytes are derived. With SHA-1, whose blocks are
// 20 bytes, the 25-byte row needs a second block cut to 5 bytes; the 64-byte SHA-256 row joins two
// whole blocks. The row with version 7 repeats the hex of the sha384 row, so callers get that
// digest rather than an error for such a value.
TEST(CryptoPbkdf2, KnownAnswers) {
    struct Case {
        const char* name;
        std::string password;
        std::string salt;
        long iterations;
        size_t length;
        ShaVersion version;
        const char* hex;
    };
    // RFC 6070 (HMAC-SHA1), RFC 7914 section 11 (HMAC-SHA256), and the other digests
    // checked against an independent implementation.
    const std::vector<Case> cases = {
        {"sha1 c=1", "password", "salt", 1, 20, ShaVersion::SHA1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"sha1 c=2", "password", "salt", 2, 20, ShaVersion::SHA1, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"sha1 c=4096", "password", "salt", 4096, 20, ShaVersion::SHA1, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"sha1 long key", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         ShaVersion::SHA1, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"sha1 zero bytes", std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, ShaVersion::SHA1,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        {"sha224", "password", "salt", 2, 28, ShaVersion::SHA224,
         "93200ffa96c5776d38fa10abdf8f5bfc0054b9718513df472d2331d2"},
        {"sha256", "passwd", "salt", 1, 64, ShaVersion::SHA256,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e"
         "30bd509112041d3a19783"},
        {"sha384", "password", "salt", 2, 48, ShaVersion::SHA384,
         "54f775c6d790f21930459162fc535dbf04a939185127016a04176a0730c6f1f4fb48832ad1261baadd2cedd50814b1c8"},
        {"unknown version is sha384", "password", "salt", 2, 48, static_cast<ShaVersion>(7),
         "54f775c6d790f21930459162fc535dbf04a939185127016a04176a0730c6f1f4fb48832ad1261baadd2cedd50814b1c8"},
        {"sha512", "password", "salt", 1, 64, ShaVersion::SHA512,
         "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d68"
         "b1da55e63f73b60a57fce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.length);
        std::vector<uint8_t> salt = Bytes(c.salt);
        ASSERT_TRUE(Crypto::PBKDF2(out, c.password, salt, c.iterations, c.version));
        EXPECT_EQ(Hex(out), c.hex);
    }
}

// The library takes a 32-bit count: anything outside 1 to 2^32-1 would be cut to another
// count (2^32 to none, -1 to four billion rounds) instead of being refused.
TEST(CryptoPBKDF2, RefusesIterationCountsOutsideOneTo2To32Minus1) {
    struct Case {
        const char* name;
        long iterations;
    };
    // Each row stops the test at its first wrong answer, so a fault does not go on to run
    // the four billion rounds of -1.
    const Case cases[] = {
        {"zero", 0},
        {"2^32", 4294967296L},
        {"2^32 + 1", 4294967297L},
        {"lowest long", std::numeric_limits<long>::min()},
        {"highest long", std::numeric_limits<long>::max()},
        {"-1", -1},
    };
    std::vector<uint8_t> salt = Bytes("salt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill pattern shows that a refused call leaves the output as it was. The buffer then
        // holds no key, so callers must test the result before using it.
        std::vector<uint8_t> out(20, 0xAB);
        ASSERT_FALSE(Crypto::PBKDF2(out, "password", salt, c.iterations, ShaVersion::SHA1));
        ASSERT_EQ(out, std::vector<uint8_t>(20, 0xAB));
    }
}

// The row with zero bytes differs only after the zero, so a comparison that stopped there, as C
// string functions do, would wrongly find the two equal.
TEST(CryptoConstantEquals, ComparesLengthAndEveryByte) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"both empty", "", "", true},
        {"same bytes", "secret", "secret", true},
        {"first byte differs", "secret", "Secret", false},
        {"last byte differs", "secret", "secreT", false},
        {"prefix", "secret", "secre", false},
        {"empty against bytes", "", "x", false},
        {"zero bytes count", std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crypto::ConstantEquals(Bytes(c.a), Bytes(c.b)), c.equal);
        // The swapped call makes the shorter side come first as well as second: "secre" against
        // "secret" must fail both ways, whichever length drives the comparison.
        EXPECT_EQ(Crypto::ConstantEquals(Bytes(c.b), Bytes(c.a)), c.equal);
    }
}

}  // namespace
