/*
 * Copies a text byte by byte into a string that never grows longer than the input, turning each
 * line ending it recognizes into one LF.
 */
#include "shell/ScriptDocument.h"

namespace kova {

std::string normalizedLineEndings(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            // Skipping the LF of a pair makes "a\r\nb" one break, not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += '\n';  // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kova
