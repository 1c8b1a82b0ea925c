/*
 * Turns the tags of one audio file into a flat, ordered list of items. The extension picks the
 * TagLib parser, which reads through a stream adapter over a single opened file, and an append
 * function for that tag format then adds the items. Where TagLib would alter a genre, the value
 * comes from a separate walk over the raw bytes of the same opening. Items hold loader functions
 * that own or share their values, so they remain usable after the parser and the file are gone.
 * Failure to open or parse gives an empty list, not an error.
 */
#include "media/TagReader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "files/OutsideFile.h"
#include "media/MP4Boxes.h"
#include "media/MediaText.h"
#include "media/RawID3Genres.h"

namespace kova {

namespace {

namespace I = TagIdentifier;
using Bytes = std::vector<std::uint8_t>;

// The argument true asks TagLib for UTF-8; without it characters beyond Latin-1 would be lost.
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// TagLib's reads of a file, through the descriptor of an OutsideFile: its own file stream opens
// the file by name with a plain open, which waits for good on a FIFO put at the path.
// Read-only; every write TagLib might try is dropped.
class OutsideFileStream final : public TagLib::IOStream {
public:
    // The adapter keeps a reference, so the opened file must outlive it. The size is taken once,
    // capped to what the signed long of TagLib's interface can hold, and later bounds checks rely
    // on that value. The path is stored as a string because name() hands out a pointer into it.
    OutsideFileStream(const OutsideFile& file, const std::filesystem::path& path)
        : file_(file),
          name_(path.string()),
          size_(static_cast<long>(std::min<std::uint64_t>(file.size(), std::numeric_limits<long>::max()))) {}

    TagLib::FileName name() const override { return name_.c_str(); }

    // Reads from the current position and advances it by the bytes actually obtained. At or past
    // the end it returns an empty block, and the early test also keeps the subtraction below from
    // going negative. With 100 bytes in the file and the position at 90, a request for 4096 is cut
    // to 10.
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (position_ >= size_) return {};
        // A damaged size may ask for gigabytes: never more than the file holds.
        const auto wanted = static_cast<unsigned int>(std::min<std::uint64_t>(
            {length, static_cast<std::uint64_t>(size_ - position_), std::numeric_limits<unsigned int>::max()}));
        TagLib::ByteVector block(wanted, 0);
        unsigned int got = 0;
        // One read may deliver less than was asked, so the loop continues until the block is full
        // or a read gives nothing more.
        while (got < wanted) {
            const long n = file_.readSomeAt(static_cast<std::uint64_t>(position_) + got, block.data() + got, wanted - got);
            if (n <= 0) break;
            got += static_cast<unsigned int>(n);
        }
        // Drops the zero filler behind a short read, so that TagLib does not take it for file
        // content.
        block.resize(got);
        position_ += got;
        return block;
    }

    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }

    void seek(long offset, Position from) override {
        long base = 0;
        switch (from) {
            case Beginning: base = 0; break;
            case Current: base = position_; break;
            case End: base = size_; break;
        }
        // Positions before the start are clamped to 0. Positions past the end are kept, and
        // readBlock answers those with an empty block. Seeking -10 from the end of a 100-byte file
        // lands on 90.
        position_ = std::max<long>(0, base + offset);
    }

    long tell() const override { return position_; }
    long length() override { return size_; }
    void truncate(long) override {}

private:
    const OutsideFile& file_;
    std::string name_;
    long size_;
    long position_ = 0;
};

// The loader captures the TagLib string by value, so it does not depend on the file object, and
// the conversion to UTF-8 waits until the text is asked for.
TagItem textItem(std::optional<std::string> identifier, std::optional<std::string> key,
                 const TagLib::String& text) {
    TagItem item;
    item.identifier = std::move(identifier);
    item.key = std::move(key);
    item.loadString = [text]() -> std::optional<std::string> { return utf8(text); };
    return item;
}

// For text that is already UTF-8, such as the raw genres; it needs no pass through a TagLib
// string.
TagItem plainTextItem(std::optional<std::string> identifier, std::optional<std::string> key,
                      std::string text) {
    TagItem item;
    item.identifier = std::move(identifier);
    item.key = std::move(key);
    item.loadString = [text = std::move(text)]() -> std::optional<std::string> { return text; };
    return item;
}

// Supplies the value as a double, as an integer and as decimal text. The integer matters for large
// values, since a double is exact only up to 2^53.
TagItem numberItem(std::string identifier, std::string key, std::int64_t value) {
    TagItem item;
    item.identifier = std::move(identifier);
    item.key = std::move(key);
    item.loadNumber = [value]() -> std::optional<TagNumber> {
        return TagNumber{static_cast<double>(value), value, std::to_string(value)};
    };
    return item;
}

