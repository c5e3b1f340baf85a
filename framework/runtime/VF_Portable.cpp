/*
 * Fills the process-wide folder overrides from a JSON file beside the executable. The entry point
 * that takes a path finds the file, checks its outer shape and picks one of two routes by its type
 * string: a table-driven pass over the file's own entries, or a pass that combines environment
 * variables with choices made in the file. Both routes write straight into the shared
 * portable_config, and both settle the user folder before the folders derived from it. A folder
 * for which a route finds no usable value is not written.
 */
#include "framework/runtime/VF_Portable.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "framework/filesystem/Environment.hpp"
#include "framework/filesystem/FSHelpers.hpp"
#include "framework/filesystem/LocalFilesystem.hpp"
#include "framework/filesystem/SpecialFolders.hpp"
#include "framework/filesystem/VFSPath.hpp"
#include "framework/runtime/VF_ProcessUtils.hpp"
#include "framework/serialization/Json.hpp"

namespace Velmor::Framework {

namespace {

using Filesystem::LocalFS;
using Filesystem::VFSPath;
using Platform::Environment::PortableConfig;
using Platform::Environment::portable_config;
using Serialization::Json::JObject;
using Serialization::Json::JToken;

using Override = std::optional<VFSPath> PortableConfig::*;

// The last executable path handed to VF_AllowPortable.
std::optional<std::string> _argv0;

constexpr const char* kPortableFile = "portable.json";
// The outside launcher's name: its "portable_type" value and the prefix of its folder variables.
constexpr const char* kLauncher = "PortableApps.com";
// Read under this exact name, without the kLauncher prefix that the other folder variables carry.
constexpr const char* kLauncherDataDir = "PAL:DataDir";
// Under the home folder of the launcher layout.
constexpr const char* kLauncherUserFolder = "VF_User";

// Ties a member of "portable_data" to the override it fills; the pointer to member lets one loop
// serve all the folders.
struct FolderEntry {
    const char* key;
    Override field;
    // Where "default" puts it under the user folder; null for "user" itself.
    const char* defaultName;
};

// In the order a file's entries are applied: "user" first, so "default" sees it.
constexpr std::array<FolderEntry, 12> kFolderEntries = {{
    {"user", &PortableConfig::user, nullptr},
    {"documents", &PortableConfig::documents, "Documents"},
    {"downloads", &PortableConfig::downloads, "Downloads"},
    {"desktop", &PortableConfig::desktop, "Desktop"},
    {"pictures", &PortableConfig::pictures, "Pictures"},
    {"videos", &PortableConfig::videos, "Videos"},
    {"music", &PortableConfig::music, "Music"},
    {"config", &PortableConfig::config, "Config"},
    {"cache", &PortableConfig::cache, "Cache"},
    {"data", &PortableConfig::data, "Data"},
    {"state", &PortableConfig::state, "State"},
    {"temp", &PortableConfig::temp, "Temp"},
}};

// A folder of the launcher layout, left alone when the file's `flag` member is true.
struct LauncherFolder {
    const char* flag;
    Override field;
    const char* name;
};

// Passed by the launcher in variables named after it and `name` ("PortableApps.comMusic").
constexpr std::array<LauncherFolder, 4> kLauncherFolders = {{
    {"system_documents", &PortableConfig::documents, "Documents"},
    {"system_pictures", &PortableConfig::pictures, "Pictures"},
    {"system_videos", &PortableConfig::videos, "Videos"},
    {"system_music", &PortableConfig::music, "Music"},
}};

// Placed under the user folder as `name`.
constexpr std::array<LauncherFolder, 5> kLauncherUserSubFolders = {{
    {"system_config", &PortableConfig::config, "Config"},
    {"system_cache", &PortableConfig::cache, "Cache"},
    {"system_data", &PortableConfig::data, "Data"},
    {"system_state", &PortableConfig::state, "State"},
    {"system_temp", &PortableConfig::temp, "Temp"},
}};

// Gives nullopt when the typed lookup fails, so callers treat that like an entry that was never
// written.
std::optional<std::string> StringMember(const JObject& object, const std::string& key) {
    std::string value;
    if (!object.TryGetValueAsType(key, value)) return std::nullopt;
    return value;
}

// True only for a member that is the bool true.
bool FlagSet(const JObject& object, const std::string& key) {
    bool value = false;
    return object.TryGetValueAsType(key, value) && value;
}

std::optional<VFSPath> SystemVariablePath(const std::string& name) {
    std::optional<std::string> value = Platform::Environment::GetVariable(name);
    if (!value) return std::nullopt;
    return LocalFS->SystemToVFSPath(*value);
}

// With `dir` /opt/app and `relative` set, "user": "home" gives /opt/app/home, and "music":
// "default" then gives /opt/app/home/Music.
void ApplyFolderEntries(const JObject& data, const VFSPath& dir, bool relative) {
    for (const FolderEntry& entry : kFolderEntries) {
        std::optional<std::string> text = StringMember(data, entry.key);
        if (!text || *text == "system") continue;
        // The null defaultName of "user" sends it past this branch, so there the word "default" is
        // taken as an ordinary folder name.
        if (*text == "default" && entry.defaultName != nullptr) {
            // Without a user folder there is nothing to build on, and the override stays as it
            // was. The user folder may also come from an earlier call, as it is read from
            // portable_config and not from the file.
            if (portable_config.user) portable_config.*entry.field = *portable_config.user / entry.defaultName;
            continue;
        }
        VFSPath folder = relative ? dir / *text : VFSPath(*text);
        portable_config.*entry.field = folder.CollapseRelativeParents();
    }
}

// "vf_user": under the user folder; "documents": under the launcher's documents folder.
void ApplyLauncherPlacement(const JObject& data, const char* key, Override field, const char* name,
                            const std::optional<VFSPath>& documents) {
    std::optional<std::string> placement = StringMember(data, key);
    if (!placement) return;
    // A placement whose base folder is absent matches neither branch, as does an unknown word; the
    // override is then left alone.
    if (*placement == "vf_user" && portable_config.user) {
        portable_config.*field = *portable_config.user / name;
    } else if (*placement == "documents" && documents) {
        portable_config.*field = *documents / name;
    }
}

void ApplyLauncherEntries(const JObject& data) {
    // Read apart from the loop below, so a true "system_documents" keeps the documents override
    // untouched while "user", "desktop" and "downloads" can still be placed under the launcher's
    // documents folder.
    std::optional<VFSPath> documents = SystemVariablePath(std::string(kLauncher) + "Documents");
    for (const LauncherFolder& folder : kLauncherFolders) {
        if (FlagSet(data, folder.flag)) continue;
        if (auto path = SystemVariablePath(std::string(kLauncher) + folder.name)) {
            portable_config.*folder.field = std::move(*path);
        }
    }

    // An absent entry compares unequal to both words, so the user folder keeps what it held. This
    // must come before the placements and subfolders below, which read it.
    std::optional<std::string> user = StringMember(data, "user");
    if (user == "app") {
        // A data directory of /media/usb/Data makes the user folder /media/usb/Data/VF_User, and
        // the last loop then puts the config folder at /media/usb/Data/VF_User/Config.
        if (auto dataDir = SystemVariablePath(kLauncherDataDir)) portable_config.user = *dataDir / kLauncherUserFolder;
    } else if (user == "documents" && documents) {
        portable_config.user = *documents / kLauncherUserFolder;
    }

    ApplyLauncherPlacement(data, "desktop", &PortableConfig::desktop, "Desktop", documents);
    ApplyLauncherPlacement(data, "downloads", &PortableConfig::downloads, "Downloads", documents);

    for (const LauncherFolder& folder : kLauncherUserSubFolders) {
        // Checked for each folder, so one can stay with the system while its neighbours move.
        if (FlagSet(data, folder.flag) || !portable_config.user) continue;
        portable_config.*folder.field = *portable_config.user / folder.name;
    }
}

}  // namespace

void VF_AllowPortable(std::string path) {
    _argv0 = path;
    // Made absolute before the parent is taken, since a bare file name has no directory part to
    // search in.
    VFSPath dir = LocalFS->SystemToVFSPath(path).MakeAbsolute().GetParent();
    VFSPath file = dir / kPortableFile;
    if (!LocalFS->FileExists(file)) return;

    // Decoding finishes before the first override is written, so an exception from it leaves
    // portable_config unchanged.
    JToken root = Serialization::Json::Json::Decode(Filesystem::Helpers::ReadAllText(LocalFS, file));
    const JObject* object = std::get_if<JObject>(&root);
    if (object == nullptr) return;
    JObject data;
    std::string type;
    // Both members are needed before anything is applied; a type that matches neither branch below
    // also changes nothing.
    if (!object->TryGetValueAsType("portable_data", data) || !object->TryGetValueAsType("portable_type", type)) {
        return;
    }

    if (type == kLauncher) {
        ApplyLauncherEntries(data);
    } else if (type == "relative" || type == "absolute") {
        ApplyFolderEntries(data, dir, type == "relative");
    }
}

void VF_AllowPortable() {
    std::string executable = VF_GetExecutableName();
    if (!executable.empty()) VF_AllowPortable(std::move(executable));
}

}  // namespace Velmor::Framework
