/*
 * Answers where the user's folders are by pairing each field of one shared override record with
 * one system lookup. Every getter passes its pair to OverrideOr, which makes the choice. Results
 * are not kept, so a change to the record shows in the next call.
 */
#include "framework/filesystem/SpecialFolders.hpp"

#include <filesystem>
#include <string>

#include "framework/filesystem/internal/XdgFolders.hpp"

namespace Velmor::Framework::Platform::Environment {

PortableConfig portable_config;

namespace SpecialFolders {

namespace {

using Filesystem::VFSPath;

// The lookup comes as a function pointer so that it runs only without an override; a set field
// therefore also spares the caller the exceptions of a failing lookup.
VFSPath OverrideOr(const std::optional<VFSPath>& override, std::string (*systemLookup)()) {
    if (override) return *override;
    return VFSPath(systemLookup());
}

// Wraps the library call, which returns a path, to fit the string-returning pointer that
// OverrideOr takes.
std::string SystemTemp() { return std::filesystem::temp_directory_path().string(); }

}  // namespace

VFSPath GetDesktop() { return OverrideOr(portable_config.desktop, internal::getDesktopFolder); }
VFSPath GetDocuments() { return OverrideOr(portable_config.documents, internal::getDocumentsFolder); }
VFSPath GetMusic() { return OverrideOr(portable_config.music, internal::getMusicFolder); }
VFSPath GetPictures() { return OverrideOr(portable_config.pictures, internal::getPicturesFolder); }
VFSPath GetVideos() { return OverrideOr(portable_config.videos, internal::getVideoFolder); }
VFSPath GetDownloads() { return OverrideOr(portable_config.downloads, internal::getDownloadFolder); }
VFSPath GetHomeFolder() { return OverrideOr(portable_config.user, internal::getHomeDir); }
VFSPath GetConfig() { return OverrideOr(portable_config.config, internal::getConfigHome); }
VFSPath GetState() { return OverrideOr(portable_config.state, internal::getStateDir); }
VFSPath GetData() { return OverrideOr(portable_config.data, internal::getDataHome); }
VFSPath GetCache() { return OverrideOr(portable_config.cache, internal::getCacheDir); }
VFSPath GetTemp() { return OverrideOr(portable_config.temp, SystemTemp); }

}  // namespace SpecialFolders

}  // namespace Velmor::Framework::Platform::Environment
