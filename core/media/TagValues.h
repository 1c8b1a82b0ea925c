#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// A number as a tag item carries it, readable three ways.
struct TagNumber {
    double doubleValue = 0;
    std::int64_t integerValue = 0;
    std::string stringValue;  // its decimal text
};

// One metadata item of a file as the tag reader yields it. The three values are loaded only
// when asked for; a loader that is not set, or that answers nothing, is an absent value (a
// failed load and an absent value are handled alike everywhere).
struct TagItem {
    std::optional<std::string> identifier;
    // The item's name when it is a text: the frame id, atom name, TXXX description, "----"
    // name or Xiph field name.
    std::optional<std::string> key;
    std::function<std::optional<std::string>()> loadString;
    std::function<std::optional<TagNumber>()> loadNumber;
    std::function<std::optional<std::vector<std::uint8_t>>()> loadData;
};

// The identifier texts the tag reader gives the items of the known tag fields. The first part
// names the identifier space: "common", "id3", "itsk" (MP4 atoms), "udta" (QuickTime user data)
// and "mdta" (QuickTime metadata keys).
namespace TagIdentifier {
inline constexpr std::string_view commonTitle = "common/title";
inline constexpr std::string_view commonArtist = "common/artist";
inline constexpr std::string_view commonAlbumName = "common/albumName";
inline constexpr std::string_view commonType = "common/type";
inline constexpr std::string_view commonCreationDate = "common/creationDate";
inline constexpr std::string_view commonDescription = "common/description";
inline constexpr std::string_view commonArtwork = "common/artwork";
inline constexpr std::string_view id3Title = "id3/TIT2";
inline constexpr std::string_view id3LeadPerformer = "id3/TPE1";
inline constexpr std::string_view id3AlbumTitle = "id3/TALB";
inline constexpr std::string_view id3ContentType = "id3/TCON";
inline constexpr std::string_view id3Year = "id3/TYER";
inline constexpr std::string_view id3RecordingTime = "id3/TDRC";
inline constexpr std::string_view id3OriginalReleaseYear = "id3/TORY";
inline constexpr std::string_view id3Comments = "id3/COMM";
inline constexpr std::string_view id3BeatsPerMinute = "id3/TBPM";
inline constexpr std::string_view id3InitialKey = "id3/TKEY";
inline constexpr std::string_view id3AttachedPicture = "id3/APIC";
inline constexpr std::string_view itunesSongName = "itsk/\xC2\xA9nam";
inline constexpr std::string_view itunesArtist = "itsk/\xC2\xA9" "ART";
inline constexpr std::string_view itunesAlbum = "itsk/\xC2\xA9" "alb";
inline constexpr std::string_view itunesUserGenre = "itsk/\xC2\xA9gen";
inline constexpr std::string_view itunesPredefinedGenre = "itsk/gnre";
inline constexpr std::string_view itunesReleaseDate = "itsk/\xC2\xA9" "day";
inline constexpr std::string_view itunesUserComment = "itsk/\xC2\xA9" "cmt";
inline constexpr std::string_view itunesBeatsPerMin = "itsk/tmpo";
inline constexpr std::string_view itunesCoverArt = "itsk/covr";
inline constexpr std::string_view quickTimeUserDataGenre = "udta/\xC2\xA9gen";
inline constexpr std::string_view quickTimeMetadataGenre = "mdta/com.apple.quicktime.genre";
inline constexpr std::string_view quickTimeMetadataYear = "mdta/com.apple.quicktime.year";
inline constexpr std::string_view quickTimeMetadataComment = "mdta/com.apple.quicktime.comment";
}  // namespace TagIdentifier

// The descriptive tags of one file, gathered from its items: the first item of a field that
// yields a value wins. Lives for one metadata read.
struct TagValues {
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::int64_t year = 0;
    std::string comment;
    std::optional<double> bpm;  // within BeatGrid's tempo range, or absent
    std::optional<std::string> key;
    std::optional<std::vector<std::uint8_t>> artwork;

    // ID3v1 genre names, by genre number 0 to 79.
    static const std::array<std::string_view, 80> id3Genres;

    // Fills the unfilled fields from the items, in list order; never fails.
    void read(const std::vector<TagItem>& items);

    // The item's text (trimmed) or its number's decimal text; empty when it yields neither.
    static std::string string(const TagItem& item);
    // The item's number, or its text read as a number (a decimal comma accepted).
    static std::optional<double> number(const TagItem& item);
    // The genre text to store for a tag's genre text (may be empty).
    static std::string genreName(std::string_view text, bool numericOnly);
    // The year a text begins with, or 0. (`year` is taken by the field.)
    static std::int64_t yearOf(std::string_view text);

    friend bool operator==(const TagValues&, const TagValues&) = default;
};

}  // namespace kova
