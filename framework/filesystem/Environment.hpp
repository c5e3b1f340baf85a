#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Platform::Environment {

// The platform's name and the process's environment variables. Texts are UTF-8 bytes,
// as the system keeps them. The environment is one store shared by all threads and not
// guarded here: a SetVariable while another thread reads it is the caller's to coordinate.

// Separates the entries of PATH.
constexpr char EnvPathSeperator = ':';

// "Linux".
std::string GetPlatform();

// The variable's current value; no value when it is not set.
std::optional<std::string> GetVariable(std::string name);
// Sets the variable to `value`, or removes it when there is none. A name the system
// refuses (empty, or holding '=') changes nothing; that is not reported.
void SetVariable(std::string name, std::optional<std::string> value);
// Appends every (name, value) of the environment in the system's order; the value is what
// follows the first '=', and an entry without one has an empty value.
void GetEnvironmentVariables(std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace Velmor::Framework::Platform::Environment
