#pragma once

#include "framework/core/Stream.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/http/internal/RequestFraming.hpp"

namespace Velmor::Framework::Http::internal {

// Decodes a URL-encoded body into `formFields` one field at a time as its bytes arrive, so
// that memory grows with the decoded fields alone, never with the announcement or with the
// count of separators. The type counts without its parameters and in any letter case, as
// browsers send "application/x-www-form-urlencoded;charset=UTF-8". A body of known length
// is read up to it from the connection, a chunked one through its decoder, within the same
// bounds. False when the body is refused and answered: 400 for an empty body or one that
// ends before its length, 413 past the form bounds.
// `stream` is the connection the head was read from. Defined with the rest of the form code,
// in ServerContextForms.cpp.
bool ReadUrlEncodedForm(Streams::Stream& stream, ServerContext& ctx, const RequestFraming& framing);

}  // namespace Velmor::Framework::Http::internal
