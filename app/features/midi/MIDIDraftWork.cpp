#include "features/midi/MIDIDraftWork.h"

#include "design/ShortenedText.h"
#include "design/UserText.h"
#include "shell/AppModel.h"

namespace kova {

MIDIDraftWork& MIDIDraftWork::of(AppModel& model) {
    if (auto* work = model.findChild<MIDIDraftWork*>(QString(), Qt::FindDirectChildrenOnly)) return *work;
    return *new MIDIDraftWork(model);
}

MIDIDraftWork::MIDIDraftWork(AppModel& model) : UnsavedWork(&model) {}

std::vector<std::string> MIDIDraftWork::unsavedWork() const {
    const bool dirty = holder ? holder->dirty() : kept.dirty;
    const std::optional<MIDIMappingProfile>& draft = holder ? holder->draft() : kept.draft;
    if (!dirty || !draft) return {};
    // A renamed profile's name is not limited; the question shows its start.
    return {"The MIDI profile \u201C" + UserText::name(shortenedText(draft->name, 200)).toStdString() +
            "\u201D has changes that are not saved."};
}

bool MIDIDraftWork::saveWork(AppModel& model) {
    if (holder) {
        holder->save();
        return !holder->dirty();
    }
    // Takes the draft up as the screen's next visit would, with the profile in force known, so
    // the save keeps a profile in force driving with its edits.
    MIDIController controller(model);
    controller.reloadProfiles(true);
    controller.save();
    return !controller.dirty();
}

}  // namespace kova

#include "moc_MIDIDraftWork.cpp"
