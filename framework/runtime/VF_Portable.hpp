#pragma once

#include <string>

namespace Velmor::Framework {

// Portable mode: an application that finds "portable.json" beside its executable keeps its
// user folders where that file says, by filling Platform::Environment::portable_config,
// which every special-folder getter reads first. Call it once at start, before other
// threads ask for folders: the overrides are written without a lock.
//
// "portable.json" is an object with "portable_type" ("relative", "absolute" or
// "PortableApps.com") and "portable_data" (an object of folder entries). With "relative"
// each entry ("user", "documents", "downloads", "desktop", "pictures", "videos", "music",
// "config", "cache", "data", "state", "temp") is a folder under the executable's
// directory, with "absolute" a path of its own; "system" keeps the folder as it is and
// "default" puts it under the "user" folder ("Documents", "Config" and so on). The
// PortableApps.com type takes the launcher's folders from its environment variables.
// A missing or ill-formed file changes nothing; only text that is not JSON throws (the
// reader's exception), and then too nothing has changed.

// Reads "portable.json" in the directory of the executable at `path` and fills the
// overrides it names; the others keep what they held.
void VF_AllowPortable(std::string path);
// VF_AllowPortable with VF_GetExecutableName(); does nothing when that is empty.
void VF_AllowPortable();

}  // namespace Velmor::Framework
