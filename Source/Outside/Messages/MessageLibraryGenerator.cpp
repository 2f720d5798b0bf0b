// Makes the system's message library: one text for every result code of the
// system's tables, keyed by the HRESULT, in the machine's default language.
//
//   ubramsg_generator OUTPUT
#include <cstdio>

#include "Common/Codes/ResultCodes.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/MessageFile.h"
#include "Platform/Modules/Modules.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    platform::MessageFileWriter writer;
    for (const auto& code : ubra::codes::kResultCodes) {
        // Texts end in CR LF as the system's own do; a '%' would be read as
        // an insert or escape when formatted.
        const std::u16string text = platform::Widen(code.text);
        if (text.empty() || text.find(u'%') != std::u16string::npos) {
            std::fprintf(stderr, "%s: the text of %s cannot be used\n", argv[0], code.name);
            return 1;
        }
        if (!writer.Add(static_cast<DWORD>(code.code), text + u"\r\n", platform::kDefaultLanguage)) {
            std::fprintf(stderr, "%s: %s has the value of another code\n", argv[0], code.name);
            return 1;
        }
    }
    DWORD error = 0;
    if (!writer.Write(argv[1], &error)) {
        std::fprintf(stderr, "%s: cannot write %s (error %u)\n", argv[0], argv[1], error);
        return 1;
    }
    return 0;
}
