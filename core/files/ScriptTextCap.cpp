#include "files/ScriptTextCap.h"

namespace kova::ScriptTextCap {

std::size_t editorBytes(std::string_view text) {
    std::size_t bytes = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            --bytes;  // CR LF: one LF
        } else if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            bytes -= 2;  // U+2028 or U+2029: one LF
            i += 2;
        }
    }
    return bytes;
}

}  // namespace kova::ScriptTextCap
