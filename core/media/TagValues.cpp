/*
 * Turns the raw metadata items of one file into a single set of descriptive values. read() walks
 * the items once: an exact identifier match in a fixed table picks the field to fill, and items
 * the table does not know are judged by name, for key and tempo alone. A field stays open while it
 * is empty, zero or absent, so an item that yields nothing leaves it to a later one, and item
 * order decides between rivals.
 */
#include "media/TagValues.h"

#include <charconv>
#include <cmath>

#include "analysis/BeatGrid.h"
#include "media/MediaText.h"
#include "script/tools/ToolText.h"
#include "files/AsciiText.h"

namespace kova {

// The position is the genre number, which genreName() uses directly as the index, so an entry
// inserted or moved would rename those after it. The array's size and the 0 to 79 test there must
// change together.
const std::array<std::string_view, 80> TagValues::id3Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock"};

namespace {

// genre and predefinedGenre fill the same member but read their item differently: the first takes
// text, the second a number that counts from one.
enum class Field { title, artist, album, genre, predefinedGenre, year, comment, bpm, key, artwork };

struct Row {
    std::string_view identifier;
    Field field;
};

namespace I = TagIdentifier;
// The identifiers are distinct, so the order of the rows has no effect. Where several rows share a
// field, such as the year, the first item to yield a value wins, not the first row.
constexpr Row kRows[] = {
    {I::commonTitle, Field::title},
    {I::id3Title, Field::title},
    {I::itunesSongName, Field::title},
    {I::commonArtist, Field::artist},
    {I::id3LeadPerformer, Field::artist},
    {I::itunesArtist, Field::artist},
    {I::commonAlbumName, Field::album},
    {I::id3AlbumTitle, Field::album},
    {I::itunesAlbum, Field::album},
    {I::id3ContentType, Field::genre},
    {I::itunesUserGenre, Field::genre},
    {I::quickTimeUserDataGenre, Field::genre},
    {I::quickTimeMetadataGenre, Field::genre},
    {I::commonType, Field::genre},
    {I::itunesPredefinedGenre, Field::predefinedGenre},
    {I::id3Year, Field::year},
    {I::id3RecordingTime, Field::year},
    {I::id3OriginalReleaseYear, Field::year},
    {I::itunesReleaseDate, Field::year},
    {I::commonCreationDate, Field::year},
    {I::quickTimeMetadataYear, Field::year},
    {I::id3Comments, Field::comment},
    {I::itunesUserComment, Field::comment},
    {I::commonDescription, Field::comment},
    {I::quickTimeMetadataComment, Field::comment},
    {I::id3BeatsPerMinute, Field::bpm},
    {I::itunesBeatsPerMin, Field::bpm},
    {I::id3InitialKey, Field::key},
    {I::commonArtwork, Field::artwork},
    {I::id3AttachedPicture, Field::artwork},
    {I::itunesCoverArt, Field::artwork},
};

const Row* rowFor(std::string_view identifier) {
    for (const Row& row : kRows)
        if (row.identifier == identifier) return &row;
    return nullptr;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The length test must come first: with a shorter text the subtraction would wrap round and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> keyText(const TagItem& item) {
    std::string text = TagValues::string(item);
    // An empty string would count as a present key and block later items, so it becomes an absent
    // one.
    if (text.empty()) return std::nullopt;
    return text;
}

// An optional sign, then ASCII digits; nothing when the text is anything else or too long.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Eighteen digits always fit in 64 bits, so the loop below needs no overflow check.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The whole text as a floating-point number: an optional sign, then what std::from_chars reads
// in general notation (digits with an optional point and exponent). Never strtod, whose
// decimal separator follows the process locale.
std::optional<double> parseDouble(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // std::from_chars takes a minus sign of its own, so without this test "+-5" would pass as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::string TagValues::string(const TagItem& item) {
    // Text comes before the number here. A text that loads but is blank ends the search with an
    // empty result; the number is tried only when no text loads.
    if (item.loadString) {
        if (auto text = item.loadString())
            return std::string(ToolText::trimWhitespaceAndNewlines(*text));
    }
    if (item.loadNumber) {
        if (auto number = item.loadNumber()) return number->stringValue;
    }
    return {};
}

std::optional<double> TagValues::number(const TagItem& item) {
    // The opposite order to string(): a stored number needs no parsing, so text is the fallback.
    if (item.loadNumber) {
        if (auto number = item.loadNumber()) return number->doubleValue;
    }
    if (!item.loadString) return std::nullopt;
    const auto text = item.loadString();
    if (!text) return std::nullopt;
    std::string cleaned(ToolText::trimHorizontal(*text));
    // "127,5" becomes "127.5" and parses; "1,234.5" becomes "1.234.5", which parseDouble rejects
    // at the second point.
    for (char& c : cleaned)
        if (c == ',') c = '.';
    return parseDouble(cleaned);
}

// Resolves genre numbers, bare or in brackets, to names. "17" and "(17)" both give "Rock", while
// "(17)Garage" gives "Garage", because text after the bracket wins over the number. Text that
// gives no number from 0 to 79, such as "(200)" or an unclosed "(17", comes back unchanged, or as
// an empty string when numericOnly is set.
std::string TagValues::genreName(std::string_view text, bool numericOnly) {
    std::string_view candidate = text;
    if (!text.empty() && text.front() == '(') {
        const std::size_t close = text.find(')');
        if (close != std::string_view::npos) {
            const std::string_view refinement = MediaText::trimmedSpacesAndTabs(text.substr(close + 1));
            if (!refinement.empty()) return std::string(refinement);
            candidate = text.substr(1, close - 1);
        }
    }
    if (!candidate.empty()) {
        if (const auto number = decimalInteger(candidate); number && *number >= 0 && *number <= 79)
            return std::string(id3Genres[static_cast<std::size_t>(*number)]);
    }
    return numericOnly ? std::string() : std::string(text);
}

std::int64_t TagValues::yearOf(std::string_view text) {
    const MediaText::NumericRun run = MediaText::leadingNumericRun(text);
    if (run.characters < 4) return 0;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = run.text[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    // A run such as "0099" reaches here as 99 and is refused; 0 tells read() that the year is
    // still open.
    return value >= 1000 && value <= 9999 ? value : 0;
}

void TagValues::read(const std::vector<TagItem>& items) {
    for (const TagItem& item : items) {
        const Row* row = item.identifier ? rowFor(*item.identifier) : nullptr;
        if (row != nullptr) {
            switch (row->field) {
            case Field::title:
                if (title.empty()) title = string(item);
                break;
            case Field::artist:
                if (artist.empty()) artist = string(item);
                break;
            case Field::album:
                if (album.empty()) album = string(item);
                break;
            case Field::genre:
                if (genre.empty()) genre = genreName(string(item), false);
                break;
            case Field::predefinedGenre:
                // Stored numbers count from one: 18 becomes "17" and then "Rock". A stored 0
                // becomes "-1", which gives an empty genre, so a later item can still fill it.
                if (genre.empty() && item.loadNumber) {
                    if (const auto number = item.loadNumber())
                        genre = genreName(std::to_string(number->integerValue - 1), true);
                }
                break;
            case Field::year:
                if (year == 0) year = yearOf(string(item));
                break;
            case Field::comment:
                if (comment.empty()) comment = string(item);
                break;
            case Field::bpm:
                if (!bpm) bpm = number(item);
                break;
            case Field::key:
                if (!key) key = keyText(item);
                break;
            case Field::artwork:
                if (!artwork && item.loadData) artwork = item.loadData();
                break;
            }
            // An item the table knows does not reach the name test, even when its value was
            // absent.
            continue;
        }
        // A free-form item: its name may announce a key or a tempo.
        std::string name;
        if (item.key) name = *item.key;
        else if (item.identifier) name = *item.identifier;
        name = AsciiText::lowercased(name);
        // The suffix test lets a prefixed name such as "x:initialkey" match, whereas "key" must be
        // the whole name, so that "monkey" does not.
        if (!key && (endsWith(name, "initialkey") || name == "key" || name == "initial key")) {
            key = keyText(item);
        } else if (!bpm && (name == "bpm" || name == "tempo" || endsWith(name, ":bpm"))) {
            bpm = number(item);
        }
    }
    // The tempo range is applied once, at the end, so that a first tempo of 0 still blocks
    // later tempo items while reading. It is a grid's range: the library keeps this tempo in the
    // column a deck reads its grid from.
    if (bpm && !BeatGrid::isTempo(*bpm)) bpm.reset();
}

}  // namespace kova
