/*
 * Applies effect edits to the engine and keeps a snapshot of the selected rack, with a count of
 * enabled effects per rack, for the screen to show. Edits from a card name an effect by kind; the
 * slot index is looked up in the engine for each call, and refresh then reads the racks again and
 * emits changed. Knob drags skip that refresh and leave it to the next pulse. Saved chains take
 * another path: callStore runs the library work in the background and brings the answer back with
 * a new listing, where a generation number keeps an older listing from replacing a newer one.
 */
#include "features/effects/EffectsController.h"
#include "design/UserText.h"

#include <algorithm>
#include <mutex>

#include "dsp/EffectCatalog.h"
#include "features/decks/DeckLetter.h"
#include "features/common/ParamKnob.h"
#include "features/effects/EffectChainDocument.h"
#include "library/LibraryStore.h"
#include "script/values/ParamAddress.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Guards storeHook, which is set by one thread and read by the background task in callStore. Both
// are function-local statics, so they are created at first use.
std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}
std::function<void()>& storeHook() {
    static std::function<void()> hook;
    return hook;
}

// The master rack takes place 0 and deck n takes n + 1, so deck 2 is counted at index 3. The loop
// in refresh does the reverse and must stay in step with this.
std::size_t rackIndex(std::optional<int> rack) { return rack ? static_cast<std::size_t>(*rack) + 1 : 0; }

// Finds the first slot of the kind. An index is good only for the list it was found in, since
// moving or removing an effect shifts the others.
std::optional<int> slotOf(const std::vector<EffectSlotStatus>& slots, EffectKind kind) {
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].kind == kind) return static_cast<int>(i);
    return std::nullopt;
}

// The catalog parameter of a kind, or null for an index outside its list.
const EffectParamSpec* parameterSpec(EffectKind kind, int parameter) {
    const EffectDescriptor& descriptor = EffectCatalog::descriptor(kind);
    if (parameter < 0 || static_cast<std::size_t>(parameter) >= descriptor.params.size()) return nullptr;
    return &descriptor.params[static_cast<std::size_t>(parameter)];
}

}  // namespace

EffectsController::EffectsController(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    connect(&model_, &AppModel::pulseChanged, this, &EffectsController::refresh);
    connect(&model_, &AppModel::selectedRackChanged, this, &EffectsController::refresh);
    // The signals report later changes only, so this call fills the first snapshot.
    refresh();
}

void EffectsController::setStoreHookForTesting(std::function<void()> hook) {
    std::lock_guard guard(hookLock());
    storeHook() = std::move(hook);
}

std::optional<int> EffectsController::rack() const { return model_.selectedRack(); }

int EffectsController::activeCount(std::optional<int> rack) const {
    const std::size_t at = rackIndex(rack);
    // A rack beyond the counted ones answers 0 instead of reading past the array.
    return at < activeCounts_.size() ? activeCounts_[at] : 0;
}

// Judges by the snapshot of the shown rack and does not look at capacity; a full rack comes to
// light in add, from the engine's answer.
bool EffectsController::canAdd(EffectKind kind) const { return !slotOf(slots_, kind).has_value(); }

QString EffectsController::description(std::optional<int> rack) {
    return rack ? QStringLiteral("Channel rack: after the EQ and filter, before the fader and the headphone cue.")
                : QStringLiteral("Master rack: after the crossfader, before the master level and limiter.");
}

QString EffectsController::inputText(std::optional<int> rack) {
    return rack ? "Deck " + deckLetterText(*rack) : QStringLiteral("Mix");
}

QString EffectsController::outputText(std::optional<int> rack) {
    return rack ? QStringLiteral("Fader") : QStringLiteral("Master");
}

void EffectsController::refresh() {
    DJEngine& engine = model_.session().engine();
    const std::optional<int> shown = rack();
    // Every rack once: the shown one serves both its count and the row.
    for (std::size_t i = 0; i < activeCounts_.size(); ++i) {
        const std::optional<int> each = i == 0 ? std::nullopt : std::optional<int>(static_cast<int>(i) - 1);
        std::vector<EffectSlotStatus> slots = engine.rackStatus(each);
        // The count is taken before the list is moved into slots_ below, which would leave it
        // without its contents.
        activeCounts_[i] = static_cast<int>(
            std::count_if(slots.begin(), slots.end(), [](const EffectSlotStatus& slot) { return slot.enabled; }));
        if (each == shown) slots_ = std::move(slots);
    }
    // Emitted at every refresh, and so at every pulse, whether or not anything differs. Listeners
    // have to cope with repeated identical states.
    Q_EMIT changed();
}

// Needs no refresh of its own: the model's selectedRackChanged signal is connected to it.
void EffectsController::selectRack(std::optional<int> rack) { model_.setSelectedRack(rack); }

void EffectsController::add(EffectKind kind) {
    DJEngine& engine = model_.session().engine();
    // Asked before the insertion, because afterwards the effect would be found either way. It
    // keeps an effect that was already in the rack from being announced as added.
    const bool present = currentSlot(engine, rack(), kind).has_value();
    const int slot = engine.insertEffect(kind, rack());
    if (slot < 0)
        model_.showNotice("The rack is full (" + std::to_string(rackCapacity) + " effects).");
    else if (!present)
        // The card shows at the end of the row, away from the menu the focus returns to.
        model_.announce(addedText(kind, rack()));
    refresh();
}

