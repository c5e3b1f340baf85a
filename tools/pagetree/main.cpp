// pagetree SRC DEST: reads one HTML document from a file or standard input ("-") and
// writes its node tree as one JSON document to a file or standard output ("-").

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/core/FileStream.hpp"
#include "tools/internal/ToolLines.hpp"
#include "tools/pagetree/Conversion.hpp"

namespace {

using Velmor::Tools::internal::kOutputWriteError;
using Velmor::Tools::internal::PrintLine;
using Velmor::Tools::internal::ProgramName;
using Velmor::Framework::Streams::FileStream;

constexpr std::string_view kStandardStream = "-";
constexpr const char* kInputError = "ERROR: Input could not be read";
// The open failure keeps its historical wording; failed writes get their own line.
constexpr const char* kOutputOpenError = "ERROR: Output could not be read";
constexpr const char* kSameFileError = "ERROR: Source and destination are the same file";

// Blocks read from the system. With the C library's default buffer of a few kilobytes a large
// page would cost thousands of reads. The destination has no buffer: the JSON writer hands
// the document over in pieces of a quarter megabyte, each written straight from the writer
// rather than copied into a FILE buffer first (a copy of the whole document).
constexpr size_t kFileBufferBytes = 1024 * 1024;
char inputBuffer[kFileBufferBytes];

// One end of the conversion. The program keeps the FILE itself, because only the FILE
// tells whether a read or write failed and whether closing it flushed everything.
struct Endpoint {
    FILE* file = nullptr;
    bool owned = false;    // opened here, so closed here
    bool resized = false;  // a regular file opened without emptying it: cut to its new length at the end
    std::shared_ptr<FileStream> stream;

    explicit operator bool() const { return stream != nullptr; }
};

void PrintUsage(std::string_view programName) {
    PrintLine(stdout, "USAGE: " + std::string(programName) + " SRC DEST");
    PrintLine(stdout, "SRC: html file or - for stdin to convert to json doc");
    PrintLine(stdout, "DEST: json file or - for stdout");
}

bool IsDirectory(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens the destination for writing, created when missing. An existing file is not emptied
// here: the document overwrites it from its start, and FinishOutput cuts it to the document's
// length. Emptying it first would hand its cached pages and blocks back to the system only to
// take as many again for the new document, which for a large document is about a tenth of the
// run. Null when it cannot be opened.
FILE* OpenOverwriting(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) ::close(fd);
    return file;
}

// Opens `path`, or wraps `standard` when the path is "-". The stream never owns the FILE.
// `buffer` (kFileBufferBytes, alive until the process ends) becomes the FILE's buffer; with
// none, the FILE is unbuffered.
Endpoint Open(const std::string& path, FILE* standard, const char* mode, char* buffer) {
    Endpoint endpoint;
    if (path == kStandardStream) {
        endpoint.file = standard;
    } else {
        const bool writing = mode[0] == 'w';
        endpoint.file = writing ? OpenOverwriting(path.c_str()) : std::fopen(path.c_str(), mode);
        endpoint.owned = endpoint.file != nullptr;
        // fopen opens a directory for reading here; it is no document.
        if (endpoint.owned && IsDirectory(endpoint.file)) {
            std::fclose(endpoint.file);
            return {};
        }
    }
    if (endpoint.file == nullptr) return {};
    endpoint.resized = endpoint.owned && mode[0] == 'w' && IsRegularFile(endpoint.file);
    std::setvbuf(endpoint.file, buffer, buffer != nullptr ? _IOFBF : _IONBF, buffer != nullptr ? kFileBufferBytes : 0);
    // Nothing in the program seeks, so a pipe on a standard stream may count as seekable.
    endpoint.stream = std::make_shared<FileStream>(endpoint.file, /*owns=*/false, mode, /*canSeek=*/true);
    return endpoint;
}

Endpoint OpenRead(const std::string& path) {
    Endpoint endpoint = Open(path, stdin, "r", inputBuffer);
    if (endpoint && !endpoint.stream->CanRead()) return {};
    return endpoint;
}

Endpoint OpenWrite(const std::string& path) {
    Endpoint endpoint = Open(path, stdout, "w", /*buffer=*/nullptr);
    if (endpoint && !endpoint.stream->CanWrite()) return {};
    return endpoint;
}

// True when `destinationPath` names the very file the source reads (same device and inode),
// which opening the destination would truncate before it is read.
bool IsSameFile(const Endpoint& source, const std::string& destinationPath) {
    if (destinationPath == kStandardStream) return false;
    struct stat sourceInfo {};
    struct stat destinationInfo {};
    if (fstat(fileno(source.file), &sourceInfo) != 0) return false;
    if (stat(destinationPath.c_str(), &destinationInfo) != 0) return false;
    return sourceInfo.st_dev == destinationInfo.st_dev && sourceInfo.st_ino == destinationInfo.st_ino;
}

// Flushes, cuts an overwritten file to what was written and, when opened here, closes the
// destination; false when any byte was lost. Every run that opened the destination ends here,
// so the file never keeps bytes of its former content.
bool FinishOutput(Endpoint& destination) {
    bool ok = std::fflush(destination.file) == 0 && std::ferror(destination.file) == 0;
    if (destination.resized) {
        const off_t written = ::lseek(fileno(destination.file), 0, SEEK_CUR);
        ok = written >= 0 && ::ftruncate(fileno(destination.file), written) == 0 && ok;
        destination.resized = false;
    }
    if (destination.owned) ok = std::fclose(destination.file) == 0 && ok;
    destination.owned = false;
    return ok;
}

void CloseInput(Endpoint& source) {
    if (source.owned) std::fclose(source.file);
    source.owned = false;
}

int Run(int argc, char** argv) {
    if (argc < 3) {
        PrintUsage(ProgramName(argc, argv));
        return 0;
    }
    Endpoint source = OpenRead(argv[1]);
    if (source && IsSameFile(source, argv[2])) {
        CloseInput(source);
        PrintLine(stderr, kSameFileError);
        return 1;
    }
    // The destination is opened (and so created or emptied) even when the source failed.
    Endpoint destination = OpenWrite(argv[2]);
    if (!source) {
        if (destination) FinishOutput(destination);
        PrintLine(stderr, kInputError);
        return 1;
    }
    if (!destination) {
        CloseInput(source);
        PrintLine(stderr, kOutputOpenError);
        return 1;
    }

    std::string failure;
    try {
        Velmor::PageTree::ConvertDocument(source.stream, destination.stream,
                                          [&source] { return std::ferror(source.file) == 0; });
    } catch (const std::exception& error) {
        failure = std::string("ERROR: ") + error.what();
    }
    bool inputFailed = std::ferror(source.file) != 0;
    bool outputWritten = FinishOutput(destination);
    CloseInput(source);

    if (!outputWritten) {
        PrintLine(stderr, kOutputWriteError);
        return 1;
    }
    if (inputFailed) {
        PrintLine(stderr, kInputError);
        return 1;
    }
    if (!failure.empty()) {
        PrintLine(stderr, failure);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Velmor::Tools::internal::RunGuarded([&] { return Run(argc, argv); }, "ERROR: ");
}
