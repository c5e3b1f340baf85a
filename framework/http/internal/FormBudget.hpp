#pragma once

#include <cstddef>

namespace Velmor::Framework::Http::internal {

// Most fields one form may bring, and most bytes: the received bytes of a URL-encoded
// body, or the names and values of the plain fields of a multipart body (file parts stream
// to their destinations and count as fields only). A form past either is refused with 413.
constexpr size_t kMaxFormFields = 10000;
constexpr size_t kMaxFormBytes = 8 * 1024 * 1024;

// What the fields of one form may still take, so that neither a flood of empty fields nor
// one huge value can grow the server without bound. One form, one thread.
class FormBudget {
public:
    // Counts one more field; false once there would be more than kMaxFormFields.
    bool TakeField() {
        if (fieldsLeft == 0) return false;
        --fieldsLeft;
        return true;
    }
    // Counts `bytes` more; false once they would pass kMaxFormBytes.
    bool TakeBytes(size_t bytes) {
        if (bytes > bytesLeft) return false;
        bytesLeft -= bytes;
        return true;
    }

private:
    size_t fieldsLeft = kMaxFormFields;
    size_t bytesLeft = kMaxFormBytes;
};

}  // namespace Velmor::Framework::Http::internal
