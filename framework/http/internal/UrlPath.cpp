/*
 * Prints parsed paths in URL form; normalising parses and collapses first, then uses the same
 * printing, so a path without segments becomes "/" either way.
 */
#include "framework/http/internal/UrlPath.hpp"

namespace Velmor::Framework::Http::internal {

std::string UrlPathText(const Filesystem::VFSPath& path) {
    std::string text;
    for (const std::string& segment : path.parts) {
        text += '/';
        text += segment;
    }
    return text.empty() ? std::string("/") : text;
}

std::string NormaliseUrlPath(std::string_view path) {
    return UrlPathText(Filesystem::VFSPath::ParseUriPath(path).CollapseRelativeParents());
}

}  // namespace Velmor::Framework::Http::internal
