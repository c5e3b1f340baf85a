#include "framework/filesystem/Environment.hpp"

#include <cstdlib>

#include <unistd.h>

#include "framework/core/HttpUtils.hpp"

extern char** environ;

namespace Velmor::Framework::Platform::Environment {

std::string GetPlatform() { return "Linux"; }

std::optional<std::string> GetVariable(std::string name) {
    // Copied at once: the text belongs to the environment, which a later change may free.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void SetVariable(std::string name, std::optional<std::string> value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void GetEnvironmentVariables(std::vector<std::pair<std::string, std::string>>& vars) {
    if (environ == nullptr) return;
    std::vector<std::string> pieces;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        pieces.clear();
        Http::HttpUtils::SplitString(pieces, *entry, "=", 2);
        vars.emplace_back(std::move(pieces[0]), pieces.size() > 1 ? std::move(pieces[1]) : std::string());
    }
}

}  // namespace Velmor::Framework::Platform::Environment
