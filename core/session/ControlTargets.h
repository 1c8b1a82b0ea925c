#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/values/ParamAddress.h"
#include "script/values/ScriptSchema.h"
#include "script/values/Value.h"

namespace kova {

enum class ControlTargetKind { value, toggle, trigger };

std::string_view toString(ControlTargetKind kind) noexcept;
std::optional<ControlTargetKind> controlTargetKindFromString(std::string_view text) noexcept;

// Something a MIDI mapping can drive.
struct ControlTarget {
    std::string id;     // "deck.A.volume"; unique in the table
    std::string name;   // "Channel fader"
    std::string group;  // "Deck A", "Mixer", "Master effects", "Automation"
    ControlTargetKind kind = ControlTargetKind::value;

    friend bool operator==(const ControlTarget&, const ControlTarget&) = default;
};

// The fixed vocabulary of MIDI-mappable targets, in the order of the mapping editor's menu.
// Built once on first use (thread-safe) and never changed; every lookup may run on any thread.
namespace ControlTargets {

inline constexpr double tempoRange = 0.08;  // the tempo fader spans ±8 % of nominal speed

const std::vector<ControlTarget>& all();
// Nothing for an id not in the table.
const ControlTarget* target(std::string_view id);
// The parameter address behind a target id; nothing when the script schema defines no
// parameter there.
std::optional<ParamAddress> address(std::string_view id);

// The id split at "." with empty pieces dropped.
std::vector<std::string> pieces(std::string_view id);

}  // namespace ControlTargets

// Conversions between a parameter's value and a 0–1 control position, by its definition.
namespace ParamScale {

// The beat lengths a beat-valued control snaps to, ascending.
const std::vector<double>& musicalLengths();

double normalized(const ParamDef& def, const Value& value);
Value value(const ParamDef& def, double normalized);
// The position a control shows once `position` is stored: the same, except where the scale holds
// a run of positions on one value (every position whose gain is at or below a -60 dB floor, a beat
// length snapped to a musical one), which shows at that value's position.
double shownPosition(const ParamDef& def, double position);
// "1/4", "2", "0.30".
std::string beatLabel(double beats);

}  // namespace ParamScale

}  // namespace kova