// Picture bytes are shared with TagLib's buffer and copied only when the reader asks.
TagItem pictureItem(std::string_view identifier, std::string key, const TagLib::ByteVector& data) {
    TagItem item;
    item.identifier = std::string(identifier);
    item.key = std::move(key);
    // Capturing the byte vector keeps the shared buffer alive after the TagLib file is destroyed.
    // An empty picture loads as nothing, not as zero bytes.
    item.loadData = [data]() -> std::optional<Bytes> {
        if (data.isEmpty()) return std::nullopt;
        return Bytes(data.begin(), data.end());
    };
    return item;
}

// ---- ID3v2 (MP3, WAV, AIFF) -----------------------------------------------------------------

std::string_view id3Identifier(const std::string& frameID) {
    if (frameID == "TIT2") return I::id3Title;
    if (frameID == "TPE1") return I::id3LeadPerformer;
    if (frameID == "TALB") return I::id3AlbumTitle;
    if (frameID == "TCON") return I::id3ContentType;
    if (frameID == "TYER") return I::id3Year;
    if (frameID == "TDRC") return I::id3RecordingTime;
    if (frameID == "TORY" || frameID == "TDOR") return I::id3OriginalReleaseYear;
    if (frameID == "COMM") return I::id3Comments;
    if (frameID == "TBPM") return I::id3BeatsPerMinute;
    if (frameID == "TKEY") return I::id3InitialKey;
    if (frameID == "APIC") return I::id3AttachedPicture;
    return {};
}

// Adds the common items from the first matching frames, then goes through the whole frame list in
// order. A title frame therefore appears twice, once under the common identifier and once under
// its ID3 one. The raw genres must come from the same tag, because they are matched to frames by
// position.
void appendID3(const TagLib::ID3v2::Tag& tag, const std::vector<std::optional<std::string>>& rawGenres,
               std::vector<TagItem>& items) {
    const TagLib::ID3v2::FrameList& frames = tag.frameList();
    // The extra four leave room for the common title, artist, album and artwork.
    items.reserve(items.size() + frames.size() + 4);
    auto firstText = [&](const char* id) -> const TagLib::ID3v2::Frame* {
        const auto& list = tag.frameListMap()[id];
        return list.isEmpty() ? nullptr : list.front();
    };
    if (const auto* f = firstText("TIT2")) items.push_back(textItem(std::string(I::commonTitle), "title", f->toString()));
    if (const auto* f = firstText("TPE1")) items.push_back(textItem(std::string(I::commonArtist), "artist", f->toString()));
    if (const auto* f = firstText("TALB")) items.push_back(textItem(std::string(I::commonAlbumName), "albumName", f->toString()));
    {
        const auto& pictures = tag.frameListMap()["APIC"];
        if (!pictures.isEmpty()) {
            // The cast can fail when TagLib holds the frame as another class, and then there is no
            // common artwork item.
            if (const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pictures.front()))
                items.push_back(pictureItem(I::commonArtwork, "artwork", p->picture()));
        }
    }

    std::size_t genreIndex = 0;
    for (const TagLib::ID3v2::Frame* frame : frames) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        if (id == "TXXX") {
            const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
            if (user == nullptr) continue;
            const TagLib::StringList fields = user->fieldList();
            // The field list of a user text frame starts with its description, so the value is the
            // second entry. A frame without one still gives an item, with empty text. The
            // description becomes the key, which tells several such frames apart.
            const TagLib::String value = fields.size() > 1 ? fields[1] : TagLib::String();
            items.push_back(textItem(std::string("id3/TXXX"), utf8(user->description()), value));
            continue;
        }
        if (id == "APIC") {
            if (const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
                items.push_back(pictureItem(I::id3AttachedPicture, id, p->picture()));
            continue;
        }
        const std::string_view known = id3Identifier(id);
        const std::string identifier = known.empty() ? "id3/" + id : std::string(known);
        if (id == "TCON") {
            const std::optional<std::string> raw =
                genreIndex < rawGenres.size() ? rawGenres[genreIndex] : std::nullopt;
            // Advances even when the raw entry holds nothing, so that the next genre frame still
            // meets its own entry. With raw genres {nothing, "(17)Rock"}, the first frame falls
            // back to TagLib's text and the second uses "(17)Rock".
            ++genreIndex;
            if (raw) {
                items.push_back(plainTextItem(identifier, id, *raw));
                continue;
            }
        }
        // The comment's text is taken directly from the comment frame class. A frame of any other
        // class falls through to the general text form below.
        if (id == "COMM") {
            if (const auto* c = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame)) {
                items.push_back(textItem(identifier, id, c->text()));
                continue;
            }
        }
        items.push_back(textItem(identifier, id, frame->toString()));
    }
}

// ---- RIFF INFO (WAV) ------------------------------------------------------------------------

