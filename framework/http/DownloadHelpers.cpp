/*
 * Every download funnels into a local SuccessfulGet, whose constructor runs the whole exchange and
 * throws on a bad status, so a body is read only after success. The TCP forms forward to the
 * socket forms with no socket path, and the file forms open their destination first, then hand it
 * on as a stream. Nothing is shared between calls except the local filesystem object.
 */
#include "framework/http/DownloadHelpers.hpp"

#include <stdexcept>
#include <utility>

#include "framework/core/HttpUtils.hpp"
#include "framework/filesystem/LocalFilesystem.hpp"
#include "framework/http/HttpClient.hpp"

namespace Velmor::Framework::Http {

namespace {

// Performs the exchange and throws unless its final status reports success.
class SuccessfulGet {
public:
    SuccessfulGet(std::string unixSocket, std::string url)
        : request(MakeRequest(std::move(unixSocket), std::move(url))), response(request) {
        int code = response.statusCode;
        // Redirects are already followed here, so a 3xx is final and counts as failure: a 304, or
        // a 302 still standing after the twentieth redirect, throws just as a 404 does.
        if (code < 200 || code > 299) {
            throw std::runtime_error("Status code does not indicate success: " + std::to_string(code) + " " +
                                     HttpUtils::StatusCodeString(static_cast<StatusCode>(code)));
        }
    }

    // The reference points into this object, so it must not outlive it.
    HttpResponse& Response() { return response; }

private:
    static HttpRequest MakeRequest(std::string unixSocket, std::string url) {
        HttpRequest request;
        request.url = std::move(url);
        // HttpResponse connects over TCP when this is empty, and otherwise to the socket at this
        // path.
        request.unixSocket = std::move(unixSocket);
        return request;
    }

    // Must stay declared before `response`: members initialise in declaration order, and the
    // response's constructor reads the request.
    HttpRequest request;
    HttpResponse response;
};

}  // namespace

std::string DownloadUnixSocketToStringSimple(std::string unixSocket, std::string url) {
    SuccessfulGet get(std::move(unixSocket), std::move(url));
    return get.Response().ReadAsString();
}

std::string DownloadToStringSimple(std::string url) { return DownloadUnixSocketToStringSimple("", std::move(url)); }

void DownloadUnixSocketToStreamSimple(std::string unixSocket, std::string url, std::shared_ptr<Streams::Stream> strm) {
    // Checked before SuccessfulGet is built, because building it already sends the request.
    if (!strm) throw std::runtime_error("strm is null");
    SuccessfulGet get(std::move(unixSocket), std::move(url));
    // The body of an error answer never gets here, so `strm` receives none of it.
    get.Response().CopyToStream(std::move(strm));
}

void DownloadToStreamSimple(std::string url, std::shared_ptr<Streams::Stream> strm) {
    DownloadUnixSocketToStreamSimple("", std::move(url), std::move(strm));
}

void DownloadUnixSocketToFileSimple(std::string unixSocket, std::string url, std::shared_ptr<Filesystem::VFS> vfs,
                                    Filesystem::VFSPath path) {
    if (!vfs) throw std::runtime_error("vfs is null");
    std::shared_ptr<Streams::Stream> strm = vfs->OpenFile(path, "wb");
    // A filesystem may answer a file it cannot open with a stream that takes nothing; that
    // is no more a destination than a null one, and the body must not vanish unnoticed.
    if (strm && !strm->CanWrite()) strm.reset();
    // A stream reset above arrives as null and is refused there, before any connection is made.
    DownloadUnixSocketToStreamSimple(std::move(unixSocket), std::move(url), std::move(strm));
}

void DownloadUnixSocketToFileSimple(std::string unixSocket, std::string url, Filesystem::VFSPath path) {
    DownloadUnixSocketToFileSimple(std::move(unixSocket), std::move(url), Filesystem::LocalFS, std::move(path));
}

void DownloadToFileSimple(std::string url, std::shared_ptr<Filesystem::VFS> vfs, Filesystem::VFSPath path) {
    DownloadUnixSocketToFileSimple("", std::move(url), std::move(vfs), std::move(path));
}

void DownloadToFileSimple(std::string url, Filesystem::VFSPath path) {
    DownloadUnixSocketToFileSimple("", std::move(url), Filesystem::LocalFS, std::move(path));
}

}  // namespace Velmor::Framework::Http
