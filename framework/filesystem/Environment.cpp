#include "framework/filesystem/Environment.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "framework/core/HttpUtils.hpp"
#include "framework/filesystem/LocalFilesystem.hpp"

extern char** environ;

namespace Velmor::Framework::Platform::Environment {

namespace {

using Filesystem::LocalFS;
using Filesystem::VFSPath;

// A file the process may execute; a link counts by what it leads to, as it does for the
// system when it starts a program. Only looks at the entry.
bool IsExecutableFile(const VFSPath& path) {
    std::string text = LocalFS->VFSPathToSystem(path);
    struct stat info = {};
    return ::stat(text.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::eaccess(text.c_str(), X_OK) == 0;
}

// PATH, or when it is not set the system's default search path.
std::string SearchPath() {
    if (std::optional<std::string> path = GetVariable("PATH")) return *path;
    size_t length = ::confstr(_CS_PATH, nullptr, 0);
    std::string fallback(length, '\0');
    if (length == 0 || ::confstr(_CS_PATH, fallback.data(), length) == 0) return "";
    fallback.resize(length - 1);
    return fallback;
}

}  // namespace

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

VFSPath GetRealExecutablePath(VFSPath path) {
    if (!path.relative || path.parts.empty()) return path;
    // A name with a directory part is never searched for, and a bare name is not taken from
    // the current directory unless PATH says so: a file planted there must not stand in for
    // a program of the system.
    if (path.parts.size() > 1) return IsExecutableFile(path) ? path.MakeAbsolute() : path;
    for (const std::string& directory :
         Http::HttpUtils::SplitString(SearchPath(), {&EnvPathSeperator, 1}, Http::HttpUtils::kNoLimit)) {
        // An empty entry stands for the current directory and gives a relative candidate.
        VFSPath candidate = LocalFS->SystemToVFSPath(directory) / path;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return path;
}

}  // namespace Velmor::Framework::Platform::Environment