// The INFO list most WAV tools write: read as the other formats' tags are, after any ID3 chunk,
// so an ID3 tag's values come first where both are present.
void appendInfo(const TagLib::RIFF::Info::Tag& tag, std::vector<TagItem>& items) {
    // TagLib's map is sorted by field ID, so these items follow that order and not the order in
    // the file.
    const TagLib::RIFF::Info::FieldListMap fields = tag.fieldListMap();
    const std::pair<const char*, std::string_view> common[] = {
        {"INAM", I::commonTitle}, {"IART", I::commonArtist},       {"IPRD", I::commonAlbumName},
        {"IGNR", I::commonType},  {"ICRD", I::commonCreationDate}, {"ICMT", I::commonDescription},
    };
    for (const auto& [id, value] : fields) {
        const std::string field(id.data(), id.size());
        std::optional<std::string> identifier;
        for (const auto& [name, known] : common)
            if (field == name) identifier = std::string(known);
        // Empty fields are dropped. A field outside the table is still added, with its own ID as
        // key and no identifier.
        if (!value.isEmpty()) items.push_back(textItem(std::move(identifier), field, value));
    }
}

// ---- MP4 ------------------------------------------------------------------------------------

void appendMP4(const TagLib::MP4::Tag& tag, const std::optional<MP4Boxes>& boxes,
               std::vector<TagItem>& items) {
    // The common items come first, then the genre atoms, then the remaining map entries. Title,
    // artist, album and artwork are added again in that last pass under their own atom names.
    const TagLib::MP4::ItemMap& map = tag.itemMap();
    auto text = [&](const char* name) -> std::optional<TagLib::String> {
        const auto it = map.find(name);
        if (it == map.end() || it->second.toStringList().isEmpty()) return std::nullopt;
        // Several values in one atom become a single text, so "A" and "B" read as "A, B".
        return it->second.toStringList().toString(", ");
    };
    if (auto t = text("\251nam")) items.push_back(textItem(std::string(I::commonTitle), "title", *t));
    if (auto t = text("\251ART")) items.push_back(textItem(std::string(I::commonArtist), "artist", *t));
    if (auto t = text("\251alb")) items.push_back(textItem(std::string(I::commonAlbumName), "albumName", *t));
    if (const auto it = map.find("covr"); it != map.end()) {
        const TagLib::MP4::CoverArtList covers = it->second.toCoverArtList();
        if (!covers.isEmpty()) items.push_back(pictureItem(I::commonArtwork, "artwork", covers.front().data()));
    }

    // TagLib merges "gnre" into "©gen" (or drops it); both come from the raw atoms instead.
    if (boxes) {
        if (auto genre = boxes->userGenre())
            items.push_back(plainTextItem(std::string(I::itunesUserGenre), "\xC2\xA9gen", *genre));
        if (auto number = boxes->predefinedGenre())
            items.push_back(numberItem(std::string(I::itunesPredefinedGenre), "gnre", *number));
    }
    for (const auto& [key, value] : map) {
        const std::string name = utf8(key);
        // Both genre names are skipped here because the box walk has already supplied them;
        // otherwise TagLib's merged version would appear as a second genre.
        if (name == "\xC2\xA9gen" || name == "gnre") continue;
        if (name == "covr") {
            // The common artwork above uses only the first cover, while this adds every cover in
            // the atom.
            for (const TagLib::MP4::CoverArt& cover : value.toCoverArtList())
                items.push_back(pictureItem(I::itunesCoverArt, name, cover.data()));
            continue;
        }
        if (name == "tmpo") {
            items.push_back(numberItem(std::string(I::itunesBeatsPerMin), name, value.toInt()));
            continue;
        }
        std::optional<std::string> identifier = "itsk/" + name;
        std::string itemName = name;
        if (name.rfind("----:", 0) == 0) {
            // A free-form atom: "----:mean:name" is known by its name.
            identifier = "itsk/----";
            // Takes what follows the last colon, so "----:mean:LABEL" gets the key "LABEL".
            // Free-form atoms share one identifier and are told apart by this key.
            itemName = name.substr(name.rfind(':') + 1);
        }
        const TagLib::StringList strings = value.toStringList();
        if (!strings.isEmpty()) {
            // Text is tried before the integer type, so an atom that yields strings is never
            // reported as a number.
            items.push_back(textItem(identifier, itemName, strings.toString(", ")));
        } else if (value.atomDataType() == TagLib::MP4::TypeInteger) {
            items.push_back(numberItem(*identifier, itemName, value.toLongLong()));
        } else {
            // A value that is neither text nor an integer is still listed, by identifier and key
            // but without a loader.
            TagItem item;
            item.identifier = identifier;
            item.key = itemName;
            items.push_back(std::move(item));
        }
    }
}

