/*
 * Checks the byte orders, bit casts, UUID form and number parsing of BitConverter against fixed
 * bytes and values. Writes go through a guarded buffer, so a conversion that stores outside its
 * width fails as surely as one that stores wrong bytes. Reads take a reference to the first byte
 * and run on from there, which is why the tests hand over one element of a larger array. The
 * integer parsers share a table runner that also watches the output variable on failure, and the
 * floating-point table makes the same check with its own row type.
 */
#include "framework/core/BitConverter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Velmor::Framework::Uuid;
using Velmor::Framework::Serialization::BitConverter;
using Bytes = std::vector<uint8_t>;

// Runs `write` on a buffer of `width` bytes between two guard bytes, returns what it wrote and
// checks that nothing outside was touched.
template <typename Write>
Bytes Written(size_t width, Write write) {
    // The payload starts at index 1: with width 4 there are 6 bytes and the guards sit at 0 and 5.
    // The fill also covers the payload, so a byte that `write` skips comes back as 0xEE and fails
    // the comparison unless 0xEE is expected there.
    Bytes buffer(width + 2, 0xEE);
    write(buffer[1]);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so works
    // only in a void function.
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);
    return Bytes(buffer.begin() + 1, buffer.end() - 1);
}

TEST(BitConverterTest, WritesAndReadsInBothOrders) {
    EXPECT_EQ(Written(4, [](uint8_t& b) { BitConverter::FromUint32BE(b, 0x01020304); }), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Written(4, [](uint8_t& b) { BitConverter::FromUint32LE(b, 0x01020304); }), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(Written(2, [](uint8_t& b) { BitConverter::FromUint16BE(b, 0xA1B2); }), (Bytes{0xA1, 0xB2}));
    EXPECT_EQ(Written(2, [](uint8_t& b) { BitConverter::FromUint16LE(b, 0xA1B2); }), (Bytes{0xB2, 0xA1}));
    EXPECT_EQ(Written(8, [](uint8_t& b) { BitConverter::FromUint64BE(b, 0x0102030405060708); }),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Written(8, [](uint8_t& b) { BitConverter::FromUint64LE(b, 0x0102030405060708); }),
              (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // -1 is all ones and looks the same in both orders, so this shows width and sign. The -2 rows
    // show the order, since just the lowest byte is 0xFE.
    EXPECT_EQ(Written(8, [](uint8_t& b) { BitConverter::FromSint64LE(b, -1); }), Bytes(8, 0xFF));
    EXPECT_EQ(Written(2, [](uint8_t& b) { BitConverter::FromSint16BE(b, -2); }), (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(Written(4, [](uint8_t& b) { BitConverter::FromSint32LE(b, -2); }), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    // 1.0 has the biased exponent 1023 and a zero fraction: 1023 << 52 is 0x3FF0000000000000. The
    // end at which 3F stands gives the order away.
    EXPECT_EQ(Written(8, [](uint8_t& b) { BitConverter::FromDoubleBE(b, 1.0); }),
              (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Written(8, [](uint8_t& b) { BitConverter::FromDoubleLE(b, 1.0); }),
              (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // For float the bias is 127, and 127 << 23 is 0x3F800000.
    EXPECT_EQ(Written(4, [](uint8_t& b) { BitConverter::FromFloatLE(b, 1.0f); }), (Bytes{0, 0, 0x80, 0x3F}));
    EXPECT_EQ(Written(4, [](uint8_t& b) { BitConverter::FromFloatBE(b, 1.0f); }), (Bytes{0x3F, 0x80, 0, 0}));

    // Reads start at any offset: nothing is aligned.
    const Bytes b = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE};
    EXPECT_EQ(BitConverter::ToUint32BE(b[1]), 0x01020304u);
    EXPECT_EQ(BitConverter::ToUint32LE(b[1]), 0x04030201u);
    EXPECT_EQ(BitConverter::ToUint16BE(b[1]), 0x0102u);
    EXPECT_EQ(BitConverter::ToUint16LE(b[1]), 0x0201u);
    // Eight bytes from index 1 end at index 8, just before the two bytes kept for the signed
    // reads.
    EXPECT_EQ(BitConverter::ToUint64BE(b[1]), 0x0102030405060708u);
    EXPECT_EQ(BitConverter::ToUint64LE(b[1]), 0x0807060504030201u);
    // Bytes 9 and 10 are FF FE: 0xFFFE is -2 in big-endian order, 0xFEFF is -257 in little-endian.
    // They are the last two, so a wider read would leave the vector.
    EXPECT_EQ(BitConverter::ToSint16BE(b[9]), -2);
    EXPECT_EQ(BitConverter::ToSint16LE(b[9]), static_cast<int16_t>(0xFEFF));
    const Bytes minusOne(8, 0xFF);
    EXPECT_EQ(BitConverter::ToSint32BE(minusOne[0]), -1);
    EXPECT_EQ(BitConverter::ToSint32LE(minusOne[0]), -1);
    EXPECT_EQ(BitConverter::ToSint64BE(minusOne[0]), -1);
    EXPECT_EQ(BitConverter::ToSint64LE(minusOne[0]), -1);
}

TEST(BitConverterTest, FloatingPointReadsBackExactly) {
    // Values that arithmetic could easily spoil: a zero with its sign bit set, the smallest
    // subnormal with just its lowest bit set, and infinity.
    const double doubles[] = {1.0, -0.0, 3.141592653589793, std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity()};
    for (double value : doubles) {
        Bytes bytes(8);
        BitConverter::FromDoubleBE(bytes[0], value);
        // Compared as bits, because -0.0 == 0.0 holds and would hide a lost sign.
        EXPECT_EQ(BitConverter::ToUintBits(BitConverter::ToDoubleBE(bytes[0])), BitConverter::ToUintBits(value));
        BitConverter::FromDoubleLE(bytes[0], value);
        EXPECT_EQ(BitConverter::ToUintBits(BitConverter::ToDoubleLE(bytes[0])), BitConverter::ToUintBits(value));
    }
    // Plain equality is enough here: none of the three is zero or NaN, so equal values have equal
    // bits.
    for (float value : {1.0f, -2.5f, std::numeric_limits<float>::max()}) {
        Bytes bytes(4);
        BitConverter::FromFloatBE(bytes[0], value);
        EXPECT_EQ(BitConverter::ToFloatBE(bytes[0]), value);
        BitConverter::FromFloatLE(bytes[0], value);
        EXPECT_EQ(BitConverter::ToFloatLE(bytes[0]), value);
    }
}

TEST(BitConverterTest, BitCasts) {
    EXPECT_EQ(BitConverter::ToUintBits(-0.0), 0x8000000000000000u);
    const double back = BitConverter::ToDoubleBits(0x8000000000000000u);
    // This proves just a zero, as 0.0 equals -0.0; the sign bit needs the check that follows.
    EXPECT_EQ(back, 0.0);
    EXPECT_TRUE(std::signbit(back));
    EXPECT_EQ(BitConverter::ToUint32Bits(1.0f), 0x3F800000u);
    EXPECT_EQ(BitConverter::ToFloatBits(0x3F800000u), 1.0f);
    EXPECT_TRUE(std::isnan(BitConverter::ToDoubleBits(0x7FF8000000000000u)));
}

TEST(BitConverterTest, UuidNetworkForm) {
    // Sent most significant byte first, the fields read straight through: time_low 0x00112233
    // gives 00 11 22 33. Copied as it lies in memory on a little-endian machine, it would start
    // with 33.
    const Uuid uuid = {0x00112233, 0x4455, 0x6677, 0x88, 0x99, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    const Bytes expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes bytes = Written(16, [&](uint8_t& b) { BitConverter::FromUuid(b, uuid); });
    EXPECT_EQ(bytes, expected);

    const Uuid returned = BitConverter::ToUuid(bytes[0]);
    // No field of `uuid` is zero, so one that the filling overload leaves out stays zero here and
    // is noticed.
    Uuid filled{};
    BitConverter::ToUuid(bytes[0], filled);
    for (const Uuid* read : std::array<const Uuid*, 2>{&returned, &filled}) {
        EXPECT_EQ(read->time_low, uuid.time_low);
        EXPECT_EQ(read->time_mid, uuid.time_mid);
        EXPECT_EQ(read->time_hi_and_version, uuid.time_hi_and_version);
        EXPECT_EQ(read->clock_seq_hi_and_reserved, uuid.clock_seq_hi_and_reserved);
        EXPECT_EQ(read->clock_seq_low, uuid.clock_seq_low);
        // Copied into vectors because comparing the raw arrays would compare their addresses.
        EXPECT_EQ(Bytes(read->node, read->node + 6), Bytes(uuid.node, uuid.node + 6));
    }
}

// One row of a number-parsing table; `value` counts only when `ok`.
template <typename T>
struct ParseCase {
    const char* name;
    // A std::string, not a C string, so that a row can hold a zero byte in the middle.
    std::string text;
    // 0 lets the text decide: "0x10" is 16, "010" is 8 and "10" is 10.
    int radix;
    bool ok;
    T value;
};

// Checks each row, and that a failed parse leaves the output as it was.
template <typename T, size_t N, typename Parse>
void ExpectParses(const ParseCase<T> (&cases)[N], Parse parse) {
    for (const ParseCase<T>& c : cases) {
        // No row expects 77, so a success that stores nothing and a failure that stores 0 both
        // show up.
        T out = 77;
        EXPECT_EQ(parse(c.text, out, c.radix), c.ok) << c.name;
        EXPECT_EQ(out, c.ok ? c.value : T{77}) << c.name;
    }
}

TEST(BitConverterTest, TryParseSignedTable) {
    // The range is uneven: -9223372036854775808 fits, while the same digits without the sign are
    // one too large. Radix 1, 37 and -1 are refused even for "0". Leading white space, which
    // strtoll would skip, is refused too. The literal with the zero byte is split because "\02"
    // would be read as a single octal escape.
    const ParseCase<int64_t> cases[] = {
        {"negative decimal", "-42", 10, true, -42},
        {"plus sign", "+42", 10, true, 42},
        {"zero", "0", 10, true, 0},
        {"largest", "9223372036854775807", 10, true, std::numeric_limits<int64_t>::max()},
        {"smallest", "-9223372036854775808", 10, true, std::numeric_limits<int64_t>::min()},
        {"two to the 63rd", "9223372036854775808", 10, false, 0},
        {"below the smallest", "-9223372036854775809", 10, false, 0},
        {"far out of range", "123456789012345678901234567890", 10, false, 0},
        {"hex", "-ff", 16, true, -255},
        {"hex prefix", "-0xFF", 16, true, -255},
        {"radix 0 hex", "0x10", 0, true, 16},
        {"radix 0 octal", "010", 0, true, 8},
        {"radix 0 decimal", "10", 0, true, 10},
        {"radix 0 bad octal", "09", 0, false, 0},
        {"radix 36", "zz", 36, true, 35 * 36 + 35},
        {"binary", "101", 2, true, 5},
        {"digit beyond the radix", "2", 2, false, 0},
        {"prefix only", "0x", 16, false, 0},
        {"prefix in decimal", "0x10", 10, false, 0},
        {"radix 1", "0", 1, false, 0},
        {"radix 37", "0", 37, false, 0},
        {"negative radix", "0", -1, false, 0},
        {"leading space", " 42", 10, false, 0},
        {"leading tab", "\t42", 10, false, 0},
        {"leading line feed", "\n42", 10, false, 0},
        {"leading carriage return", "\r42", 10, false, 0},
        {"leading vertical tab", "\v42", 10, false, 0},
        {"leading form feed", "\f42", 10, false, 0},
        {"blank after the sign", "- 42", 10, false, 0},
        {"trailing space", "42 ", 10, false, 0},
        {"inner space", "4 2", 10, false, 0},
        {"empty", "", 10, false, 0},
        {"sign only", "-", 10, false, 0},
        {"two signs", "--1", 10, false, 0},
        {"letters", "abc", 10, false, 0},
        {"embedded zero byte",
         std::string("4\0"
                     "2",
                     3),
         10, false, 0},
    };
    ExpectParses(cases, BitConverter::TryParseSigned);
}

TEST(BitConverterTest, TryParseUnsignedTable) {
    // Unlike the signed parser, this one refuses a plus sign. strtoull would take "-1" and wrap it
    // to the largest value; here it fails. Sixteen f digits fill 64 bits exactly, and a
    // seventeenth digit overflows. Length alone is no overflow: the row with leading zeros has
    // more than the 20 digits of the largest value and still gives 1.
    const ParseCase<uint64_t> cases[] = {
        {"decimal", "8080", 10, true, 8080},
        {"hex", "ff", 16, true, 255},
        {"hex prefix", "0xff", 16, true, 255},
        {"upper hex prefix", "0XFF", 16, true, 255},
        {"radix 0 hex", "0x1F", 0, true, 31},
        {"largest", "18446744073709551615", 10, true, std::numeric_limits<uint64_t>::max()},
        {"largest hex", "ffffffffffffffff", 16, true, std::numeric_limits<uint64_t>::max()},
        {"two to the 64th", "18446744073709551616", 10, false, 0},
        {"hex beyond 64 bits", "10000000000000000", 16, false, 0},
        {"leading zeros", "000000000000000000000001", 10, true, 1},
        {"plus", "+5", 10, false, 0},
        {"minus", "-5", 10, false, 0},
        {"minus one would wrap", "-1", 10, false, 0},
        {"minus after a blank", " -1", 10, false, 0},
        {"minus after a line feed", "\n-1", 10, false, 0},
        {"leading space", " 5", 10, false, 0},
        {"trailing garbage", "5x", 10, false, 0},
        {"empty", "", 10, false, 0},
    };
    ExpectParses(cases, BitConverter::TryParseUnsigned);
}

TEST(BitConverterTest, TryParseDoubleTable) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity is accepted when spelled out but not when it comes from overflow, and 1e-999 fails
    // rather than becoming 0. "0x1p4" is 1 times 2 to the 4th, so 16. The long rows put the
    // deciding characters after 200 others: text cut short before them would give 0 instead of
    // 1.25, or miss the x.
    const Case cases[] = {
        {"exponent", "1e3", true, 1000},
        {"fraction", "-2.5", true, -2.5},
        {"plus sign", "+.5", true, 0.5},
        {"hex float", "0x1p4", true, 16},
        {"inf", "inf", true, inf},
        {"infinity any case", "-InFiNiTy", true, -inf},
        {"zero", "0", true, 0},
        {"overflow", "1e999", false, 0},
        {"underflow", "1e-999", false, 0},
        {"text left over", "1.5x", false, 0},
        {"trailing space", "1.5 ", false, 0},
        {"leading space", " 1.5", false, 0},
        {"leading line feed", "\n1.5", false, 0},
        {"empty", "", false, 0},
        {"dot only", ".", false, 0},
        {"letters", "abc", false, 0},
        {"long text", std::string(200, '0') + "1.25", true, 1.25},
        {"long text left over", std::string(200, '1') + "x", false, 0},
        {"embedded zero byte",
         std::string("1\0"
                     "5",
                     3),
         false, 0},
    };
    for (const Case& c : cases) {
        double out = 777;
        EXPECT_EQ(BitConverter::TryParseDouble(c.text, out), c.ok) << c.name;
        EXPECT_EQ(out, c.ok ? c.value : 777) << c.name;
    }
    // Kept out of the table because NaN equals nothing, itself included, so the comparison there
    // would fail on a correct result.
    double nan = 0;
    EXPECT_TRUE(BitConverter::TryParseDouble("NaN", nan));
    EXPECT_TRUE(std::isnan(nan));
}

}  // namespace
