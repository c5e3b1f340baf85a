#pragma once

#include <string_view>

namespace Velmor::Framework::Crypto::internal {

// The built-in root certificates as one PEM text. Defined by a source file that the
// build generates (tools/GenerateRootBundle.cmake), not by hand-written code.
std::string_view RootBundle();

}  // namespace Velmor::Framework::Crypto::internal