std::string EffectsController::addedText(EffectKind kind, std::optional<int> rack) {
    return EffectCatalog::descriptor(kind).displayName + " added to the " +
           (rack ? "Deck " + deckLetterText(*rack).toStdString() : std::string("Master")) + " rack";
}

// Takes no rack, unlike the edits below: it acts on all of them, and refresh then brings every
// count up to date.
void EffectsController::bypassAll() {
    model_.session().engine().bypassAllEffects();
    model_.showNotice("Every effect bypassed");
    refresh();
}

// These short forms act on the rack selected at the time of the call, while cards pass the rack
// they were built for.
void EffectsController::remove(EffectKind kind) { remove(rack(), kind); }

void EffectsController::move(EffectKind kind, int offset) { move(rack(), kind, offset); }

// Asks the engine and not slots_, which dates from the last refresh and covers the shown rack
// alone.
std::optional<int> EffectsController::currentSlot(const DJEngine& engine, std::optional<int> rack, EffectKind kind) {
    return slotOf(engine.rackStatus(rack), kind);
}

void EffectsController::remove(std::optional<int> rack, EffectKind kind) {
    DJEngine& engine = model_.session().engine();
    if (const std::optional<int> at = currentSlot(engine, rack, kind)) engine.removeEffect(rack, *at);
    // Runs even when the effect was not found, so a card for an effect that is already gone is
    // corrected at once.
    refresh();
}

void EffectsController::move(std::optional<int> rack, EffectKind kind, int offset) {
    DJEngine& engine = model_.session().engine();
    const std::vector<EffectSlotStatus> slots = engine.rackStatus(rack);
    const std::optional<int> at = slotOf(slots, kind);
    if (!at) return;
    const int to = *at + offset;
    // Index and size come from the same list, so the check is consistent. In a rack of three, the
    // effect at 2 with offset 1 aims for 3 and is refused; an offset of 0 is dropped as well.
    if (to < 0 || to >= static_cast<int>(slots.size()) || to == *at) return;
    engine.moveEffect(rack, *at, to);
    refresh();
}

void EffectsController::togglePower(std::optional<int> rack, EffectKind kind) {
    DJEngine& engine = model_.session().engine();
    const std::vector<EffectSlotStatus> slots = engine.rackStatus(rack);
    const std::optional<int> at = slotOf(slots, kind);
    if (!at) return;
    // The index and the flag being inverted are read from one status list, so the flag belongs to
    // the slot that is changed.
    engine.setEffectEnabled(rack, *at, !slots[static_cast<std::size_t>(*at)].enabled, 0, false);
    refresh();
}

// Does not refresh, as a drag calls this for every step; the next pulse picks up the new value.
// resetMix is a single action and refreshes at once.
void EffectsController::setMix(std::optional<int> rack, EffectKind kind, double mix) {
    DJEngine& engine = model_.session().engine();
    if (const std::optional<int> at = currentSlot(engine, rack, kind))
        engine.setEffectMix(rack, *at, static_cast<float>(mix), 0, false);
}

void EffectsController::resetMix(std::optional<int> rack, EffectKind kind) {
    DJEngine& engine = model_.session().engine();
    const std::optional<int> at = currentSlot(engine, rack, kind);
    if (!at) return;
    engine.setEffectMix(rack, *at, EffectCatalog::descriptor(kind).defaultMix, 0, false);
    refresh();
}

void EffectsController::toggleParameter(std::optional<int> rack, EffectKind kind, int parameter) {
    DJEngine& engine = model_.session().engine();
    const std::vector<EffectSlotStatus> slots = engine.rackStatus(rack);
    const std::optional<int> at = slotOf(slots, kind);
    if (!at) return;
    const std::vector<float>& values = slots[static_cast<std::size_t>(*at)].values;
    if (parameter < 0 || static_cast<std::size_t>(parameter) >= values.size()) return;
    // Writes exactly 0 or 1 whatever was stored: 0.7 counts as on and becomes 0, 0.2 becomes 1.
    const float next = values[static_cast<std::size_t>(parameter)] >= 0.5f ? 0.0f : 1.0f;
    engine.setEffectParameter(rack, *at, parameter, next, 0, false);
    refresh();
}

void EffectsController::resetParameter(std::optional<int> rack, EffectKind kind, int parameter) {
    DJEngine& engine = model_.session().engine();
    const EffectParamSpec* spec = parameterSpec(kind, parameter);
    const std::optional<int> at = currentSlot(engine, rack, kind);
    // Both are needed: the catalog entry supplies the default and the slot says where to write it.
    // The default is a plain parameter value, so it goes straight to the engine, not through the
    // position scale of setParameterPosition.
    if (!spec || !at) return;
    engine.setEffectParameter(rack, *at, parameter, spec->defaultValue, 0, false);
    refresh();
}

