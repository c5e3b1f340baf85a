#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/serialization/JsonValue.hpp"

namespace Velmor::Tests {

enum class Thrown { RuntimeError, InvalidArgument, OutOfRange };

struct DecodeErrorCase {
    const char* name;
    std::string text;
    Thrown type;
    std::string message;
};

// Checks that `decode` throws, for each row's text, an exception of the row's type whose
// message is the row's message.
template <class Decode>
void ExpectDecodeErrors(Decode decode, const std::vector<DecodeErrorCase>& cases) {
    // The checks are non-fatal and each row is traced by name, so one run reports all failing
    // rows. Classes derived from the three caught types count as their base; any other exception
    // leaves the loop and the remaining rows are not run.
    for (const DecodeErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(std::string_view(c.text));
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.type, Thrown::InvalidArgument);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.type, Thrown::OutOfRange);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.type, Thrown::RuntimeError);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

struct NumberCase {
    const char* name;
    std::string text;
    std::variant<long long, double> expected;
};

// Checks that `read` gives, for each row's text, the row's integer, or its double bit for bit
// (so that -0 is not 0 and a subnormal is not rounded to zero).
inline void ExpectNumbers(const std::function<Framework::Serialization::Json::JToken(const std::string&)>& read,
                          const std::vector<NumberCase>& cases) {
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        Framework::Serialization::Json::JToken value;
        ASSERT_NO_THROW(value = read(c.text));
        if (const auto* integer = std::get_if<long long>(&c.expected)) {
            const auto* got = std::get_if<long long>(&value);
            ASSERT_NE(got, nullptr) << "not an integer, alternative " << value.index();
            EXPECT_EQ(*got, *integer);
            continue;
        }
        const double expected = std::get<double>(c.expected);
        const auto* got = std::get_if<double>(&value);
        ASSERT_NE(got, nullptr) << "not a double, alternative " << value.index();
        EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(expected)) << *got << " for " << expected;
    }
}

// Numbers that both JSON readers must read alike: an exponent makes a double, and what lies
// beyond long long, or below the smallest normal double, comes as the nearest double.
inline std::vector<NumberCase> ExponentAndRangeCases() {
    return {
        {"exponent without point", "1e5", 100000.0},
        {"negative exponent", "-2e-3", -0.002},
        {"capital E and plus sign", "3E+2", 300.0},
        {"zero with exponent", "0e7", 0.0},
        {"negative zero with exponent", "-0e0", -0.0},
        {"exponent and trailing bytes", "1e2x", 100.0},
        {"point after the exponent", "12e3.5", 12000.0},
        {"letter without digits leaves the integer", "7e", 7LL},
        {"letter and sign without digits leave the integer", "7e-", 7LL},
        {"largest integer stays exact", "9223372036854775807", 9223372036854775807LL},
        {"one past the largest integer", "9223372036854775808", 9223372036854775808.0},
        {"one below the smallest integer", "-9223372036854775809", -9223372036854775809.0},
        {"twenty digits", "99999999999999999999", 1e20},
        {"large integer with trailing bytes", "18446744073709551616abc", 18446744073709551616.0},
        {"subnormal", "2.0e-320", 2.0e-320},
        {"smallest subnormal", "4.9e-324", 4.9e-324},
        {"subnormal without point", "1e-310", 1e-310},
        {"underflow to zero", "1.0e-400", 0.0},
        {"underflow keeps the sign", "-1e-400", -0.0},
    };
}

}  // namespace Velmor::Tests
