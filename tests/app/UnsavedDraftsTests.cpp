// A MIDI profile with edits not saved and a smart crate being edited with changes not saved are
// asked about before the application quits, wherever the user is when quitting: on their own
// screen or after going on to another section. Cancel keeps them, Save All stores them as their
// screens' Save does and quits, Discard quits without them. Driven in the real window with the
// mouse and keys, arriving from another section.
#include <QCheckBox>
#include <QLineEdit>
#include <QWindow>

#include "QuitWindowSupport.h"
#include "ScreenTestSupport.h"
#include "library/LibraryStore.h"
#include "midi/MIDIManager.h"
#include "midi/MIDIMappingProfile.h"
#include "session/DJSession.h"

namespace kova {
namespace {

struct UnsavedDrafts : test::QuitWindowFixture {
    void SetUp() override { open(AppSection::studio); }
    LibraryStore& library() const { return model().session().library(); }
    // Replaces a field's text as a user does: select all, then type.
    void retype(const QString& field, const QString& text) {
        auto* line = find<QLineEdit>(field);
        ASSERT_NE(line, nullptr);
        QTest::mouseClick(line, Qt::LeftButton);
        QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(line, Qt::Key_Delete);
        else
            QTest::keyClicks(line, text);
        QApplication::processEvents();
    }
    // Types after a field's text, as a user does: click, End, type.
    QLineEdit* typeAtEnd(const QString& field, const QString& text) {
        auto* line = find<QLineEdit>(field);
        if (line == nullptr) return nullptr;
        QTest::mouseClick(line, Qt::LeftButton);
        QTest::keyClick(line, Qt::Key_End);
        QTest::keyClicks(line, text);
        QApplication::processEvents();
        return line;
    }
    // "Club Set": one mapping of the crossfader, stored and in force.
    void storeClubSet() {
        MIDIMappingProfile profile;
        profile.name = "Club Set";
        MIDIMapping mapping;
        mapping.id = UUID::random();
        mapping.control = {MIDIControlID::Kind::controlChange, 0, 7};
        mapping.target = "mixer.crossfader";
        profile.mappings.push_back(mapping);
        model().session().saveMIDIProfile(profile, true);
    }
    std::optional<MIDIMappingProfile> storedClubSet() const {
        for (const MIDIMappingProfile& profile : model().session().midiProfiles())
            if (profile.name == "Club Set") return profile;
        return std::nullopt;
    }
    // From the Studio: the MIDI screen, the invert box of Club Set's mapping clicked.
    void invertClubSet() {
        click("section-midi");
        auto* invert = find<QCheckBox>("midi-row-0-invert");
        ASSERT_NE(invert, nullptr);
        ASSERT_FALSE(invert->isChecked());
        QTest::mouseClick(invert, Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(invert->isChecked());
        ASSERT_TRUE(find("midi-profile-dirty")->isVisible());
    }
    std::vector<std::string> smartCrateNames() const {
        std::vector<std::string> names;
        for (const SmartCrate& crate : library().smartCrates()) names.push_back(crate.name);
        return names;
    }
};

constexpr const char* clubSetSentence = "The MIDI profile \u201CClub Set\u201D has changes that are not saved.";

// Asked on the MIDI screen itself and again after going on to the Library: Cancel keeps the edit
// on screen, Save All stores it and the profile in force drives with it.
TEST_F(UnsavedDrafts, anEditedMIDIProfileIsAskedAboutAndSaveAllStoresIt) {
    storeClubSet();
    invertClubSet();

    QMessageBox* box = quit();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Quit with unsaved changes?");
    EXPECT_EQ(box->text().toStdString(), clubSetSentence);
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(find<QCheckBox>("midi-row-0-invert")->isChecked());
    EXPECT_TRUE(find("midi-profile-dirty")->isVisible());
    EXPECT_FALSE(storedClubSet()->mappings.front().invert);

    click("section-library");
    box = quit();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), clubSetSentence);
    answer(box, "quit-unsaved-save");
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(storedClubSet());
    EXPECT_TRUE(storedClubSet()->mappings.front().invert);
    const std::optional<MIDIMappingProfile> inForce = model().session().midi().activeProfile();
    ASSERT_TRUE(inForce);
    EXPECT_EQ(inForce->name, "Club Set");
    EXPECT_TRUE(inForce->mappings.front().invert);
}

// A new smart crate typed on the Library: Save All without a name cannot create it and keeps the
// application open with the notice that says why; named, it is asked about on the Library and
// after going on to the Studio, Cancel keeps it in its editor, Save All creates it and quits.
TEST_F(UnsavedDrafts, aNewSmartCrateIsAskedAboutAndSaveAllCreatesIt) {
    click("section-library");
    click("library-add-smart");
    retype("library-smart-name", "");
    QMessageBox* box = quit();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "A new smart crate is not saved in the library.");
    answer(box, "quit-unsaved-save");
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(model().notice(), std::optional<std::string>("Give the smart crate a name."));
    EXPECT_TRUE(find("library-smart-name")->isVisible());

