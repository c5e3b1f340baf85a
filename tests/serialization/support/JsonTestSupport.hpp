/*
 * Runs a decoder over a table of bad inputs and compares the type and the exact text of what it
 * throws.
 */
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace Velmor::Tests
