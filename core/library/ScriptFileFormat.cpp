/*
 * Turns a script record into the text of a script file and back, and makes file names for it. The
 * text is a format line, header lines of the form "// key: value", a "// ---" line and then the
 * source, so writing blanks out the characters that reading splits on. Reading never fails: text
 * without that frame comes back whole as the source, under the caller's default name. Names and
 * file contents both pass the lossy UTF-8 decoder first, so the steps after it can rely on whole
 * characters. A file name is cut short enough that a numbered suffix and the extension still fit.
 */
#include "library/ScriptFileFormat.h"

#include "files/ReplacementFile.h"

#include <utf8proc.h>

#include <cmath>
#include <ctime>
#include <system_error>

namespace kova::ScriptFileFormat {

namespace {

// Room for the longest " (id)" suffix (19 digits) and ".kovadj" in a 255-byte file name.
constexpr std::size_t maxFileNameBytes = 255;
// 255 - 7 - 22 leaves 226 bytes. The count is of UTF-8 bytes, not characters: a name of three-byte
// characters keeps 75 of them.
constexpr std::size_t maxBaseBytes = maxFileNameBytes - (1 + 6) - (3 + 19);


// Keeps a value on its one header line, since a newline in it would start another header line or
// even a separator. Each byte is replaced by one space, so "\r\n" gives two. Working on bytes is
// sound in UTF-8, where these values never occur inside a longer character.
std::string replaceNewlines(std::string_view text, bool alsoCommas) {
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r' || (alsoCommas && c == ',')) c = ' ';
    return out;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string trimHeaderSpaces(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isSpaceOrTab(text[b])) ++b;
    while (e > b && isSpaceOrTab(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

void appendCodePoint(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(cp, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Expects text that went through decodeUTF8Lossy.
std::vector<utf8proc_int32_t> codePoints(std::string_view valid) {
    std::vector<utf8proc_int32_t> cps;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(valid.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // cannot happen on decoded text; keep going safely
            cp = 0xFFFD;
            n = 1;
        }
        cps.push_back(cp);
        p += n;
        left -= n;
    }
    return cps;
}

bool isControl(utf8proc_int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Tab is named on its own because Unicode classes it as a control character, not as a space
// separator (ZS), which covers the plain, no-break and ideographic spaces.
bool isTrimmedFromFileName(utf8proc_int32_t cp) {
    if (cp == '.' || cp == '\t') return true;
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

// Valid sequences are copied as they are; each broken one becomes U+FFFD. The bytes E2 82 41 give
// one U+FFFD and then "A": the two bytes that began well are consumed together, and the byte that
// broke the sequence is read again as a start.
std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < size) {
        const unsigned char b = byteAt(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // The first byte sets the length and, for four values, a narrower range for the second
        // byte: E0 and F0 shut out overlong forms, ED the surrogates, F4 anything above U+10FFFF.
        // A length left at 0 means the byte cannot start a character.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b == 0xE0) { length = 3; low = 0xA0; }
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) length = 3;
        else if (b == 0xED) { length = 3; high = 0x9F; }
        else if (b == 0xF0) { length = 4; low = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) length = 4;
        else if (b == 0xF4) { length = 4; high = 0x8F; }
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < length && i + k < size; ++k) {
            const unsigned char c = byteAt(i + k);
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
        }
        if (k == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += k;
    }
    return out;
}

std::string iso8601(LibraryDate date) {
    // Rounds down rather than toward zero, so half a second before 1970 becomes 23:59:59 of the
    // day before, not midnight.
    const double unixSeconds = std::floor(date.secondsSinceReference + LibraryDate::unixSecondsAtReference);
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, n);
}

// The source goes in unchanged after the separator. Commas inside a tag become spaces because
// parse splits the list on them: the tags "a,b" and "c" are written as "a b, c".
std::string contents(const ScriptRecord& record) {
    std::string tags;
    for (std::size_t i = 0; i < record.tags.size(); ++i) {
        if (i > 0) tags += ", ";
        tags += replaceNewlines(record.tags[i], true);
    }
    std::string text;
    text += formatLine;
    text += "\n// name: " + replaceNewlines(record.name, false);
    text += "\n// tags: " + tags;
    text += "\n// origin: " + ScriptRecord::toString(record.origin);
    text += std::string("\n// favorite: ") + (record.favorite ? "true" : "false");
    text += "\n// created: " + iso8601(record.createdAt);
    text += "\n// updated: " + iso8601(record.updatedAt);
    text += "\n// ---\n";
    text += record.source;
    return text;
}

Contents parse(std::string_view bytes, std::string defaultName) {
    Contents result;
    result.name = std::move(defaultName);
    // Set before any check, so that each early return below hands back the whole decoded text, its
    // line ends untouched.
    result.source = decodeUTF8Lossy(bytes);

    std::string copy;
    copy.reserve(result.source.size());
    for (std::size_t i = 0; i < result.source.size(); ++i) {
        if (result.source[i] == '\r' && i + 1 < result.source.size() && result.source[i + 1] == '\n')
            continue;
        copy.push_back(result.source[i]);
    }

    // The format line must be the very first text and end in a newline; even a blank line before
    // it makes the file a plain script.
    const std::string start = std::string(formatLine) + "\n";
    if (copy.compare(0, start.size(), start) != 0) return result;

    std::string header;
    std::string source;
    const std::string separator = "\n// ---\n";
    const std::string finalSeparator = "\n// ---";
    // The first separator ends the header, so later "// ---" lines belong to the source and
    // survive. The second form is a file that ends right at the separator, whose source is empty.
    const std::size_t at = copy.find(separator);
    if (at != std::string::npos) {
        header = copy.substr(0, at);
        source = copy.substr(at + separator.size());
    } else if (copy.size() >= finalSeparator.size() &&
               copy.compare(copy.size() - finalSeparator.size(), finalSeparator.size(), finalSeparator) == 0) {
        header = copy.substr(0, copy.size() - finalSeparator.size());
    } else {
        return result;
    }

    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    while (lineStart <= header.size()) {
        std::size_t end = header.find('\n', lineStart);
        if (end == std::string::npos) end = header.size();
        if (end > lineStart) lines.push_back(header.substr(lineStart, end - lineStart));
        lineStart = end + 1;
    }

    // Starts at 1 to pass the format line. Unknown keys are skipped, and a repeated key overrides
    // the earlier one, except that an empty name leaves the name as it was.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 3, "// ") != 0) continue;
        // Splits at the first colon only, so "// name: Intro: slow" yields the name "Intro: slow".
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trimHeaderSpaces(std::string_view(line).substr(3, colon - 3));
        const std::string value = trimHeaderSpaces(std::string_view(line).substr(colon + 1));
        if (key == "name") {
            if (!value.empty()) result.name = value;
        } else if (key == "tags") {
            std::vector<std::string> tags;
            std::size_t tagStart = 0;
            while (tagStart <= value.size()) {
                std::size_t comma = value.find(',', tagStart);
                if (comma == std::string::npos) comma = value.size();
                std::string tag =
                    trimHeaderSpaces(std::string_view(value).substr(tagStart, comma - tagStart));
                // Blank entries are dropped: "a, ,b" gives two tags.
                if (!tag.empty()) tags.push_back(std::move(tag));
                tagStart = comma + 1;
            }
            result.tags = std::move(tags);
        } else if (key == "origin") {
            result.origin = ScriptRecord::originFromString(value).value_or(ScriptRecord::Origin::user);
        } else if (key == "favorite") {
            result.favorite = value == "true";
        }
    }
    result.source = std::move(source);
    return result;
}

// Replacing comes before trimming, so a slash at an end stays as "-", while a name of only dots
// and blanks ends up empty and becomes "Untitled". No result starts with a dot.
std::string fileName(std::string_view scriptName) {
    std::vector<utf8proc_int32_t> cps = codePoints(decodeUTF8Lossy(scriptName));
    // Tabs at the ends are trimmed like other blanks; only inner ones become "-".
    for (auto& cp : cps)
        if (cp == '/' || cp == ':' || cp == '\\' || (isControl(cp) && cp != '\t')) cp = '-';

    std::size_t b = 0;
    std::size_t e = cps.size();
    while (b < e && isTrimmedFromFileName(cps[b])) ++b;
    while (e > b && isTrimmedFromFileName(cps[e - 1])) --e;
    for (std::size_t i = b; i < e; ++i)
        if (cps[i] == '\t') cps[i] = '-';

    std::string name;
    std::size_t kept = b;  // one past the last code point that fits
    for (std::size_t i = b; i < e; ++i) {
        std::string one;
        appendCodePoint(one, cps[i]);
        // Stops at the first character that does not fit, even if a shorter one after it would, so
        // the result is an unbroken start of the name.
        if (name.size() + one.size() > maxBaseBytes) break;
        name += one;
        kept = i + 1;
    }
    // A cut can leave a dot or a blank at the end; trim it as the ends were trimmed.
    if (kept < e) {
        while (kept > b && isTrimmedFromFileName(cps[kept - 1])) {
            // Encoded again to learn how many bytes to take off: an ideographic space takes three.
            std::string one;
            appendCodePoint(one, cps[kept - 1]);
            name.resize(name.size() - one.size());
            --kept;
        }
    }
    return name.empty() ? std::string("Untitled") : name;
}

// Shortens the base, never the suffix, and leaves room for the dot and extension, which are not
// added here. With a six-letter extension the room is 248 bytes: a 250-byte base with " (2)" is
// cut to 244, while a 226-byte base with a 22-byte suffix just fits.
std::string withSuffix(const std::string& base, const std::string& suffix) {
    const std::size_t room = maxFileNameBytes - 1 - extension.size();
    std::string cut = base;
    if (cut.size() + suffix.size() > room) {
        std::size_t keep = suffix.size() < room ? room - suffix.size() : 0;
        // Step back over continuation bytes so that no character is split.
        while (keep > 0 && keep < cut.size() && (static_cast<unsigned char>(cut[keep]) & 0xC0) == 0x80) --keep;
        cut.resize(std::min(keep, cut.size()));
    }
    return cut + suffix;
}

void writeAtomically(const std::filesystem::path& target, std::string_view text) {
    // A script file is an ordinary document: readable by all, as a saved text file is.
    replaceFileContents(target, text, {.firstName = {}, .mode = 0644});
}

}  // namespace kova::ScriptFileFormat
