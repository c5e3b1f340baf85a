#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Platform::Environment {

// The platform's name, the process's environment variables and the lookup of a program
// along PATH. Texts are UTF-8 bytes, as the system keeps them. The environment is one
// store shared by all threads and not guarded here: a SetVariable while another thread
// reads it is the caller's to coordinate.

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

// Where the program `path` would be started from. An absolute path is returned as it is.
// The empty path, too.
// A relative path with a directory part (such as "./tool" or "bin/tool") resolves against
// the current directory when an executable file is there. A bare name is looked up in
// each directory of PATH in order (an empty entry meaning the current directory, unset
// PATH meaning the system's default search path); the first executable file found gives
// the result, relative when its entry was. Executable: a file, or a link to one, that the process may execute. Nothing
// found: `path` unchanged. Only looks; never runs anything.
Filesystem::VFSPath GetRealExecutablePath(Filesystem::VFSPath path);

}  // namespace Velmor::Framework::Platform::Environment
