/*
 * Gives a test its own directory on disk, with helpers to write a file into it and read one back
 * whole.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace Velmor::Tests {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's writable buffer.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The overload with an error code does not throw for file system errors, which would end
        // the program from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path File(const std::string& name, const std::string& content) const {
        std::filesystem::path file = path / name;
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string Contents(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path path;
};

}  // namespace Velmor::Tests
