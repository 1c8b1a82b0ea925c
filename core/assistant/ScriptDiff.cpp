#include "assistant/ScriptAssistant.h"
#include "script/tools/ToolText.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace kova::ScriptAssistant {

std::vector<DiffLine> diff(std::string_view oldText, std::string_view newText) {
    const auto oldLines = ToolText::splitLines(oldText);
    const auto newLines = ToolText::splitLines(newText);
    const std::size_t n = oldLines.size();
    const std::size_t m = newLines.size();
    std::vector<DiffLine> out;
    auto emit = [&out](DiffLine::Kind kind, std::string_view text) {
        out.push_back(DiffLine{static_cast<int>(out.size()), kind, std::string(text)});
    };
    // The table is refused above 3,999,999 line pairs: every new line is then listed as added.
    if (static_cast<std::uint64_t>(n) * m > 3'999'999u) {
        out.reserve(m);
        for (const auto& line : newLines) {
            emit(DiffLine::Kind::added, line);
        }
        return out;
    }
    // Lines compared as numbers: equal lines get the same number, so the table's four million
    // comparisons are not string comparisons.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    numbers.reserve(n + m);
    const auto number = [&numbers](const auto& line) {
        return numbers.try_emplace(std::string_view(line), static_cast<std::uint32_t>(numbers.size())).first->second;
    };
    std::vector<std::uint32_t> a(n), b(m);
    for (std::size_t i = 0; i < n; ++i) a[i] = number(oldLines[i]);
    for (std::size_t j = 0; j < m; ++j) b[j] = number(newLines[j]);
    // L[i][j] = length of the longest common subsequence of old[i..] and new[j..], row-major
    // with m + 1 columns. Under the pair limit the shorter text has at most 1,999 lines, so every
    // length fits in 16 bits: at most 4 million entries of 2 bytes.
    const std::size_t cols = m + 1;
    std::vector<std::uint16_t> L((n + 1) * cols, 0);
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            L[i * cols + j] = a[i] == b[j] ? static_cast<std::uint16_t>(L[(i + 1) * cols + j + 1] + 1)
                                           : std::max(L[(i + 1) * cols + j], L[i * cols + j + 1]);
        }
    }
    out.reserve(n + m);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            emit(DiffLine::Kind::same, oldLines[i]);
            ++i;
            ++j;
        } else if (L[(i + 1) * cols + j] >= L[i * cols + j + 1]) {
            emit(DiffLine::Kind::removed, oldLines[i]);
            ++i;
        } else {
            emit(DiffLine::Kind::added, newLines[j]);
            ++j;
        }
    }
    for (; i < n; ++i) {
        emit(DiffLine::Kind::removed, oldLines[i]);
    }
    for (; j < m; ++j) {
        emit(DiffLine::Kind::added, newLines[j]);
    }
    return out;
}

}  // namespace kova::ScriptAssistant
