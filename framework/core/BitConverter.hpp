#pragma once

#include <cstdint>
#include <string_view>

namespace Velmor::Framework {

// A UUID with the fields of RFC 4122; multi-byte fields hold numbers in the machine's order.
// BitConverter reads and writes its 16-byte network form.
struct Uuid {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};
static_assert(sizeof(Uuid) == 16);

}  // namespace Velmor::Framework

namespace Velmor::Framework::Serialization {

// Fixed-width numbers in binary formats, and strict parsing of numbers that come from outside.
// The readers and writers take a reference to the first byte and touch exactly the width of their
// type from there, unaligned and unchecked: the caller guarantees the bytes exist. The parsers never
// throw; they return false and leave their output untouched. Stateless and thread-safe.
class BitConverter {
public:
    BitConverter() = delete;

    // ---- Bit patterns of IEEE 754 numbers -------------------------------------------------------
    static double ToDoubleBits(uint64_t bits);
    static uint64_t ToUintBits(double value);
    static float ToFloatBits(uint32_t bits);
    static uint32_t ToUint32Bits(float value);

    // ---- Big-endian (BE) and little-endian (LE) readers -------------------------------------------
    static uint16_t ToUint16BE(const uint8_t& first);
    static uint16_t ToUint16LE(const uint8_t& first);
    static uint32_t ToUint32BE(const uint8_t& first);
    static uint32_t ToUint32LE(const uint8_t& first);
    static uint64_t ToUint64BE(const uint8_t& first);
    static uint64_t ToUint64LE(const uint8_t& first);
    static int16_t ToSint16BE(const uint8_t& first);
    static int16_t ToSint16LE(const uint8_t& first);
    static int32_t ToSint32BE(const uint8_t& first);
    static int32_t ToSint32LE(const uint8_t& first);
    static int64_t ToSint64BE(const uint8_t& first);
    static int64_t ToSint64LE(const uint8_t& first);
    static float ToFloatBE(const uint8_t& first);
    static float ToFloatLE(const uint8_t& first);
    static double ToDoubleBE(const uint8_t& first);
    static double ToDoubleLE(const uint8_t& first);

    // ---- Big-endian (BE) and little-endian (LE) writers -------------------------------------------
    static void FromUint16BE(uint8_t& first, uint16_t value);
    static void FromUint16LE(uint8_t& first, uint16_t value);
    static void FromUint32BE(uint8_t& first, uint32_t value);
    static void FromUint32LE(uint8_t& first, uint32_t value);
    static void FromUint64BE(uint8_t& first, uint64_t value);
    static void FromUint64LE(uint8_t& first, uint64_t value);
    static void FromSint16BE(uint8_t& first, int16_t value);
    static void FromSint16LE(uint8_t& first, int16_t value);
    static void FromSint32BE(uint8_t& first, int32_t value);
    static void FromSint32LE(uint8_t& first, int32_t value);
    static void FromSint64BE(uint8_t& first, int64_t value);
    static void FromSint64LE(uint8_t& first, int64_t value);
    static void FromFloatBE(uint8_t& first, float value);
    static void FromFloatLE(uint8_t& first, float value);
    static void FromDoubleBE(uint8_t& first, double value);
    static void FromDoubleLE(uint8_t& first, double value);

    // ---- UUIDs in their 16-byte network form ------------------------------------------------------
    static void FromUuid(uint8_t& first, const Uuid& uuid);
    static void ToUuid(const uint8_t& first, Uuid& out);
    static Uuid ToUuid(const uint8_t& first);

    // ---- Strict number parsing ----------------------------------------------------------------------
    // The whole text must be one number: no leading white space of any kind, nothing left over,
    // and a value inside the type's range. Radix 2..36, or 0 to choose by prefix ("0x"/"0X"
    // hexadecimal, a leading "0" octal, else decimal); radix 16 also takes a "0x"/"0X" prefix.
    // TryParseSigned takes one leading "+" or "-"; TryParseUnsigned takes no sign at all.
    [[nodiscard]] static bool TryParseSigned(std::string_view text, int64_t& out, int radix);
    [[nodiscard]] static bool TryParseUnsigned(std::string_view text, uint64_t& out, int radix);
    // Decimal or hexadecimal floating point with optional exponent, "inf", "infinity" or "nan"
    // in any case; overflow and underflow fail.
    [[nodiscard]] static bool TryParseDouble(std::string_view text, double& out);
};

}  // namespace Velmor::Framework::Serialization
