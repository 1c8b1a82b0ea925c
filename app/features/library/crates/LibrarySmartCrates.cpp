/*
 * Supplies the wording, value kinds and starting values for smart crate rules, keeps a rule
 * consistent while its field or comparison changes, and takes the controller's draft through
 * editing, preview and saving. Each edit copies the draft out of the controller, changes the copy
 * and hands it back with setSmartDraft. A preview runs the rules in the background and is
 * published only if the controller's draft still equals the one it was computed from. Saving
 * checks the name, writes the crate to the store and clears the draft only when that succeeded.
 */
#include "features/library/crates/LibrarySmartCrates.h"

#include "features/library/shared/LibraryTags.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

#include "features/library/LibraryController.h"
#include "library/LibraryError.h"
#include "shell/AppModel.h"

namespace kova {

using Field = SmartRule::Field;
using Comparison = SmartRule::Comparison;
using SmartRuleText::ValueKind;

std::string SmartRuleText::title(Field field) {
    switch (field) {
    case Field::bpm: return "Tempo (BPM)";
    case Field::key: return "Key name (Am, F♯)";
    case Field::camelot: return "Key code (8A)";
    case Field::genre: return "Genre";
    case Field::artist: return "Artist";
    case Field::title: return "Title";
    case Field::album: return "Album";
    case Field::rating: return "Rating (0–5)";
    case Field::favorite: return "Favourite";
    case Field::tag: return "Tag";
    case Field::year: return "Year";
    case Field::duration: return "Length (seconds)";
    case Field::dateAdded: return "Added (days ago)";
    case Field::playCount: return "Play count";
    case Field::analysed: return "Analysed";
    case Field::format: return "File format";
    }
    return {};
}

// The kind decides which comparisons a field offers and whether changing field resets the value.
// An unlisted field falls to text, so a new numeric field must be added above the default.
ValueKind SmartRuleText::valueKind(Field field) {
    switch (field) {
    case Field::bpm:
    case Field::rating:
    case Field::year:
    case Field::duration:
    case Field::dateAdded:
    case Field::playCount: return ValueKind::number;
    case Field::favorite:
    case Field::analysed: return ValueKind::flag;
    case Field::tag: return ValueKind::tag;
    default: return ValueKind::text;
    }
}

// Used by pickField only when the kind of value changes: going from tempo to key code gives "8A",
// while going from genre to key code keeps the text already typed.
std::string SmartRuleText::defaultValue(Field field) {
    switch (field) {
    case Field::bpm: return "124";
    case Field::camelot: return "8A";
    case Field::rating: return "3";
    case Field::favorite:
    case Field::analysed: return "true";
    case Field::year: return "2020";
    case Field::duration: return "240";
    case Field::dateAdded: return "30";
    case Field::playCount: return "0";
    case Field::format: return "wav";
    default: return {};
    }
}

// The order matters: pickField falls back to the first entry when the current comparison isn't
// offered. The lists are static, so the returned reference stays valid.
const std::vector<Comparison>& SmartRuleText::comparisons(Field field) {
    static const std::vector<Comparison> number{Comparison::equals, Comparison::notEquals, Comparison::greaterThan,
                                                Comparison::lessThan, Comparison::between};
    static const std::vector<Comparison> text{Comparison::contains,    Comparison::equals,   Comparison::notEquals,
                                              Comparison::greaterThan, Comparison::lessThan, Comparison::between};
    static const std::vector<Comparison> tag{Comparison::equals, Comparison::notEquals, Comparison::contains};
    static const std::vector<Comparison> flag{Comparison::equals};
    switch (valueKind(field)) {
    case ValueKind::number: return number;
    case ValueKind::text: return text;
    case ValueKind::tag: return tag;
    case ValueKind::flag: return flag;
    }
    return flag;
}

std::string SmartRuleText::title(Comparison comparison, ValueKind kind) {
    switch (comparison) {
    case Comparison::equals: return "is";
    case Comparison::notEquals: return "is not";
    case Comparison::contains: return "contains";
    case Comparison::greaterThan: return kind == ValueKind::text ? "comes after" : "is more than";
    case Comparison::lessThan: return kind == ValueKind::text ? "comes before" : "is less than";
    case Comparison::between: return "is between";
    }
    return {};
}

// Lowers ASCII letters only, so the result doesn't depend on the locale: "YES" and "On" count as
// yes. Anything unrecognised, including an empty value, counts as no.
bool SmartRuleText::flagIsYes(const std::string& value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower == "true" || lower == "yes" || lower == "1" || lower == "on";
}

// Changes as little as the new field allows. Genre contains "House" becomes artist contains
// "House", but moving to tempo gives equals "124", since numbers don't offer contains and the kind
// differs.
void SmartRuleChange::pickField(SmartRule& rule, Field field) {
    const Field old = rule.field;
    rule.field = field;
    const auto& offered = SmartRuleText::comparisons(field);
    if (std::find(offered.begin(), offered.end(), rule.comparison) == offered.end()) rule.comparison = offered.front();
    if (SmartRuleText::valueKind(field) != SmartRuleText::valueKind(old)) {
        rule.value = SmartRuleText::defaultValue(field);
        rule.upperValue.reset();
    }
    // Must follow the reset above: "between" can survive a change of kind, and then needs a new
    // upper bound. Artist to tempo gives 124 to 124.
    if (rule.comparison == Comparison::between && !rule.upperValue) rule.upperValue = rule.value;
}

// Keeps an upper value only while the comparison is "between". Switching 120 to 128 to "is" and
// back therefore gives 120 to 120.
void SmartRuleChange::pickComparison(SmartRule& rule, Comparison comparison) {
    rule.comparison = comparison;
    if (comparison == Comparison::between) {
        if (!rule.upperValue) rule.upperValue = rule.value;
    } else {
        rule.upperValue.reset();
    }
}

void SmartRuleChange::setFlag(SmartRule& rule, bool yes) {
    rule.comparison = Comparison::equals;
    rule.value = yes ? "true" : "false";
}

// Finds the rule by id, so a changed position doesn't matter. An unknown id leaves the controller
// untouched.
void LibrarySmartEditor::updateRule(LibraryController& controller, const QUuid& ruleID,
                                    const std::function<void(SmartRule&)>& change) {
    std::optional<SmartCrateDraft> draft = controller.smartDraft();
    if (!draft) return;
    for (auto& rule : draft->rules) {
        if (rule.id == ruleID) {
            change(rule.rule);
            controller.setSmartDraft(draft);
            return;
        }
    }
}

void LibrarySmartEditor::removeRule(LibraryController& controller, const QUuid& ruleID) {
    std::optional<SmartCrateDraft> draft = controller.smartDraft();
    if (!draft) return;
    std::erase_if(draft->rules, [&](const SmartRuleDraft& r) { return r.id == ruleID; });
    controller.setSmartDraft(draft);
}

void LibrarySmartEditor::addRule(LibraryController& controller) {
    std::optional<SmartCrateDraft> draft = controller.smartDraft();
    if (!draft) return;
    // A new id lets updateRule and removeRule tell this rule from others with the same content.
    draft->rules.push_back(SmartRuleDraft{QUuid::createUuid(), SmartRule(Field::genre, Comparison::contains, "")});
    controller.setSmartDraft(draft);
}

void LibrarySmartEditor::refreshPreview(LibraryController& controller, std::shared_ptr<LibraryStore> library,
                                        std::function<void(bool)> done) {
    const std::optional<SmartCrateDraft> draft = controller.smartDraft();
    if (!draft) {
        if (done) done(false);
        return;
    }
    std::vector<SmartRule> rules;
    for (const auto& r : draft->rules) rules.push_back(r.rule);
    // The work holds its own copies of the draft and rules and shares ownership of the store, so
    // later edits can't alter a running query.
    controller.model().runInBackground(
        &controller,
        [library = std::move(library), copy = *draft, rules = std::move(rules)] {
            SmartCratePreview preview;
            try {
                std::vector<Track> tracks = library->tracksMatching(rules, copy.match);
                preview.count = static_cast<std::int64_t>(tracks.size());
                // The count is taken before the cut: 1,500 matches report 1,500 with a sample of
                // 200.
                if (tracks.size() > 200) tracks.resize(200);
                preview.sample = std::move(tracks);
            } catch (const std::exception& error) {
                // A failed query becomes a preview carrying the message, so it passes the same
                // check for an outdated draft.
                preview = SmartCratePreview{0, {}, std::string(error.what())};
            }
            return std::make_pair(copy, std::move(preview));
        },
        [&controller, done = std::move(done)](std::pair<SmartCrateDraft, SmartCratePreview> answer) {
            // A result for an older draft, or for a closed editor, is dropped.
            const bool current = controller.smartDraft() && *controller.smartDraft() == answer.first;
            if (current) controller.setSmartPreview(answer.second);
            // True means the preview was published, even one that carries an error.
            if (done) done(current);
        });
}

void LibrarySmartEditor::save(LibraryController& controller, AppModel& model) {
    const std::optional<SmartCrateDraft> draft = controller.smartDraft();
    if (!draft || !store(*draft, model)) return;
    // Reached only after a successful store; on failure the draft stays open for correction.
    controller.setSmartDraft(std::nullopt);
    model.raiseLibraryRevision();
}

bool LibrarySmartEditor::store(const SmartCrateDraft& draft, AppModel& model) {
    // Trimmed as every other source name is: Unicode spaces as well as ASCII ones.
    const std::string name = LibraryTags::trimmedSpaces(draft.name);
    if (name.empty()) {
        model.showNotice("Give the smart crate a name.");
        return false;
    }
    std::vector<SmartRule> rules;
    for (const auto& r : draft.rules) rules.push_back(r.rule);
    try {
        LibraryStore& store = model.session().library();
        std::int64_t id = 0;
        // Without a crate id the draft is new; otherwise it updates that crate.
        if (!draft.crateID) {
            id = store.createSmartCrate(name, draft.match, rules).id;
        } else {
            std::optional<SmartCrate> found = store.smartCrate(*draft.crateID);
            // Caught below and shown as a notice, for instance when the crate was deleted during
            // editing.
            if (!found) throw LibraryError::notFound("smart crate");
            // Starting from the stored crate preserves whatever the draft doesn't set.
            SmartCrate updated = *found;
            updated.name = name;
            updated.match = draft.match;
            updated.rules = rules;
            updated.rulesError.reset();
            store.updateSmartCrate(updated);
            id = found->id;
        }
        model.setLibraryScope(TrackQuery::SmartCrate{id});
    } catch (const std::exception& error) {
        model.showNotice(error.what());
        return false;
    }
    return true;
}

}  // namespace kova
