#pragma once

// Shared fixtures of the runtime tests: compiling a script that must compile, a target that
// records every call, and a harness that runs one automation against it with its trace.

#include <map>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/runtime/AutomationInstance.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/values/ScriptSchema.h"
#include "script/runtime/SimulationConfig.h"
#include "support/ScriptTestSupport.h"

namespace kova::test {

// Wraps statements in an automation "t" whose body starts on line 2.
inline std::string body(const std::string& statements, const std::string& prelude = "",
                        const std::string& quantize = "") {
    return prelude + "automation \"t\"" + (quantize.empty() ? "" : " quantize " + quantize) + " {\n" + statements + "\n}\n";
}

// Records writes and actions; reads answer the last written value, then `values`, then the
// schema default; addresses in `unreadable` (or everything, with `readable` false) give nothing.
class RecordingTarget : public AutomationTarget {
public:
    struct Write {
        ParamAddress address;
        Value value;
        double beat;
        double rampBeats;
    };
    struct Action {
        ActionAddress address;
        std::vector<Value> args;
        double beat;
    };

    std::optional<Value> read(const ParamAddress& address) override {
        if (!readable) return std::nullopt;
        for (const ParamAddress& a : unreadable) {
            if (a == address) return std::nullopt;
        }
        for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
            if (it->address == address) return it->value;
        }
        for (const auto& [a, v] : values) {
            if (a == address) return v;
        }
        if (const ParamDef* def = ScriptSchema::definition(address)) return def->defaultValue;
        return std::nullopt;
    }
    void write(const ParamAddress& address, const Value& value, double beat, double rampBeats) override {
        writes.push_back({address, value, beat, rampBeats});
    }
    std::optional<std::string> perform(const ActionAddress& action, std::span<const Value> args, double beat) override {
        actions.push_back({action, std::vector<Value>(args.begin(), args.end()), beat});
        if (auto it = failures.find(action.name); it != failures.end()) return it->second;
        return std::nullopt;
    }
    double clockBPM() const override { return bpm; }

    double bpm = 120;
    bool readable = true;
    std::vector<ParamAddress> unreadable;
    std::vector<std::pair<ParamAddress, Value>> values;
    std::map<std::string, std::string> failures;   // action name → error text
    std::vector<Write> writes;
    std::vector<Action> actions;
};

// One automation of a compiled script running against a RecordingTarget, trace collected.
struct Harness {
    explicit Harness(const std::string& source, double nowBeat = 0, RuntimeLimits limits = RuntimeLimits(),
                     const std::string& automation = "")
        : program(compileOK(source)) {
        if (!program) throw std::runtime_error("the test script does not compile");
        const CompiledAutomation* chosen = automation.empty() ? &program->automations.front() : program->automation(automation);
        instance = std::make_unique<AutomationInstance>(program, *chosen, target, nowBeat, limits);
        instance->onTrace = [this](const TraceEvent& e) { trace.push_back(e); };
    }

    std::vector<const TraceEvent*> ofKind(TraceKind kind) const {
        std::vector<const TraceEvent*> found;
        for (const TraceEvent& e : trace) {
            if (e.kind == kind) found.push_back(&e);
        }
        return found;
    }
    std::vector<std::string> texts(TraceKind kind) const {
        std::vector<std::string> found;
        for (const TraceEvent* e : ofKind(kind)) found.push_back(e->text);
        return found;
    }
    // The beats of the writes to one address, in order.
    std::vector<double> writeBeats(const std::string& addressText) const {
        std::vector<double> beats;
        for (const auto& w : target.writes) {
            if (w.address.description() == addressText) beats.push_back(w.beat);
        }
        return beats;
    }
    const ScriptRuntimeError* error() const { return instance->state().error(); }

    std::shared_ptr<const Program> program;
    RecordingTarget target;
    std::unique_ptr<AutomationInstance> instance;
    std::vector<TraceEvent> trace;
};

inline std::vector<double> printedNumbers(const Harness& h) {
    std::vector<double> numbers;
    for (const std::string& text : h.texts(TraceKind::print)) numbers.push_back(std::stod(text));
    return numbers;
}

}  // namespace kova::test
