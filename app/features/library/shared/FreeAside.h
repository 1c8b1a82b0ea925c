#pragma once

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace kova {

// How many rows a listing must hold before what it leaves is freed aside: fewer are freed in
// less time than a thread takes to start.
inline constexpr std::size_t kFreeAsideRows = 8192;

// For tests: called on the freeing thread once it has freed what it was given. A plain pointer,
// so a thread still freeing while the process ends reads nothing that was destroyed.
inline std::atomic<void (*)()> freeAsideHookForTesting{nullptr};

// Frees what it is given on a thread of its own. A million tracks, rows or index entries take
// from a tenth of a second to over a second to free on a busy laptop; whoever drops them (the
// interface thread replacing or closing a listing, quitting, a read that was stopped) does not
// wait for that. The thread is detached: it only hands memory back, touches nothing else, and a
// process that ends meanwhile loses nothing by not waiting for it.
template <typename... Held>
void freeAside(Held&&... held) {
    // Moved, never copied: a copy would cost more than the free it spares.
    static_assert((!std::is_lvalue_reference_v<Held> && ...), "freeAside takes what it frees by std::move");
    try {
        std::thread([... kept = std::move(held)]() mutable {
            const auto drop = [](auto& value) { [[maybe_unused]] const auto gone = std::move(value); };
            (drop(kept), ...);
            if (void (*hook)() = freeAsideHookForTesting.load()) hook();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: they were freed here.
    }
}

}  // namespace kova
