#pragma once

#include <string>

namespace Velmor::Framework::Platform::internal {

// The user's folders by the freedesktop.org conventions, as UTF-8 text, looked up afresh
// on every call from the environment, the password database and user-dirs.dirs. None of
// them tests that the folder exists. Each throws std::runtime_error when the home folder
// cannot be determined.

// $HOME, or the home folder of the user in the password database when HOME is unset or
// empty.
std::string getHomeDir();

// The entries of $XDG_CONFIG_HOME/user-dirs.dirs (XDG_DESKTOP_DIR and so on, written as
// "$HOME/..." or as an absolute path); a missing file, entry, or an entry of another
// form gives home/Desktop, home/Documents, home/Downloads, home/Music, home/Pictures or
// home/Videos.
std::string getDesktopFolder();
std::string getDocumentsFolder();
std::string getDownloadFolder();
std::string getMusicFolder();
std::string getPicturesFolder();
std::string getVideoFolder();

// $XDG_CONFIG_HOME, $XDG_STATE_HOME, $XDG_DATA_HOME and $XDG_CACHE_HOME when set to an
// absolute path; otherwise home/.config, home/.local/state, home/.local/share and
// home/.cache.
std::string getConfigHome();
std::string getStateDir();
std::string getDataHome();
std::string getCacheDir();

}  // namespace Velmor::Framework::Platform::internal
