// DJEngine: reading and writing parameters by address.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "dsp/Decibels.h"
#include "engine/DJEngine.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"

namespace kova {

namespace {

// Reads and writes engine settings through a ParamAddress, which names an area (deck, mixer,
// master or fx) and a key. value() answers from the model, the render thread's latest snapshot or
// the schema default, and wraps the number in the type the setting calls for. set() goes the other
// way: it checks and clamps the input, stores it in the model, and pushes a control event where
// the render side has to follow. Both hold lock_ throughout. Keys with special handling are tested
// first, and the rest go through the schema's ParamDef.
Value typedByDef(const ParamDef& def, double v) {
    switch (def.type.kind()) {
        case ScriptType::Kind::bool_: return Value::boolean(v >= 0.5);
        case ScriptType::Kind::gain: return Value::gain(v);
        case ScriptType::Kind::frequency: return Value::frequency(v);
        default: return Value::number(v);
    }
}

// NaN passes through both comparisons unchanged, so input has to be finite before it gets here;
// set() sees to that at its start.
double clampToDef(const ParamDef& def, double x) { return std::min(std::max(x, def.min), def.max); }

// Built by appending: GCC 12 at -O3 warns falsely on chains of string operator+.
std::string quoted(const ParamAddress& a, std::string_view tail) {
    std::string s = "'";
    s += a.description();
    s += tail;
    return s;
}
std::string cannotBeSet(const ParamAddress& a) { return quoted(a, "' cannot be set."); }
std::string wrongType(const ParamAddress& a, const ParamDef& def) {
    std::string s = quoted(a, "' expects ");
    s += def.type.description();
    s += ".";
    return s;
}

// A value that carries a number: number, duration, gain, frequency or bool.
bool hasNumber(const Value& v) { return v.scalar().has_value(); }

}  // namespace

// Returns nullopt for an address that names nothing readable, such as a bad deck, an unknown key
// or an fx address without an effect.
std::optional<Value> DJEngine::value(const ParamAddress& address) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const RenderCore& c = coreLocked();
    switch (address.area) {
        case SchemaArea::deck: {
            if (!address.deck || !validDeck(*address.deck)) return std::nullopt;
            const int d = *address.deck;
            const DeckModel& m = decks_[static_cast<std::size_t>(d)];
            const std::string& key = address.key;
            // This key and "assign" are answered before the schema lookup, just as set() stores
            // them before its own lookup. An untouched band reads 0 dB.
            if (key == "eq.lowMid") {
                auto it = m.values.find(key);
                return Value::gain(it == m.values.end() ? 0.0 : it->second);
            }
            if (key == "assign") {
                auto it = m.values.find(key);
                // Until set, decks alternate between the two sides: indexes 0 and 2 read 0, and 1
                // and 3 read 1.
                return Value::number(it == m.values.end() ? double(d % 2) : it->second);
            }
            const ParamDef* def = ScriptSchema::deckParam(key);
            if (!def) return std::nullopt;
            // One snapshot serves the whole call, so position, rate, peak and playing state agree
            // with each other.
            const DeckRenderState snap = const_cast<RenderCore&>(c).deckStates().read()[static_cast<std::size_t>(d)];
            const double sr = m.track ? m.track->sampleRate : c.sampleRate();
            const double trackBPM = (m.track && m.track->grid) ? m.track->grid->bpm : 0.0;
            const double seconds = snap.position / sr;
            const double duration = m.track ? m.track->duration : 0.0;
            if (key == "rate") return Value::number(m.rate);
            // A playing deck reports the rate it is really rendering. A stopped one has none, so
            // the set rate times the sync bend is used: 1.02 with no bend on a 128 BPM track reads
            // 130.56.
            if (key == "bpm") return Value::number((snap.playing ? snap.rate : m.rate * m.syncBend) * trackBPM);
            if (key == "trackBpm") return Value::number(trackBPM);
            if (key == "keyShift") return Value::number(m.keyShift);
            if (key == "keylock") return Value::boolean(m.keylock);
            if (key == "sync") return Value::boolean(m.sync);
            if (key == "quantize") return Value::boolean(m.quantize);
            if (key == "reverse") return Value::boolean(m.reverse);
            if (key == "cue") {
                auto it = m.values.find(key);
                return Value::boolean(it != m.values.end() && it->second >= 0.5);
            }
            if (key == "position") return Value::seconds(seconds);
            // Held at zero, since with no track the duration is 0 while the position need not be.
            if (key == "remaining") return Value::seconds(std::max(duration - seconds, 0.0));
            if (key == "duration") return Value::seconds(duration);
            if (key == "beat") {
                if (m.track && m.track->grid && m.track->grid->bpm > 0) {
                    // Counts from the grid's first beat, so earlier positions read negative. At
                    // 120 BPM with the first beat at 0.5 s, 2.0 s is beat 3.
                    return Value::number(m.track->grid->bpm * (seconds - m.track->grid->firstBeatSeconds) / 60.0);
                }
                return Value::number(0);
            }
            if (key == "playing") return Value::boolean(m.playing);
            if (key == "loaded") return Value::boolean(m.track.has_value());
            if (key == "looping") return Value::boolean(m.loopActive);
            if (key == "level") return Value::gain(linearToDB(snap.peak));
            if (key == "key") return Value::string((m.track && m.track->key) ? m.track->key->camelot() : "");
            if (key == "title") return Value::string(m.track ? m.track->title : "");
            auto it = m.values.find(key);
            // A key never written reads as its schema default; m.values holds only what set() or
            // other code has stored.
            if (it == m.values.end()) return def->defaultValue;
            return typedByDef(*def, it->second);
        }
        case SchemaArea::mixer: {
            const std::string& key = address.key;
            if (key == "curve") return Value::string(mixerCurve_);
            if (key == "eqBands") {
                auto it = mixer_.find(key);
                return Value::number(it == mixer_.end() ? 3.0 : it->second);
            }
            if (key == "master.level") {
                const EngineRenderState e = const_cast<RenderCore&>(c).engineState().read()[0];
                // The louder of the two sides is reported, converted from a linear peak to
                // decibels.
                return Value::gain(linearToDB(std::max(e.masterPeakL, e.masterPeakR)));
            }
            const ParamDef* def = ScriptSchema::mixerParam(key);
            if (!def) return std::nullopt;
            auto it = mixer_.find(key);
            // The stored number wins, then the schema default if it carries a plain number. A
            // default that is a duration, or has no number, yields nullopt.
            double v = 0;
            if (it != mixer_.end()) {
                v = it->second;
            } else if (auto s = def->defaultValue.scalar(); s && def->defaultValue.kind() != Value::Kind::duration) {
                v = *s;
            } else {
                return std::nullopt;
            }
            // Mixer frequencies are handed out as plain numbers, so this must come before
            // typedByDef, which would return a frequency value.
            if (def->type.kind() == ScriptType::Kind::frequency) return Value::number(v);
            return typedByDef(*def, v);
        }
        case SchemaArea::master: {
            const std::string& key = address.key;
            if (key == "bpm") return Value::number(clockBPM_);
            if (key == "beat") return Value::number(lastClockBeat_);
            // Bars are four beats long and count from zero, so beat 9.5 lies in bar 2.
            if (key == "bar") return Value::number(std::floor(lastClockBeat_ * 0.25));
            if (key == "deck") {
                return Value::string(masterDeck_ ? std::string(deckLetters[static_cast<std::size_t>(*masterDeck_)]) : "");
            }
            return std::nullopt;
        }
        case SchemaArea::fx: {
            if (!address.effect) return std::nullopt;
            const ParamDef* def = ScriptSchema::fxParam(*address.effect, address.key);
            if (!def) return std::nullopt;
            if (address.deck && !validDeck(*address.deck)) return std::nullopt;
            const auto* slots = rackFor(address.deck);
            if (!slots) return std::nullopt;
            const RackSlot* slot = nullptr;
            for (const auto& s : *slots) {
                if (s.kind == *address.effect) slot = &s;
            }
            // An effect missing from the rack still reads as its defaults. Reading never inserts
            // it, whereas set() does.
            if (!slot) return def->defaultValue;
            // Mix and enabled are fields of the slot itself, not entries in its values list, so
            // they are taken before the index lookup.
            if (address.key == "mix") return Value::number(slot->mix);
            if (address.key == "enabled") return Value::boolean(slot->enabled);
            const auto index = EffectCatalog::descriptor(*address.effect).index(address.key);
            // The list may be shorter than the descriptor's parameters; setEffectParameter grows
            // it on demand.
            if (!index || *index >= static_cast<int>(slot->values.size())) return std::nullopt;
            const double v = slot->values[static_cast<std::size_t>(*index)];
            switch (def->type.kind()) {
                case ScriptType::Kind::duration:
                    // Slots hold beats or milliseconds, while a script sees beats or seconds: a
                    // stored 250 in milliseconds reads as 0.25 s.
                    return def->durationUnit == DurationUnit::beats ? Value::beats(v) : Value::seconds(v / 1000.0);
                case ScriptType::Kind::gain: return Value::gain(v);
                case ScriptType::Kind::frequency: return Value::frequency(v);
                case ScriptType::Kind::bool_: return Value::boolean(v >= 0.5);
                default: return Value::number(v);
            }
        }
    }
    return std::nullopt;
}

