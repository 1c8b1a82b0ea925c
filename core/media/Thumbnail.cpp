// Artwork thumbnails through stb: its decoders, resizer and JPEG writer are compiled here as
// private (static) functions so that no other library's copy can clash with them.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
// Only the formats cover art comes in; stb's other decoders are not built for hostile input
// (a few bytes of Radiance HDR loop forever in one of them).
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "media/MediaImporter.h"

namespace kova {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t read16(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                     : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}
std::uint32_t read32(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                           (std::uint32_t{p[2]} << 8) | p[3]
                     : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                           (std::uint32_t{p[1]} << 8) | p[0];
}

// The EXIF orientation (1 to 8) of a JPEG, 1 when it states none. stb ignores it.
int exifOrientation(const Bytes& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 1;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return 1;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data: no more metadata
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return 1;
        const std::uint8_t* segment = jpeg.data() + at + 4;
        const std::size_t size = length - 2;
        if (marker == 0xE1 && size >= 14 && std::equal(segment, segment + 6, "Exif\0\0")) {
            const std::uint8_t* tiff = segment + 6;
            const std::size_t tiffSize = size - 6;
            const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
            if (!bigEndian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
            const std::uint32_t ifd = read32(tiff + 4, bigEndian);
            if (ifd > tiffSize || tiffSize - ifd < 2) return 1;
            const std::uint16_t count = read16(tiff + ifd, bigEndian);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
                if (entry + 12 > tiffSize) return 1;
                if (read16(tiff + entry, bigEndian) != 0x0112) continue;
                const int value = read16(tiff + entry + 8, bigEndian);
                return value >= 1 && value <= 8 ? value : 1;
            }
            return 1;
        }
        at += 2 + length;
    }
    return 1;
}

// The picture turned upright: each output pixel is read from where the orientation put it.
Bytes oriented(const Bytes& pixels, int w, int h, int orientation, int& outW, int& outH) {
    const bool swaps = orientation >= 5;
    outW = swaps ? h : w;
    outH = swaps ? w : h;
    Bytes out(pixels.size());
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            const std::size_t from = (static_cast<std::size_t>(sy) * w + sx) * 3;
            const std::size_t to = (static_cast<std::size_t>(y) * outW + x) * 3;
            out[to] = pixels[from];
            out[to + 1] = pixels[from + 1];
            out[to + 2] = pixels[from + 2];
        }
    }
    return out;
}

// Averages k × k blocks: a cheap first step that leaves the filtered resize at most twice the
// work of its output, which matters for the large covers many files carry. Up to k - 1 pixels
// at the right and bottom edges are dropped.
Bytes boxReduced(const stbi_uc* pixels, int w, int h, int k, int& outW, int& outH) {
    outW = w / k;
    outH = h / k;
    Bytes out(static_cast<std::size_t>(outW) * outH * 3);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(outW) * 3);
    const std::uint32_t area = static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(k);
    for (int y = 0; y < outH; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < k; ++dy) {
            const stbi_uc* row = pixels + static_cast<std::size_t>(y * k + dy) * w * 3;
            for (int x = 0; x < outW; ++x)
                for (int dx = 0; dx < k; ++dx)
                    for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(x) * 3 + c] += row[(x * k + dx) * 3 + c];
        }
        std::uint8_t* target = out.data() + static_cast<std::size_t>(y) * outW * 3;
        for (std::size_t i = 0; i < sums.size(); ++i)
            target[i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
    }
    return out;
}

// The picture's format by its leading bytes: JPEG, PNG, GIF or BMP, and nothing else is decoded.
bool isKnownPicture(const Bytes& data) {
    auto startsWith = [&](std::string_view magic) {
        return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin(),
                                                         [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    using namespace std::string_view_literals;
    return startsWith("\xFF\xD8\xFF"sv) || startsWith("\x89PNG\r\n\x1A\n"sv) || startsWith("GIF87a"sv) ||
           startsWith("GIF89a"sv) || startsWith("BM"sv);
}

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::optional<Bytes> MediaImporter::thumbnail(const Bytes& data, std::int64_t maxPixelSize) {
    if (data.empty() || maxPixelSize < 1 || data.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    if (!isKnownPicture(data)) return std::nullopt;
    const int length = static_cast<int>(data.size());
    int w = 0, h = 0, components = 0;
    // The header first: a forged size must not make the decoder allocate gigabytes.
    if (!stbi_info_from_memory(data.data(), length, &w, &h, &components)) return std::nullopt;
    if (w < 1 || h < 1 || static_cast<std::int64_t>(w) * h > artworkMaxSourcePixels) return std::nullopt;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(data.data(), length, &w, &h, &components, 3), stbi_image_free);
    if (!decoded) return std::nullopt;

    const int longest = std::max(w, h);
    int targetW = w, targetH = h;
    if (longest > maxPixelSize) {
        const double scale = static_cast<double>(maxPixelSize) / longest;
        targetW = std::max(1, static_cast<int>(std::lround(w * scale)));
        targetH = std::max(1, static_cast<int>(std::lround(h * scale)));
    }
    Bytes resized(static_cast<std::size_t>(targetW) * targetH * 3);
    if (targetW == w && targetH == h) {
        std::copy(decoded.get(), decoded.get() + resized.size(), resized.begin());
    } else {
        // Never below the target in either direction, so a thin strip keeps its rows.
        const int k = std::min(w / targetW, h / targetH);
        const stbi_uc* source = decoded.get();
        int sourceW = w, sourceH = h;
        Bytes reduced;
        if (k >= 2) {
            reduced = boxReduced(decoded.get(), w, h, k, sourceW, sourceH);
            decoded.reset();
            source = reduced.data();
        }
        if (!stbir_resize_uint8(source, sourceW, sourceH, 0, resized.data(), targetW, targetH, 0, 3))
            return std::nullopt;
    }
    decoded.reset();

    int outW = targetW, outH = targetH;
    const int orientation = exifOrientation(data);
    if (orientation != 1) resized = oriented(resized, targetW, targetH, orientation, outW, outH);

    Bytes jpeg;
    if (!stbi_write_jpg_to_func(appendBytes, &jpeg, outW, outH, 3, resized.data(), 80) || jpeg.empty())
        return std::nullopt;
    return jpeg;
}

}  // namespace kova
