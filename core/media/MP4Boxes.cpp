#include "media/MP4Boxes.h"

#include "files/OutsideFile.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

namespace kova {

namespace {

constexpr std::uint64_t kMaxMoovBytes = 256ull * 1024 * 1024;
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// Reads of a file by offset through one buffer: a walk over many small boxes costs one system
// call per buffer, not a seek and a read per box.
class BufferedFile {
public:
    BufferedFile(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(kReadBufferBytes) {}
    std::uint64_t size() const { return size_; }

    // False when the bytes lie past the end or cannot be read.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        if (offset > size_ || n > size_ - offset) return false;
        if (offset >= start_ && offset - start_ + n <= filled_) {
            std::memcpy(out, buffer_.data() + (offset - start_), n);
            return true;
        }
        if (n > buffer_.size()) return readFully(offset, out, n);
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - offset));
        filled_ = 0;
        if (!readFully(offset, buffer_.data(), wanted)) return false;
        start_ = offset;
        filled_ = wanted;
        std::memcpy(out, buffer_.data(), n);
        return true;
    }

private:
    bool readFully(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// The boxes whose payload is a list of boxes, as tag readers descend into them, with the
// bytes that come before the children (full-box fields, the entry count of "stsd").
std::optional<std::uint64_t> containerPrefix(std::string_view type) {
    static constexpr std::array<std::string_view, 9> plain = {"moov", "udta", "mdia", "ilst", "stbl",
                                                              "minf", "moof", "traf", "trak"};
    if (type == "meta") return 4;
    if (type == "stsd") return 8;
    for (const std::string_view name : plain)
        if (type == name) return 0;
    return std::nullopt;
}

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
    try {
        return read(OutsideFile::open(path));
    } catch (const OutsideFileError&) {
        return std::nullopt;
    }
}

std::optional<MP4Boxes> MP4Boxes::read(const OutsideFile& outside) {
    BufferedFile file(outside.descriptor(), outside.size());

    MP4Boxes boxes;
    // The end offsets of the boxes being walked, the file itself first.
    std::vector<std::uint64_t> ends{file.size()};
    std::uint64_t at = 0;
    std::size_t count = 0;
    for (;;) {
        while (!ends.empty() && at >= ends.back()) ends.pop_back();
        if (ends.empty()) break;
        const std::uint64_t end = ends.back();
        if (end - at < 8) {  // a few bytes of padding after the last child
            at = end;
            continue;
        }
        std::array<std::uint8_t, 16> header{};
        if (!file.read(at, header.data(), 8)) {
            boxes.damaged_ = true;
            break;
        }
        std::uint64_t size = be32(header.data());
        std::uint64_t headerSize = 8;
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        if (count == 0 && type != "ftyp") return std::nullopt;
        if (size == 1) {
            if (end - at < 16 || !file.read(at + 8, header.data() + 8, 8)) {
                boxes.damaged_ = true;
                break;
            }
            size = be64(header.data() + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;  // reaches to the end of its parent
        }
        // Checked against what is left, so that no stated size can wrap the offset around.
        if (size < headerSize || size > end - at) {
            boxes.damaged_ = true;
            break;
        }
        if (++count > maxBoxes) {
            boxes.tooComplex_ = true;
            break;
        }
        if (ends.size() == 1 && type == "moov" && !boxes.hasMoov_) {
            const std::uint64_t payload = size - headerSize;
            if (payload <= kMaxMoovBytes) {
                // The size is within the file, so the buffer never exceeds what the file holds.
                boxes.moov_.resize(static_cast<std::size_t>(payload));
                if (!file.read(at + headerSize, boxes.moov_.data(), boxes.moov_.size())) {
                    boxes.moov_.clear();
                    boxes.damaged_ = true;
                    break;
                }
                boxes.hasMoov_ = true;
            }
        }
        const std::optional<std::uint64_t> prefix = containerPrefix(type);
        if (prefix && size - headerSize >= *prefix) {
            if (ends.size() > static_cast<std::size_t>(maxDepth)) {
                boxes.tooComplex_ = true;
                break;
            }
            ends.push_back(at + size);
            at += headerSize + *prefix;
        } else {
            at += size;
        }
    }
    return boxes;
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
