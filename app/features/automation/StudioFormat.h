#pragma once

#include <string>

#include "design/DesignTokens.h"
#include "script/runtime/AutomationRecords.h"
#include "script/values/ParamAddress.h"

namespace kova::StudioFormat {

// The texts, symbols and colours the studio's panels show for numbers, beat lengths, positions,
// parameter values, run states and trace kinds, so every panel words them alike. Pure and
// locale-independent (a decimal point whatever LC_NUMERIC says); callable from any thread.

// A whole value below 1e9 in magnitude as an integer; anything else with `decimals` decimals,
// then trailing zeros and a trailing point removed. Not finite: "nan", "inf", "-inf".
std::string number(double value, int decimals);
// "16 beats (4 bars)", "1 beat (0.25 bars)".
std::string length(double beats);
// A beat counted from 0 as "bar 3 · beat 2.5"; negative and NaN count as 0.
std::string position(double beat);
// A value written to a parameter, worded by the parameter's definition.
std::string value(double value, const ParamAddress& address);

struct StateLabel {
    std::string text;
    std::string symbol;
    KOVA::Color color;
};
StateLabel state(const AutomationState& state, bool timedOut);

struct TraceMark {
    std::string symbol;
    KOVA::Color color;
};
TraceMark trace(TraceKind kind);

}  // namespace kova::StudioFormat
