// Ramps of 'over' blocks. The target is never handed a curve: the instance keeps the running
// ramps and, on every advance, writes each one's value for the beat reached with a glide over
// the beats since the previous advance, so any curve becomes piecewise-linear glides at the
// caller's advance rate.

#include <algorithm>
#include <cmath>

#include "script/runtime/AutomationInstance.h"
#include "script/runtime/AutomationInternals.h"
#include "script/values/FormatNumber.h"

namespace kova {

namespace {

// The value a ramp hands to the target: gains and frequencies keep their case, every other
// type (durations and bools included) is written as a plain number.
Value writtenForm(const ParamDef& def, double value) {
    switch (def.type.kind()) {
        case ScriptType::Kind::gain: return Value::gain(value);
        case ScriptType::Kind::frequency: return Value::frequency(value);
        case ScriptType::Kind::number:
        case ScriptType::Kind::duration:
        case ScriptType::Kind::bool_:
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array: return Value::number(value);
    }
    return Value::number(value);
}

}  // namespace

void AutomationInstance::startRamp(const PRamp& ramp, double lengthBeats, RampCurve curve, Frame& frame) {
    const SourceLocation at = ramp.location;
    const ParamDef& def = ramp.path.def;
    ParamAddress addr = address(ramp.path, frame, at);
    const Value conformed = conform(eval(*ramp.target, frame, 0), def, at);
    const std::optional<double> to = conformed.scalar();
    if (!to) runtimeFail("E-RAMP", "'" + addr.description() + "' cannot be ramped.", at);
    const std::optional<Value> current = target_->read(addr);
    const std::optional<double> from = current ? current->scalar() : std::nullopt;
    if (!from) {
        runtimeFail("E-UNAVAILABLE", "'" + addr.description() + "' cannot be read right now" +
                                         (addr.area == SchemaArea::fx ? " (enable the effect first)." : "."),
                    at);
    }
    chargeCommand(at);
    removeRampsOn(addr);
    if (static_cast<long long>(ramps_.size()) >= limits_.maxRamps) {
        runtimeFail("E-LIMIT", "More than " + std::to_string(limits_.maxRamps) + " ramps at once.", at);
    }
    if (tracing()) {
        emit(currentBeat_, TraceKind::ramp,
             addr.description() + " -> " + conformed.display(def.unit) + " over " + formatNumber(lengthBeats, 3) + " beats",
             at.line, addr, conformed);
    }
    ramps_.push_back(ActiveRamp{std::move(addr), &def, *from, *to, currentBeat_, currentBeat_ + lengthBeats, curve, *from, at.line});
    noteRampEnds();
    stats_.peakRamps = std::max<long long>(stats_.peakRamps, static_cast<long long>(ramps_.size()));
}

void AutomationInstance::removeRampsOn(const ParamAddress& addr) {
    if (std::erase_if(ramps_, [&](const ActiveRamp& ramp) { return ramp.address == addr; }) > 0) noteRampEnds();
}

void AutomationInstance::noteRampEnds() {
    earliestRampEnd_ = 0;
    for (std::size_t i = 0; i < ramps_.size(); ++i) {
        if (i == 0 || ramps_[i].end < earliestRampEnd_) earliestRampEnd_ = ramps_[i].end;
    }
}

void AutomationInstance::finishRamps(double beat) {
    // Runs before every task: most calls find no ramp ending and return here.
    if (ramps_.empty() || earliestRampEnd_ > beat + 1e-9) return;
    auto ended = [&](ActiveRamp& ramp) {
        if (ramp.end > beat + 1e-9) return false;
        const Value written = writtenForm(*ramp.def, ramp.to);
        target_->write(ramp.address, written, ramp.end, 0);
        stats_.rampWrites += 1;
        if (tracing()) {
            emit(ramp.end, TraceKind::rampEnd, ramp.address.description() + " reached " + formatNumber(ramp.to, 3), ramp.line,
                 ramp.address, written);
        }
        return true;
    };
    std::erase_if(ramps_, ended);
    noteRampEnds();
}

void AutomationInstance::updateRamps(double x) {
    if (ramps_.empty()) return;
    const double span = std::max(0.0, x - lastBeat_);
    auto update = [&](ActiveRamp& ramp) {
        if (x < ramp.start) return false;
        const double p = ramp.start < ramp.end ? std::min((x - ramp.start) / (ramp.end - ramp.start), 1.0) : 1.0;
        const double s = shape(ramp.curve, std::clamp(p, 0.0, 1.0));
        double value;
        if (p >= 1) {
            value = ramp.to;
        } else if (ramp.def->type.kind() == ScriptType::Kind::frequency && ramp.from > 0 && ramp.to > 0) {
            value = ramp.from * std::pow(ramp.to / ramp.from, s);   // even steps in pitch
        } else {
            value = ramp.from + s * (ramp.to - ramp.from);
        }
        if (p < 1 && value == ramp.lastWritten) return false;
        const Value written = writtenForm(*ramp.def, value);
        target_->write(ramp.address, written, x, p >= 1 ? 0 : span);
        stats_.rampWrites += 1;
        ramp.lastWritten = value;
        if (p < 1) return false;
        if (tracing()) {
            emit(ramp.end, TraceKind::rampEnd, ramp.address.description() + " reached " + formatNumber(ramp.to, 3), ramp.line,
                 ramp.address, writtenForm(*ramp.def, ramp.to));
        }
        return true;
    };
    std::erase_if(ramps_, update);
    noteRampEnds();
}

}  // namespace kova