    retype("library-smart-name", "Warm-up");
    box = quit();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "The new smart crate \u201CWarm-up\u201D is not saved in the library.");
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(find<QLineEdit>("library-smart-name")->text(), "Warm-up");
    EXPECT_TRUE(smartCrateNames().empty());

    click("section-studio");
    window().windowHandle()->close();  // the window manager's close
    box = question();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "The new smart crate \u201CWarm-up\u201D is not saved in the library.");
    answer(box, "quit-unsaved-save");
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(smartCrateNames(), std::vector<std::string>{"Warm-up"});
    const SmartCrate crate = library().smartCrates().front();
    ASSERT_EQ(crate.rules.size(), 1u);
    EXPECT_EQ(crate.rules.front().field, SmartRule::Field::bpm);
}

// Both at once, one sentence each: Discard quits and stores neither.
TEST_F(UnsavedDrafts, anEditedStoredSmartCrateAndAProfileAreAskedTogetherAndDiscardDropsThem) {
    storeClubSet();
    const SmartCrate peak =
        library().createSmartCrate("Peak", SmartCrate::Match::all,
                                   {SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "House")});
    invertClubSet();
    model().setLibraryScope(TrackQuery::SmartCrate{peak.id});
    click("section-library");
    // The toolbar offers the crate's rules once the screen has read its sources.
    ASSERT_TRUE(test::waitUntil([this] {
        auto* edit = window().findChild<QWidget*>("library-smart-edit");
        return edit != nullptr && edit->isVisible() && edit->isEnabled();
    }));
    click("library-smart-edit");
    ASSERT_TRUE(test::waitUntil([this] { return window().findChild<QLineEdit*>("library-smart-rule-0-value") != nullptr; }));
    typeAtEnd("library-smart-rule-0-value", " Deep");

    QMessageBox* box = quit();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), std::string(clubSetSentence) + "\n\n" +
                                             "The smart crate \u201CPeak\u201D has changes that are not saved in the library.");
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        window().resize(size);
        QApplication::processEvents();
        test::ScreenFixture::grabBoth(*box, "quit-unsaved-drafts-" + std::to_string(size.width()) + "x" +
                                                std::to_string(size.height()));
    }
    answer(box, "quit-unsaved-discard");
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(storedClubSet()->mappings.front().invert);
    ASSERT_EQ(library().smartCrates().size(), 1u);
    EXPECT_EQ(library().smartCrates().front().rules.front().value, "House");
}

// A profile opened and a smart crate editor opened, each changed and changed back (the profile
// by its Revert, the crate's name typed and erased), hold nothing unsaved: quitting asks nothing.
TEST_F(UnsavedDrafts, draftsOpenedOrChangedBackAreNotAskedAbout) {
    storeClubSet();
    invertClubSet();
    click("midi-profile-revert");
    EXPECT_FALSE(find<QCheckBox>("midi-row-0-invert")->isChecked());
    click("section-library");
    click("library-add-smart");
    QLineEdit* name = typeAtEnd("library-smart-name", " 2");
    ASSERT_NE(name, nullptr);
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClick(name, Qt::Key_Backspace);
    QApplication::processEvents();
    ASSERT_EQ(name->text(), "New Smart Crate");
    click("section-midi");
    click("section-library");
    ASSERT_TRUE(find("library-smart-name")->isVisible());

    EXPECT_EQ(quit(), nullptr);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(smartCrateNames().empty());
}

}  // namespace
}  // namespace kova
