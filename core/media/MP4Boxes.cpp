#include "media/MP4Boxes.h"

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

namespace kova {

namespace {

constexpr std::uint64_t kMaxMoovBytes = 256ull * 1024 * 1024;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

struct Box {
    std::string_view type;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;  // of the payload
};

// Calls `visit` for each box laid end to end in [data, data + size) until it answers false or
// the boxes stop making sense.
void forEachBox(const std::uint8_t* data, std::size_t size, const std::function<bool(const Box&)>& visit) {
    std::size_t at = 0;
    while (size - at >= 8) {
        std::uint64_t boxSize = be32(data + at);
        std::size_t header = 8;
        if (boxSize == 1) {
            if (size - at < 16) return;
            boxSize = be64(data + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at) return;
        Box box;
        box.type = std::string_view(reinterpret_cast<const char*>(data + at + 4), 4);
        box.payload = data + at + header;
        box.size = static_cast<std::size_t>(boxSize) - header;
        if (!visit(box)) return;
        at += static_cast<std::size_t>(boxSize);
    }
}

std::optional<Box> child(const std::uint8_t* data, std::size_t size, std::string_view type) {
    std::optional<Box> found;
    forEachBox(data, size, [&](const Box& box) {
        if (box.type != type) return true;
        found = box;
        return false;
    });
    return found;
}

std::optional<Box> child(const Box& parent, std::string_view type) {
    return child(parent.payload, parent.size, type);
}

// The children of the iTunes item list, moov/udta/meta/ilst.
std::optional<Box> itemList(const std::vector<std::uint8_t>& moov) {
    const auto udta = child(moov.data(), moov.size(), "udta");
    if (!udta) return std::nullopt;
    const auto meta = child(*udta, "meta");
    if (!meta || meta->size < 4) return std::nullopt;
    // "meta" is a full box: version and flags come before its children.
    return child(meta->payload + 4, meta->size - 4, "ilst");
}

// The value bytes of an item atom's first "data" box (after its type and locale words).
std::optional<Box> itemData(const std::vector<std::uint8_t>& moov, std::string_view atom) {
    const auto ilst = itemList(moov);
    if (!ilst) return std::nullopt;
    const auto item = child(*ilst, atom);
    if (!item) return std::nullopt;
    auto data = child(*item, "data");
    if (!data || data->size < 8) return std::nullopt;
    data->payload += 8;
    data->size -= 8;
    return data;
}

bool containsBox(const std::uint8_t* data, std::size_t size, std::string_view type) {
    // Sample entries put their child boxes after fields whose length depends on the entry's
    // kind and version, so look for a box header of the type anywhere that one would fit.
    for (std::size_t i = 4; i + 4 <= size; ++i) {
        if (std::memcmp(data + i, type.data(), 4) != 0) continue;
        const std::uint32_t boxSize = be32(data + i - 4);
        if (boxSize >= 8 && boxSize <= size - (i - 4)) return true;
    }
    return false;
}

}  // namespace

std::optional<MP4Boxes> MP4Boxes::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint64_t offset = 0;
    bool first = true;
    for (;;) {
        std::array<std::uint8_t, 16> header{};
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(header.data()), 8)) return std::nullopt;
        std::uint64_t size = be32(header.data());
        std::uint64_t headerSize = 8;
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        if (first && type != "ftyp") return std::nullopt;
        first = false;
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(header.data() + 8), 8)) return std::nullopt;
            size = be64(header.data() + 8);
            headerSize = 16;
        }
        if (size == 0 && type != "moov") return std::nullopt;
        if (size != 0 && size < headerSize) return std::nullopt;
        if (type == "moov") {
            std::uint64_t payload = size == 0 ? 0 : size - headerSize;
            if (size == 0) {
                in.seekg(0, std::ios::end);
                const auto end = static_cast<std::uint64_t>(in.tellg());
                payload = end - offset - headerSize;
                in.seekg(static_cast<std::streamoff>(offset + headerSize));
            }
            if (payload > kMaxMoovBytes) return std::nullopt;
            MP4Boxes boxes;
            boxes.moov_.resize(static_cast<std::size_t>(payload));
            if (!in.read(reinterpret_cast<char*>(boxes.moov_.data()), static_cast<std::streamsize>(payload)))
                return std::nullopt;
            return boxes;
        }
        offset += size;
    }
}

bool MP4Boxes::hasProtectedContent() const {
    bool found = false;
    forEachBox(moov_.data(), moov_.size(), [&](const Box& trak) {
        if (trak.type != "trak") return true;
        const auto mdia = child(trak, "mdia");
        const auto minf = mdia ? child(*mdia, "minf") : std::nullopt;
        const auto stbl = minf ? child(*minf, "stbl") : std::nullopt;
        const auto stsd = stbl ? child(*stbl, "stsd") : std::nullopt;
        // "stsd" is a full box with an entry count before its entries.
        if (!stsd || stsd->size < 8) return true;
        forEachBox(stsd->payload + 8, stsd->size - 8, [&](const Box& entry) {
            if (entry.type == "drms" || entry.type == "enca" ||
                containsBox(entry.payload, entry.size, "sinf"))
                found = true;
            return !found;
        });
        return !found;
    });
    return found;
}

std::optional<std::int64_t> MP4Boxes::predefinedGenre() const {
    const auto data = itemData(moov_, "gnre");
    if (!data || data->size == 0 || data->size > 4) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < data->size; ++i) value = (value << 8) | data->payload[i];
    return value;
}

std::optional<std::string> MP4Boxes::userGenre() const {
    const auto data = itemData(moov_, "\xA9gen");
    if (!data) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data->payload), data->size);
}

}  // namespace kova