// Returns nullopt on success or a message for the user. The ramp reaches only the mixer-style
// events; deck changes such as rate and keylock, and effect settings, ignore it.
std::optional<std::string> DJEngine::set(const ParamAddress& address, const Value& value, std::int64_t at,
                                         double rampSeconds, bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A negative, infinite or NaN ramp becomes an immediate change.
    const double ramp = std::isfinite(rampSeconds) ? std::max(rampSeconds, 0.0) : 0.0;
    auto mixEvent = [&](MixParam p, int deck, double a, double b, bool isTracked) {
        ControlEvent e = ControlEvent::mix(p, deck, a, b, at);
        e.tracked = isTracked;
        push(e);
    };
    // Values that reach the model must be finite: NaN would poison the clock and the mixer.
    if (auto x = value.scalar(); x && !std::isfinite(*x)) {
        return quoted(address, "' needs a finite value.");
    }
    switch (address.area) {
        case SchemaArea::deck: {
            if (!address.deck || !validDeck(*address.deck)) return "No such deck.";
            const int d = *address.deck;
            DeckModel& m = decks_[static_cast<std::size_t>(d)];
            const std::string& key = address.key;
            if ((key == "eq.lowMid" || key == "assign") && hasNumber(value)) {
                const double x = *value.scalar();
                // The band is held between -26 and +6 dB. The assign value is rounded before
                // clamping, so 1.6 becomes 2 and 7 also becomes 2.
                const double v = key == "eq.lowMid" ? std::min(std::max(x, -26.0), 6.0)
                                                    : std::clamp(std::round(x), 0.0, 2.0);
                m.values[key] = v;
                mixEvent(key == "eq.lowMid" ? MixParam::eqLowMid : MixParam::assign, d, v, ramp, tracked);
                return std::nullopt;
            }
            const ParamDef* def = ScriptSchema::deckParam(key);
            if (!def || !def->writable) return cannotBeSet(address);
            // A boolean sent to a key not listed here falls through to the type check further
            // down, which accepts it only if the schema agrees.
            if (auto b = value.boolValue()) {
                if (key == "keylock") {
                    m.keylock = *b;
                    pushDeck(EventKind::keylock, d, *b ? 1 : 0, at, tracked);
                    return std::nullopt;
                }
                if (key == "reverse") {
                    m.reverse = *b;
                    pushDeck(EventKind::reverse, d, *b ? 1 : 0, at, tracked);
                    return std::nullopt;
                }
                if (key == "sync") {
                    m.sync = *b;
                    // Switching sync off drops the bend and sends the plain rate again, so the
                    // deck returns to its own tempo. Without a bend the rate is already right and
                    // no event is needed.
                    if (!*b && m.syncBend != 1) {
                        m.syncBend = 1;
                        pushDeck(EventKind::rate, d, m.rate, at, false);
                    }
                    return std::nullopt;
                }
                if (key == "quantize") {
                    // No event is sent, because the flag is read from the model when a loop or hot
                    // cue is triggered.
                    m.quantize = *b;
                    return std::nullopt;
                }
                if (key == "cue") {
                    m.values["cue"] = *b ? 1 : 0;
                    mixEvent(MixParam::cue, d, *b ? 1 : 0, 0, tracked);
                    return std::nullopt;
                }
            }
            if (auto x = value.numberValue()) {
                if (key == "rate") {
                    m.rate = clampToDef(*def, *x);
                    // A rate set by hand replaces any bend left by sync; otherwise the old bend
                    // would still multiply it.
                    m.syncBend = 1;
                    pushDeck(EventKind::rate, d, m.rate, at, tracked);
                    return std::nullopt;
                }
                if (key == "bpm") {
                    // The division below needs a grid tempo above zero, and the negated test also
                    // catches NaN.
                    if (!m.track || !m.track->grid || !(m.track->grid->bpm > 0)) {
                        std::string text = "Deck ";
                        text += deckLetters[static_cast<std::size_t>(d)];
                        text += " has no analysed tempo, so its BPM cannot be set.";
                        return text;
                    }
                    // Tempo is stored as a rate: 126 BPM on a 120 BPM track gives 1.05. The result
                    // is limited to half and double speed, so asking for 300 gives 2.0, which is
                    // 240 BPM.
                    m.rate = std::min(std::max(*x / m.track->grid->bpm, 0.5), 2.0);
                    m.syncBend = 1;
                    pushDeck(EventKind::rate, d, m.rate, at, tracked);
                    return std::nullopt;
                }
                if (key == "keyShift") {
                    m.keyShift = clampToDef(*def, *x);
                    // The model keeps semitones and the event carries a frequency ratio: 12
                    // semitones give 2.0 and -12 give 0.5.
                    pushDeck(EventKind::pitchRatio, d, std::pow(2.0, m.keyShift / 12.0), at, tracked);
                    return std::nullopt;
                }
            }
            // The type must match the schema exactly. A bare number is not taken for a gain, for
            // example, even though it carries a number.
            if (!hasNumber(value) || !(value.type() == def->type)) return wrongType(address, *def);
            const double v = clampToDef(*def, *value.scalar());
            m.values[key] = v;
            static const std::map<std::string, MixParam> channel = {
                {"gain", MixParam::gain},         {"volume", MixParam::volume},
                {"eq.low", MixParam::eqLow},      {"eq.mid", MixParam::eqMid},
                {"eq.high", MixParam::eqHigh},    {"filter", MixParam::filterKnob},
                {"filter.highpass", MixParam::highpass}, {"filter.lowpass", MixParam::lowpass},
                {"filter.resonance", MixParam::resonance},
            };
            // Only keys in the table have a mixer event. Another writable key is kept in the
            // model, where value() finds it, and nothing is pushed.
            if (auto it = channel.find(key); it != channel.end()) mixEvent(it->second, d, v, ramp, tracked);
            return std::nullopt;
        }
        case SchemaArea::mixer: {
            const std::string& key = address.key;
            if (key == "eqBands" && hasNumber(value)) {
                const double x = *value.scalar();
                mixer_["eqBands"] = x;
                mixEvent(MixParam::fourBand, 0, x, 0, false);
                return std::nullopt;
            }
            const ParamDef* def = ScriptSchema::mixerParam(key);
            if (!def || !def->writable) return cannotBeSet(address);
            if (key == "curve") {
                const auto text = value.stringValue();
                const auto& curves = ScriptSchema::crossfaderCurves();
                const auto found = text ? std::find(curves.begin(), curves.end(), *text) : curves.end();
                if (found == curves.end()) return "Unknown crossfader curve.";
                mixerCurve_ = *found;
                // The event carries the name's position in the schema's list, so reordering that
                // list changes the number sent for each curve.
                mixEvent(MixParam::crossfaderCurve, 0, double(found - curves.begin()), 0, tracked);
                return std::nullopt;
            }
            if (!hasNumber(value) || !(value.type() == def->type)) return wrongType(address, *def);
            double x = *value.scalar();
            // Booleans skip the clamp, so min and max have no bearing on a switch.
            if (def->type.kind() != ScriptType::Kind::bool_) x = clampToDef(*def, x);
            mixer_[key] = x;
            static const std::map<std::string, MixParam> params = {
                {"crossfader", MixParam::crossfader}, {"master.volume", MixParam::masterVolume},
                {"master.limiter", MixParam::limiterOn}, {"cue.mix", MixParam::cueMix},
                {"cue.volume", MixParam::cueVolume},
            };
            if (auto it = params.find(key); it != params.end()) mixEvent(it->second, 0, x, ramp, tracked);
            return std::nullopt;
        }
        case SchemaArea::master: {
            const auto x = value.numberValue();
            if (address.key != "bpm" || !x) return cannotBeSet(address);
            // This stores the free tempo, while value() reads clockBPM_. A read straight after the
            // write can therefore still give the earlier tempo.
            freeBPM_ = std::min(std::max(*x, 20.0), 400.0);
            return std::nullopt;
        }
        case SchemaArea::fx: {
            if (!address.effect) return "No effect named.";
            if (address.deck && !validDeck(*address.deck)) return "The rack is full (8 effects).";
            // Writing to an effect that is not in the rack puts it there. A new slot starts
            // disabled, so changing a parameter alone does not make it heard; "enabled" has to be
            // set as well.
            const int slot = insertEffect(*address.effect, address.deck);
            if (slot < 0) return "The rack is full (8 effects).";
            const std::optional<int> rack = address.deck;
            if (address.key == "mix") {
                const auto x = value.numberValue();
                if (!x) return "mix expects a number.";
                setEffectMix(rack, slot, static_cast<float>(*x), at, tracked);
                return std::nullopt;
            }
            if (address.key == "enabled") {
                const auto b = value.boolValue();
                if (!b) return "enabled expects true or false.";
                setEffectEnabled(rack, slot, *b, at, tracked);
                return std::nullopt;
            }
            const EffectDescriptor& desc = EffectCatalog::descriptor(*address.effect);
            const auto index = desc.index(address.key);
            if (!index) return quoted(address, "' does not exist.");
            const EffectParamUnit unit = desc.params[static_cast<std::size_t>(*index)].unit;
            double x = 0;
            // Used to convert between beats and time. The floor keeps the division below finite.
            const double tempo = std::max(clockBPM_, 20.0);
            if (auto b = value.boolValue()) {
                x = *b ? 1 : 0;
            } else if (auto span = value.durationValue()) {
                if (unit == EffectParamUnit::beats) {
                    // At 120 BPM, half a second becomes one beat. A span already in beats is kept
                    // as it is.
                    x = span->isSeconds() ? span->magnitude() * tempo / 60.0 : span->magnitude();
                } else if (unit == EffectParamUnit::milliseconds) {
                    // At 120 BPM, one beat becomes 500 ms. The conversion is done once with the
                    // present tempo, and the stored milliseconds do not follow later tempo
                    // changes.
                    x = span->isBeats() ? span->magnitude() * 60.0 / tempo * 1000.0 : span->magnitude() * 1000.0;
                } else {
                    x = span->magnitude();
                }
            } else if (auto n = value.scalar()) {
                // A value without a time unit is taken to be in the parameter's own unit, so 250
                // on a millisecond parameter means 250 ms.
                x = *n;
            } else {
                return quoted(address, "' expects a number.");
            }
            // The parameter's range is applied in there, so x may still be out of bounds at this
            // point.
            setEffectParameter(rack, slot, *index, static_cast<float>(x), at, tracked);
            return std::nullopt;
        }
    }
    return cannotBeSet(address);
}

}  // namespace kova