// ---- Xiph comments (FLAC) -------------------------------------------------------------------

void appendXiph(TagLib::FLAC::File& file, std::vector<TagItem>& items) {
    // The argument false stops TagLib from creating a comment block where there is none. The
    // result may then be null, which is treated as an empty field map so that pictures are still
    // read.
    TagLib::Ogg::XiphComment* comment = file.xiphComment(false);
    const TagLib::Ogg::FieldListMap fields = comment ? comment->fieldListMap() : TagLib::Ogg::FieldListMap();
    auto first = [&](const char* name) -> std::optional<TagLib::String> {
        const auto it = fields.find(name);
        if (it == fields.end() || it->second.isEmpty()) return std::nullopt;
        return it->second.front();
    };
    const std::pair<const char*, std::string_view> common[] = {
        {"TITLE", I::commonTitle},   {"ARTIST", I::commonArtist},       {"ALBUM", I::commonAlbumName},
        {"GENRE", I::commonType},    {"DATE", I::commonCreationDate},   {"COMMENT", I::commonDescription},
        {"DESCRIPTION", I::commonDescription},
    };
    // The table's order sets the item order. COMMENT and DESCRIPTION share an identifier, so
    // COMMENT comes first when both are present. Only the first value of a repeated field is used.
    for (const auto& [field, identifier] : common)
        if (auto value = first(field)) items.push_back(textItem(std::string(identifier), field, *value));
    for (TagLib::FLAC::Picture* picture : file.pictureList())
        items.push_back(pictureItem(I::commonArtwork, "artwork", picture->data()));

    for (const auto& [name, values] : fields) {
        const std::string field = utf8(name);
        bool isCommon = false;
        for (const auto& entry : common) isCommon = isCommon || field == entry.first;
        // Fields from the table were added above, so they are left out here to avoid duplicates.
        // Unlike the ID3 and MP4 items, a FLAC title therefore appears once.
        if (isCommon || values.isEmpty()) continue;
        items.push_back(textItem(std::nullopt, field, values.front()));
    }
}

}  // namespace

std::vector<TagItem> TagReader::read(const std::filesystem::path& path) {
    std::vector<TagItem> items;
    // The format is chosen by extension alone, and an unsupported one returns before the file is
    // opened.
    const std::string format = MediaText::lowercasedExtension(path);
    if (format != "mp3" && format != "wav" && format != "aif" && format != "aiff" &&
        format != "flac" && format != "m4a")
        return items;
    // Opened without waiting and refused unless it is a regular file; TagLib, the genre frames
    // and the box walk all read this one opening.
    std::optional<OutsideFile> opened;
    try {
        opened.emplace(OutsideFile::open(path));
    } catch (const OutsideFileError&) {
        return items;
    }
    const OutsideFile& outside = *opened;
    // Declaration order matters: the TagLib file objects below use this stream, and the stream
    // uses the opened file, so destruction must run in the reverse order.
    OutsideFileStream stream(outside, path);
    try {
        if (format == "mp3") {
            // The final false tells TagLib not to read audio properties, since only tags are
            // wanted here. The other parsers are created the same way.
            TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (file.isValid() && file.hasID3v2Tag())
                appendID3(*file.ID3v2Tag(), rawID3Genres(outside, format), items);
        } else if (format == "wav") {
            TagLib::RIFF::WAV::File file(&stream, false);
            if (file.isValid() && file.hasID3v2Tag())
                appendID3(*file.ID3v2Tag(), rawID3Genres(outside, format), items);
            // Independent of the ID3 test above, so a WAV file with both kinds of tag gives items
            // from both.
            if (file.isValid() && file.hasInfoTag()) appendInfo(*file.InfoTag(), items);
        } else if (format == "aif" || format == "aiff") {
            TagLib::RIFF::AIFF::File file(&stream, false);
            if (file.isValid() && file.hasID3v2Tag())
                appendID3(*file.tag(), rawID3Genres(outside, format), items);
        } else if (format == "flac") {
            TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (file.isValid()) appendXiph(file, items);
        } else {
            // TagLib descends into boxes recursively and keeps an object per box: a file whose
            // tree our own walk finds too deep or too large, or without a movie box to hold
            // tags, is not handed to it.
            const std::optional<MP4Boxes> boxes = MP4Boxes::read(outside);
            // The test must run before the TagLib object is created, because its constructor
            // already parses the boxes.
            if (!boxes || !boxes->hasMovie() || boxes->isTooComplex()) return items;
            TagLib::MP4::File file(&stream, false);
            if (file.isValid() && file.tag() != nullptr) appendMP4(*file.tag(), boxes, items);
        }
    } catch (const std::exception&) {
        // A tag library failure leaves the file untagged rather than failing the import.
        items.clear();
    }
    return items;
}

}  // namespace kova