// Goes through the model by parameter address, the same address parameterReading uses, so the
// position written and the one shown follow the same scale. An unknown parameter is ignored.
void EffectsController::setParameterPosition(std::optional<int> rack, EffectKind kind, int parameter,
                                             double position) {
    if (const EffectParamSpec* spec = parameterSpec(kind, parameter))
        model_.setPosition(ParamAddress::fx(kind, rack, spec->id), position);
}

AppModel::ParamReading EffectsController::parameterReading(std::optional<int> rack, EffectKind kind,
                                                           int parameter) const {
    const EffectParamSpec* spec = parameterSpec(kind, parameter);
    // An index outside the catalog gives a default reading, so callers need no check of their own.
    return spec ? model_.reading(ParamAddress::fx(kind, rack, spec->id)) : AppModel::ParamReading{};
}

std::optional<ContinuousControl::Units> EffectsController::parameterUnits(std::optional<int> rack, EffectKind kind,
                                                                          int parameter,
                                                                          const ContinuousControl& knob) {
    const EffectParamSpec* spec = parameterSpec(kind, parameter);
    if (spec == nullptr) return std::nullopt;
    const ParamAddress address = ParamAddress::fx(kind, rack, spec->id);
    // The namespace is spelled out because this method hides the free function of the same name.
    return kova::parameterUnits(model_, address, knob, displayedStep(address));
}

void EffectsController::callStore(std::function<void(LibraryStore&)> write,
                                  std::function<void(const StoreAnswer&)> then) {
    // The pointer refers to the library but shares ownership of the session, so the session stays
    // alive until the background task has finished with its store.
    const std::shared_ptr<LibraryStore> library(model_.session().shared_from_this(), &model_.session().library());
    // Numbers the calls so the completion can tell whether it is the newest. If calls 5 and 6
    // overlap, the listing of 5 is dropped even when it arrives last, yet its own callback still
    // runs.
    const std::uint64_t generation = ++chainsGeneration_;
    ++pendingStoreCalls_;
    const bool submitted = model_.runInBackground(
        this,
        [library, write = std::move(write)] {
            {
                std::function<void()> hook;
                {
                    // The hook is copied under the lock and run after its release, so a hook that
                    // blocks or installs another one does not hold up or deadlock
                    // setStoreHookForTesting.
                    std::lock_guard guard(hookLock());
                    hook = storeHook();
                }
                if (hook) hook();
            }
            StoreAnswer answer;
            try {
                // The write comes before the listing in the same task, so the listing includes its
                // result. An exception is kept as text and the listing is still read.
                if (write) write(*library);
            } catch (const std::exception& error) {
                answer.error = error.what();
            }
            try {
                answer.chains = library->documents(DocumentKind::effectChainPreset);
            } catch (const std::exception&) {
            }
            return answer;
        },
        [this, generation, then = std::move(then)](StoreAnswer answer) {
            // Lowered before the signal and the callback, so whoever reacts to them no longer sees
            // this call as pending.
            --pendingStoreCalls_;
            // Only the newest call's listing is shown; every call's own outcome still counts.
            if (generation == chainsGeneration_ && chains_ != answer.chains) {
                chains_ = answer.chains;
                Q_EMIT chainsChanged();
            }
            if (then) then(answer);
        });
    // A refused task gives back the count here, since the completion is the other place that
    // lowers it.
    if (!submitted) --pendingStoreCalls_;
}

void EffectsController::save(const std::string& typedName) {
    const std::string name = EffectChainDocument::trimmedName(typedName);
    if (name.empty()) return;
    // The rack is read from the engine at the moment of saving, so later edits do not reach the
    // stored chain. A name that trims to nothing has already ended the call without a notice.
    const EffectChain chain{name, model_.session().engine().rackStatus(rack())};
    const std::optional<std::string> json = EffectChainDocument::encode(chain);
    if (!json) return;
    // Name and JSON are captured as copies because the task can run after this function has
    // returned.
    callStore([name, json = *json](LibraryStore& store) { store.saveDocument(DocumentKind::effectChainPreset, name, json); },
              [this, name](const StoreAnswer& answer) {
                  model_.showNotice(answer.error ? *answer.error : "Chain \"" + UserText::name(name) + "\" saved");
              });
}

void EffectsController::load(const LibraryDocument& document) {
    // Decoded in full before the engine is touched, so an unreadable document leaves the rack as
    // it was.
    const std::optional<EffectChain> chain = EffectChainDocument::decode(document.json);
    if (!chain) {
        model_.showNotice("This chain could not be read.");
        return;
    }
    model_.session().engine().applyChain(*chain, rack());
    refresh();
}

void EffectsController::deleteChain(const LibraryDocument& document) {
    // The id is copied out so that the task does not depend on the caller's document still
    // existing.
    const std::int64_t id = document.id;
    callStore([id](LibraryStore& store) { store.deleteDocument(id); }, {});
}

// With no write and no callback, what remains is the listing. It still takes a new generation, so
// it replaces listings from calls made earlier.
void EffectsController::reloadChains() { callStore({}, {}); }

}  // namespace kova

#include "moc_EffectsController.cpp"
