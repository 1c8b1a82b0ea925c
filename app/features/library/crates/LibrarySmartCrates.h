#pragma once

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/library/crates/SmartCrateDraft.h"
#include "library/SmartCrateRules.h"

namespace kova {

class AppModel;
class LibraryController;
class LibraryStore;

// How the smart crate editor presents rule fields and comparisons.
namespace SmartRuleText {
enum class ValueKind { number, text, tag, flag };
std::string title(SmartRule::Field field);
ValueKind valueKind(SmartRule::Field field);
std::string defaultValue(SmartRule::Field field);
const std::vector<SmartRule::Comparison>& comparisons(SmartRule::Field field);
std::string title(SmartRule::Comparison comparison, ValueKind kind);
// Yes when the value, lower-cased and not trimmed, is "true", "yes", "1" or "on".
bool flagIsYes(const std::string& value);
}  // namespace SmartRuleText

// The editor's rule-row changes, each a pure step on one rule.
namespace SmartRuleChange {
void pickField(SmartRule& rule, SmartRule::Field field);
void pickComparison(SmartRule& rule, SmartRule::Comparison comparison);
void setFlag(SmartRule& rule, bool yes);
}  // namespace SmartRuleChange

// The smart crate editor's operations on the screen's controller.
namespace LibrarySmartEditor {
// Applies `change` to the rule draft with that id as one change of the draft; nothing without
// a draft or such a rule.
void updateRule(LibraryController& controller, const QUuid& ruleID, const std::function<void(SmartRule&)>& change);
void removeRule(LibraryController& controller, const QUuid& ruleID);
void addRule(LibraryController& controller);
// Evaluates the current draft on the library task pool; the result is applied only while the
// draft still equals the one it was computed for (rule ids included). `done` runs on the main
// thread after the result was applied or dropped (tests wait on it).
void refreshPreview(LibraryController& controller, std::shared_ptr<LibraryStore> library,
                    std::function<void(bool applied)> done = {});
// Checks and stores the draft: a blank name is a notice; a new crate is created, an edited one
// updated with its sort index kept; success selects it, closes the editor and raises the
// revision; a failure is a notice and leaves the draft open.
void save(LibraryController& controller, AppModel& model);
// Save's checks and store, with no editor: true when stored and selected (the caller raises the
// revision), false after the notice that says why not.
bool store(const SmartCrateDraft& draft, AppModel& model);
}  // namespace LibrarySmartEditor

}  // namespace kova
