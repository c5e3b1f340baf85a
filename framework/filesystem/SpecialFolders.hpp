#pragma once

#include <optional>

#include "framework/filesystem/VFSPath.hpp"

namespace Velmor::Framework::Platform::Environment {

// Folder overrides of the process, all empty at start. Portable mode fills them; each
// special-folder getter answers from its own field when it holds a path, used as it is
// stored (it need not exist). Not guarded: filled before other threads ask for folders.
struct PortableConfig {
    std::optional<Filesystem::VFSPath> desktop;
    std::optional<Filesystem::VFSPath> documents;
    std::optional<Filesystem::VFSPath> music;
    std::optional<Filesystem::VFSPath> pictures;
    std::optional<Filesystem::VFSPath> videos;
    std::optional<Filesystem::VFSPath> downloads;
    std::optional<Filesystem::VFSPath> user;
    std::optional<Filesystem::VFSPath> config;
    std::optional<Filesystem::VFSPath> state;
    std::optional<Filesystem::VFSPath> data;
    std::optional<Filesystem::VFSPath> cache;
    std::optional<Filesystem::VFSPath> temp;
};

extern PortableConfig portable_config;

}  // namespace Velmor::Framework::Platform::Environment

namespace Velmor::Framework::Platform::Environment::SpecialFolders {

// Where the user's standard folders are: the override of portable_config when it holds
// one, else the system's answer by the freedesktop.org conventions (user-dirs.dirs and
// the XDG base-directory variables, with their usual defaults under the home folder).
// Nothing tests that a folder exists. A system lookup that fails throws: std::runtime_error
// when no home folder can be found, std::filesystem::filesystem_error from GetTemp. Each
// getter reads only its own override: with only `user` set, GetDocuments still answers
// the system's documents folder.
Filesystem::VFSPath GetDesktop();
Filesystem::VFSPath GetDocuments();
Filesystem::VFSPath GetMusic();
Filesystem::VFSPath GetPictures();
Filesystem::VFSPath GetVideos();
Filesystem::VFSPath GetDownloads();
Filesystem::VFSPath GetHomeFolder();
// $XDG_CONFIG_HOME, $XDG_STATE_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME or their defaults.
Filesystem::VFSPath GetConfig();
Filesystem::VFSPath GetState();
Filesystem::VFSPath GetData();
Filesystem::VFSPath GetCache();
// The standard library's temporary directory ($TMPDIR, else /tmp).
Filesystem::VFSPath GetTemp();

}  // namespace Velmor::Framework::Platform::Environment::SpecialFolders
