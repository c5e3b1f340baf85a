#pragma once

#include <string>

namespace Velmor::Framework::Http {

// The value of a "Content-Disposition" header: the disposition type ("form-data", "inline",
// "attachment"), the form field name and the file name, both held decoded. A plain value;
// parsing never fails and printing writes whatever the fields hold, with the names
// percent-encoded so that no quote or line break reaches the header. Not thread-safe.
class ContentDisposition {
public:
    std::string filename;
    std::string type;
    std::string fieldName;

    // Reads `text` ("type; name=\"...\"; filename=\"...\"") into `out`, splitting it at
    // the "; " outside double quotes only, so `name="a; b"` names the field "a; b".
    // Parameters the text does not mention leave `out`'s fields as they were; "filename*"
    // with the "UTF-8''" form wins over a plain "filename" wherever it stands. Always true.
    static bool TryParse(std::string text, ContentDisposition& out);
    // The header value: the type, then name="..." and filename="..." when not empty.
    std::string ToString() const;
};

}  // namespace Velmor::Framework::Http
