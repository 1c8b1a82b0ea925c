#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "library/SmartCrateRules.h"
#include "library/Track.h"

namespace kova {

// One rule row of the smart crate editor; `id` tells rows apart while editing, never stored.
struct SmartRuleDraft {
    QUuid id;
    SmartRule rule;

    friend bool operator==(const SmartRuleDraft&, const SmartRuleDraft&) = default;
};

// The smart crate being edited; `crateID` is none for one not stored yet.
struct SmartCrateDraft {
    std::optional<std::int64_t> crateID;
    std::string name;
    SmartCrate::Match match = SmartCrate::Match::all;
    std::vector<SmartRuleDraft> rules;

    friend bool operator==(const SmartCrateDraft&, const SmartCrateDraft&) = default;
};

// The editor's live preview of a draft.
struct SmartCratePreview {
    std::int64_t count = 0;
    std::vector<Track> sample;
    std::optional<std::string> error;

    friend bool operator==(const SmartCratePreview&, const SmartCratePreview&) = default;
};

}  // namespace kova
