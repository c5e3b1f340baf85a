#include "framework/filesystem/internal/XdgFolders.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "framework/filesystem/Environment.hpp"

namespace Velmor::Framework::Platform::internal {

namespace {

constexpr std::string_view kHomeVariable = "$HOME";
// Room for one password-database entry when the system suggests no size.
constexpr size_t kDefaultPasswdBuffer = 16 * 1024;

std::string HomeFromPasswordDatabase() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : kDefaultPasswdBuffer);
    passwd entry = {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        throw std::runtime_error("Unable to determine the home directory");
    }
    return found->pw_dir;
}

// The variable's value when it is an absolute path; relative values are invalid there.
std::optional<std::string> AbsoluteVariable(const char* name) {
    std::optional<std::string> value = Environment::GetVariable(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return value;
}

std::string BaseDirectory(const char* variable, const char* underHome) {
    if (auto value = AbsoluteVariable(variable)) return *value;
    return getHomeDir() + underHome;
}

// The text between the double quotes of `quoted`, with backslash escapes undone; no
// value when it is not one complete double-quoted text.
std::optional<std::string> Unquote(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
    std::string text;
    for (size_t i = 1; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') {
            if (i + 1 != quoted.size()) return std::nullopt;
            return text;
        }
        if (c == '\\' && i + 1 < quoted.size()) c = quoted[++i];
        text.push_back(c);
    }
    return std::nullopt;
}

// The folder a value of user-dirs.dirs names: "$HOME" followed by nothing or by "/..."
// is under home, "/..." is taken as it is, anything else is no folder.
std::optional<std::string> ResolveUserDir(const std::string& value) {
    if (value.starts_with(kHomeVariable)) {
        std::string_view rest = std::string_view(value).substr(kHomeVariable.size());
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        return getHomeDir() + std::string(rest);
    }
    if (!value.empty() && value.front() == '/') return value;
    return std::nullopt;
}

// The folder the file gives for `key`; the last usable line for it wins, as when the file
// is read by a shell.
std::optional<std::string> LookupUserDir(std::string_view key) {
    std::ifstream file(getConfigHome() + "/user-dirs.dirs");
    std::optional<std::string> folder;
    std::string line;
    while (std::getline(file, line)) {
        std::string_view rest = line;
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with(key) || rest.size() == key.size() || rest[key.size()] != '=') continue;
        rest.remove_prefix(key.size() + 1);
        rest.remove_suffix(rest.size() - (rest.find_last_not_of(" \t\r") + 1));
        if (std::optional<std::string> value = Unquote(rest)) {
            if (std::optional<std::string> resolved = ResolveUserDir(*value)) folder = std::move(resolved);
        }
    }
    return folder;
}

std::string UserDir(std::string_view key, const char* defaultName) {
    if (std::optional<std::string> folder = LookupUserDir(key)) return *folder;
    return getHomeDir() + "/" + defaultName;
}

}  // namespace

std::string getHomeDir() {
    std::optional<std::string> home = Environment::GetVariable("HOME");
    if (home && !home->empty()) return *home;
    return HomeFromPasswordDatabase();
}

std::string getDesktopFolder() { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }
std::string getDocumentsFolder() { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }
std::string getDownloadFolder() { return UserDir("XDG_DOWNLOAD_DIR", "Downloads"); }
std::string getMusicFolder() { return UserDir("XDG_MUSIC_DIR", "Music"); }
std::string getPicturesFolder() { return UserDir("XDG_PICTURES_DIR", "Pictures"); }
std::string getVideoFolder() { return UserDir("XDG_VIDEOS_DIR", "Videos"); }

std::string getConfigHome() { return BaseDirectory("XDG_CONFIG_HOME", "/.config"); }
std::string getStateDir() { return BaseDirectory("XDG_STATE_HOME", "/.local/state"); }
std::string getDataHome() { return BaseDirectory("XDG_DATA_HOME", "/.local/share"); }
std::string getCacheDir() { return BaseDirectory("XDG_CACHE_HOME", "/.cache"); }

}  // namespace Velmor::Framework::Platform::internal
