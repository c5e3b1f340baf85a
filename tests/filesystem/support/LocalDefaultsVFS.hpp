#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/filesystem/LocalFilesystem.hpp"
#include "framework/filesystem/VFS.hpp"

namespace Velmor::Tests {

// A filesystem that keeps every default of VFS and reaches real files through LocalFS for
// the operations that have none, so the defaults can be watched at work on a real tree.
// Each removal and creation is logged with its path relative to `root`.
class LocalDefaultsVFS : public Framework::Filesystem::VFS {
public:
    using VFSPath = Framework::Filesystem::VFSPath;

    explicit LocalDefaultsVFS(VFSPath root) : root(std::move(root)) {}

    std::shared_ptr<Framework::Streams::Stream> OpenFile(const VFSPath& path, const std::string& mode) override {
        return Framework::Filesystem::LocalFS->OpenFile(path, mode);
    }
    Framework::Filesystem::VFSPathEnumerator EnumeratePaths(const VFSPath& path) override {
        return Framework::Filesystem::LocalFS->EnumeratePaths(path);
    }
    std::string VFSPathToSystem(const VFSPath& path) override {
        return Framework::Filesystem::LocalFS->VFSPathToSystem(path);
    }
    VFSPath SystemToVFSPath(const std::string& path) override {
        return Framework::Filesystem::LocalFS->SystemToVFSPath(path);
    }
    bool Stat(const VFSPath& path, Framework::Filesystem::StatData& data) override {
        return Framework::Filesystem::LocalFS->Stat(path, data);
    }
    void CreateDirectory(const VFSPath& path) override {
        Record("mkdir ", path);
        Framework::Filesystem::LocalFS->CreateDirectory(path);
    }
    void DeleteDirectory(const VFSPath& path) override {
        Record("rmdir ", path);
        Framework::Filesystem::LocalFS->DeleteDirectory(path);
    }
    void DeleteFile(const VFSPath& path) override {
        Record("rm ", path);
        Framework::Filesystem::LocalFS->DeleteFile(path);
    }

    // The position of `entry` in the log, or -1.
    int Position(const std::string& entry) const {
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] == entry) return static_cast<int>(i);
        }
        return -1;
    }

    VFSPath root;
    std::vector<std::string> log;

private:
    void Record(const char* what, const VFSPath& path) { log.push_back(what + path.MakeRelative(root).ToString()); }
};

}  // namespace Velmor::Tests
