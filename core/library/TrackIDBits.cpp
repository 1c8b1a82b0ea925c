/*
 * Builds, lists and intersects sets of track ids held as bits, both inside SQL and in C++. The
 * aggregate fills a buffer from SQLite's allocator row by row and returns it as a blob; the other
 * functions work on the same bytes in vectors. Setting and listing ids must agree on one layout,
 * so id 13 is bit 5 of byte 1 everywhere.
 */
#include "library/TrackIDBits.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <sqlite3.h>

namespace kova::TrackIDBits {

namespace {

// The aggregate's state, which SQLite allocates zeroed and frees after xFinal; the bits it points
// to are SQLite's memory too, handed to the result or freed there. SQLite runs xFinal whenever a
// statement that stepped the aggregate ends, stopped or not.
struct State {
    unsigned char* bits;
    sqlite3_uint64 bytes;
    sqlite3_int64 most;
    bool started;
    // Once set, it stays set: later rows are skipped and the result is NULL, not a partial set.
    bool outside;
};

void step(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<State*>(sqlite3_aggregate_context(context, sizeof(State)));
    if (state == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (!state->started) {
        state->started = true;
        // The bound is read on the first row only and fixes the buffer's size; a bound of 13 gives
        // 13 / 8 + 1 = 2 bytes.
        const sqlite3_int64 most = sqlite3_value_int64(arguments[1]);
        if (sqlite3_value_type(arguments[1]) != SQLITE_INTEGER || most < 0 || most > kMostID) {
            state->outside = true;
        } else {
            state->most = most;
            state->bytes = static_cast<sqlite3_uint64>(most / 8 + 1);
            state->bits = static_cast<unsigned char*>(sqlite3_malloc64(state->bytes));
            if (state->bits == nullptr) {
                sqlite3_result_error_nomem(context);
                return;
            }
            std::memset(state->bits, 0, state->bytes);
        }
    }
    if (state->outside) return;
    const sqlite3_int64 id = sqlite3_value_int64(arguments[0]);
    // The type is tested as well because SQLite converts a NULL to 0, which would otherwise mark
    // id 0.
    if (sqlite3_value_type(arguments[0]) != SQLITE_INTEGER || id < 0 || id > state->most) {
        state->outside = true;
        return;
    }
    const auto byte = static_cast<std::size_t>(id >> 3);
    state->bits[byte] = static_cast<unsigned char>(state->bits[byte] | (1U << (id & 7)));
}

void final(sqlite3_context* context) {
    // Asking for 0 bytes allocates nothing, so the state is null when no row was stepped.
    auto* state = static_cast<State*>(sqlite3_aggregate_context(context, 0));
    if (state == nullptr || !state->started) {
        // No row: the empty set.
        sqlite3_result_zeroblob(context, 0);
        return;
    }
    if (state->outside || state->bits == nullptr) {
        // An id outside the bound can come after the buffer was made, so it is freed here; freeing
        // null does nothing.
        sqlite3_free(state->bits);
        sqlite3_result_null(context);
        return;
    }
    // SQLite now owns the buffer and releases it with sqlite3_free, so it must not be freed here
    // too.
    sqlite3_result_blob64(context, state->bits, state->bytes, sqlite3_free);
    state->bits = nullptr;
}

}  // namespace

int registerAggregate(sqlite3* db) {
    // A null scalar function with step and final given makes this an aggregate; the fixed count of
    // 2 lets step read both arguments unchecked.
    return sqlite3_create_function_v2(db, "id_bits", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, nullptr, step,
                                      final, nullptr);
}

std::vector<std::int64_t> ids(const std::vector<std::uint8_t>& bits) {
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(count(bits)));
    std::size_t at = 0;
    for (; at + 8 <= bits.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bits.data() + at, 8);
        // Little-endian bytes put bit k of byte b at bit 8b + k of the word on this platform's
        // processors; the byte order is checked, not assumed.
        if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
        while (word != 0) {
            out.push_back(static_cast<std::int64_t>(at * 8) + std::countr_zero(word));
            // Clears the lowest set bit, so the loop runs once per id held, in ascending order.
            word &= word - 1;
        }
    }
    // The last bytes, fewer than 8, cannot fill a word.
    for (; at < bits.size(); ++at)
        for (int k = 0; k < 8; ++k)
            if ((bits[at] >> k) & 1) out.push_back(static_cast<std::int64_t>(at * 8) + k);
    return out;
}

std::optional<std::vector<std::uint8_t>> bitsOf(const std::vector<std::int64_t>& ids) {
    std::int64_t most = 0;
    for (const std::int64_t id : ids) {
        if (id < 0 || id > kMostID) return std::nullopt;
        most = std::max(most, id);
    }
    // Sized by the largest id: {0} takes one byte, an empty list none. Order and duplicates do not
    // matter.
    std::vector<std::uint8_t> bits(ids.empty() ? 0 : static_cast<std::size_t>(most / 8 + 1));
    for (const std::int64_t id : ids)
        bits[static_cast<std::size_t>(id / 8)] |= static_cast<std::uint8_t>(1U << (id % 8));
    return bits;
}

std::int64_t count(const std::vector<std::uint8_t>& bits) {
    std::int64_t total = 0;
    for (const std::uint8_t byte : bits) total += std::popcount(byte);
    return total;
}

std::vector<std::uint8_t> shared(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // The shorter size loses nothing, as the shorter set holds no id beyond its end.
    std::vector<std::uint8_t> both(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < both.size(); ++i) both[i] = a[i] & b[i];
    return both;
}

}  // namespace kova::TrackIDBits
