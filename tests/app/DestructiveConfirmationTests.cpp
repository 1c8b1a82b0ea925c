// Every question whose answer destroys something: Return and Escape answer Cancel, and the
// destroying button is marked as such. One real model, each screen built over it in turn.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "RecordingTestSupport.h"
#include "ScreenTestSupport.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/explorer/ScriptExplorerView.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/sidebar/LibrarySidebar.h"
#include "features/library/sidebar/LibrarySource.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIView.h"
#include "features/recording/RecordingController.h"
#include "features/recording/RecordingView.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"

namespace kova {
namespace {

using test::waitUntil;

struct DestructiveConfirmations : test::CanvasWindowFixture {
    // The reference points into the model's session, so it is good only while the model lives.
    LibraryStore& library() { return model->session().library(); }
};

// The button of the question that destroys, found by its role in either kind of dialog.
QAbstractButton* destroyingButton(QDialog& dialog) {
    // A message box has its own role enumeration and is asked directly; other dialogs are searched
    // for the button boxes inside them.
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) return button;
        // Ends the search for a message box, so it never falls through to the general one below.
        return nullptr;
    }
    for (auto* buttons : dialog.findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == QDialogButtonBox::DestructiveRole) return button;
    return nullptr;
}

// Each question is opened once per key on a newly built screen, so open() must cope with what its
// first round left behind. kept() asks the store or the disk, not the screen, whether the thing
// survived.
TEST_F(DestructiveConfirmations, returnAndEscapeLeaveTheThingInPlace) {
    struct Case {
        const char* name;
        // Builds the screen in the window and opens the question; returns it.
        std::function<QDialog*()> open;
        // Whether the thing the question would destroy is still there.
        std::function<bool()> kept;
    };
    // Declared outside the cases because the lambdas hold them by reference: open() fills them in
    // and kept() reads them after the key press.
    std::unique_ptr<AutomationStudioState> studio;
    std::int64_t scriptID = 0, trackID = 0, crateID = 0;
    std::filesystem::path take;

    const std::vector<Case> cases{
        {"script explorer: Delete this script?",
         [&]() -> QDialog* {
             // Zero means not created yet. The Escape round reuses the script of the Return round,
             // so both keys are tried on the same one.
             if (scriptID == 0) scriptID = library().createScript("Keep Me", "automation \"Keep\" { }").id;
             // Made before the view that is built on it, and released in the loop below only after
             // the window is gone.
             studio = std::make_unique<AutomationStudioState>(*model);
             auto* view = showInWindow(QSize(400, 700),
                                       [&](QWidget* parent) { return new ScriptExplorerView(*model, *studio, parent); });
             return view->openDelete(*library().script(scriptID));
         },
         [&] { return library().script(scriptID).has_value(); }},
        {"MIDI: Delete this MIDI profile?",
         [&]() -> QDialog* {
             MIDIMappingProfile profile;
             profile.name = "Club";
             model->session().saveMIDIProfile(profile, false);
             model->refreshSlow();
             auto* view = showInWindow(QSize(1180, 800), [&](QWidget* parent) { return new MIDIView(*model, parent); });
             // The question needs the stored profile to have reached the controller. On a timeout
             // the null return becomes a failed assertion in the loop.
             if (!waitUntil([&] { return view->controller().storedName() == std::optional<std::string>("Club"); }))
                 return nullptr;
             // The request is made on the controller, and events are run so the dialog exists
             // before it is looked up by name.
             view->controller().setDeleteRequested(true);
             QApplication::processEvents();
             return view->findChild<QMessageBox*>("midi-delete-dialog");
         },
         [&] {
             const std::vector<MIDIMappingProfile> profiles = model->session().midiProfiles();
             // The name is the only key this case holds for the profile, so any profile called
             // Club counts as kept.
             return std::any_of(profiles.begin(), profiles.end(), [](const auto& p) { return p.name == "Club"; });
         }},
        {"recording: Move this take to the Trash?",
         [&]() -> QDialog* {
             take = model->session().directories().recordings() / "In Progress" / "Set.caf";
             if (!std::filesystem::exists(take)) test::writeTake(take, 4800);
             auto* view = showInWindow(QSize(1180, 800), [&](QWidget* parent) { return new RecordingView(*model, parent); });
             RecordingController& controller = view->controller();
             controller.refresh();
             // Scans finish in their own time: wait until the finished count has caught up with
             // the generation, and until a take is listed, since front() on an empty list is
             // undefined.
             if (!waitUntil([&] { return controller.finishedScans() == controller.scanGeneration() && !controller.takes().empty(); }))
                 return nullptr;
             controller.setDeleteRequest(controller.takes().front());
             QApplication::processEvents();
             return view->trashConfirmation();
         },
         [&] { return std::filesystem::exists(take); }},
        {"library: Remove this track from the library?",
         [&]() -> QDialog* {
             Track track;
             track.path = (dir / "a.wav").string();
             track.title = "A";
             // The upsert runs in both rounds and the id is taken afresh, so kept() looks for the
             // very track this round's question names.
             trackID = library().upsertTracks({track}).front().id;
             auto* view = showInWindow(QSize(1180, 800), [&](QWidget* parent) { return new LibraryView(*model, false, parent); });
             view->controller().setRemovalRequest(std::vector<std::int64_t>{trackID});
             QApplication::processEvents();
             return view->findChild<QMessageBox*>("library-removal-dialog");
         },
         [&] { return library().track(trackID).has_value(); }},
        {"library sidebar: Delete \"Warm Up\"?",
         [&]() -> QDialog* {
             if (crateID == 0) crateID = library().createCrate("Warm Up").id;
             auto* view = showInWindow(QSize(1180, 800), [&](QWidget* parent) { return new LibraryView(*model, false, parent); });
             auto* sidebar = view->findChild<LibrarySidebar*>();
             if (sidebar == nullptr) return nullptr;
             sidebar->requestDeletion(LibrarySource::crate(crateID));
             QApplication::processEvents();
             return sidebar->deletionDialog();
         },
         [&] {
             const std::vector<Crate> crates = library().crates();
             // Compared by id, so another crate with the same name could not hide a deletion.
             return std::any_of(crates.begin(), crates.end(), [&](const Crate& c) { return c.id == crateID; });
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            // Becomes null if the dialog deletes itself on closing, which lets the checks after
            // the key press avoid a dead pointer.
            QPointer<QDialog> dialog = c.open();
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(dialog->isVisible());
            QAbstractButton* destroys = destroyingButton(*dialog);
            ASSERT_NE(destroys, nullptr) << "the destroying button carries the destructive role";
            auto* push = qobject_cast<QPushButton*>(destroys);
            // Return presses a dialog's default button, so the destroying one must not be it. Only
            // QPushButton has that property, hence the cast.
            EXPECT_FALSE(push != nullptr && push->isDefault());
            // The key goes where a real one would, to the focused widget, or to the dialog itself
            // when nothing inside has focus.
            QTest::keyClick(dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog.data(), key);
            QApplication::processEvents();
            // A dialog that was deleted and one that was merely hidden both count as answered.
            EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << "the key answered the question";
            EXPECT_TRUE(c.kept()) << (key == Qt::Key_Return ? "Return" : "Escape") << " destroyed it";
            // The window goes first, because the script explorer in it was built on the studio
            // state. Running events afterwards lets posted work finish before the next screen is
            // built.
            window.reset();
            studio.reset();
            QApplication::processEvents();
        }
    }
}

}  // namespace
}  // namespace kova
