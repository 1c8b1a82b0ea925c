/*
 * Builds the widgets of the MIDI mapping editor once and then keeps them in step with the
 * controller. Clicks, menu picks and edits go to MIDIController as calls; its signals run the
 * refresh methods, which read its state again and set texts, visibility and stack pages. Pages are
 * chosen by number, so the order in which they are added while building is part of the logic. The
 * dialogs work the same way: a menu entry records a request in the controller, and refreshDialogs
 * opens the dialog for it.
 */
#include "features/midi/MIDIMappingPanel.h"
#include "design/ControlAccessibility.h"
#include "design/QtText.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/NameField.h"
#include "design/Panel.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "design/TintedSymbol.h"
#include "design/UserText.h"
#include "features/common/MenuPickerButton.h"
#include "features/common/TokenLabel.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIMappingList.h"
#include "features/midi/MIDIMappingRow.h"
#include "features/midi/MIDIParts.h"
#include "features/midi/MIDIText.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// The least room the profile menu keeps for a long name: a word or two and the arrow.
constexpr int shortestProfileButton = 120;
// Shared by HeadingRow and by the height sum in showEvent, so that the rows made ahead fit the
// sight the list will really have.
constexpr int headingHeight = 22;

// The id becomes the object name, by which the button can be found from outside this class. The
// parent owns the button.
QPushButton* smallMappingButton(const QString& title, const char* id, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setFont(KOVA::systemFont(11));
    b->setFixedHeight(22);
    return b;
}

// The colour is painted into the pixmap, so a change of appearance needs a new pixmap and not just
// a repaint. The button is the context of the connection, which therefore ends with it.
void tintIcon(QAbstractButton* button, const char* symbol, KOVA::Color color, double side) {
    // Captured by value, because the connection keeps this lambda long after tintIcon has
    // returned. Of the symbol only the pointer is kept, so the text must outlive the button; the
    // callers here pass literals.
    const auto apply = [button, symbol, color, side] {
        button->setIcon(QIcon(Symbols::pixmap(symbol, side, color.current(), button->devicePixelRatioF())));
    };
    apply();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged,
                     button, apply);
}

// A bar of fixed height; tinted in the accent at 8 % while `tinted` says so.
class Bar : public QWidget {
public:
    Bar(int height, QWidget* parent) : QWidget(parent) { setFixedHeight(height); }
    void setTinted(bool tinted) {
        // refreshLearnBar sets this at each learn change, so an unchanged value must not cost a
        // repaint.
        if (tinted == tinted_) return;
        tinted_ = tinted;
        update();
    }

protected:
    // An untinted bar paints nothing and lets its parent show through. The accent is read at each
    // paint, so no stale colour is held after a change of appearance.
    void paintEvent(QPaintEvent*) override {
        if (!tinted_) return;
        QPainter p(this);
        QColor c = KOVA::Palette::accent.current();
        c.setAlphaF(0.08);
        p.fillRect(rect(), c);
    }

private:
    bool tinted_ = false;
};

// The list's column headings on the raised surface at half opacity.
class HeadingRow : public QWidget {
public:
    explicit HeadingRow(QWidget* parent) : QWidget(parent) {
        setFixedHeight(headingHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(8);
        // A width above 0 fixes the column; 0 lets it take the room the others leave, which only
        // Target does. The widths are the constants of MIDIMappingRow, so a column resized there
        // moves its heading too.
        const auto head = [&](const char* title, int width) {
            auto* label = new TokenLabel(QString::fromLatin1(title).toUpper(), KOVA::Typeface::label(),
                                         KOVA::Palette::textTertiary, this);
            if (width > 0) {
                label->setFixedWidth(width);
                row->addWidget(label);
            } else {
                label->setMinimumWidth(0);
                row->addWidget(label, 1);
            }
        };
        head("Control", MIDIMappingRow::controlWidth);
        head("Target", 0);
        head("Mode", MIDIMappingRow::modeWidth);
        head("Min %", MIDIMappingRow::percentWidth);
        head("Max %", MIDIMappingRow::percentWidth);
        head("Invert", MIDIMappingRow::invertWidth);
        head("Soft", MIDIMappingRow::softWidth);
        // No title, but the label still holds the width of the delete column; without it Target
        // would grow and push the headings before this one to the right.
        head("", MIDIMappingRow::deleteWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor band = KOVA::Palette::surfaceRaised.current();
        band.setAlphaF(0.5);
        p.fillRect(rect(), band);
    }
};

// The panel's card: surface fill and hairline border, no padding.
class Card : public Panel {
public:
    explicit Card(QWidget* parent) : Panel(0, parent) {}
};

}  // namespace

QString MIDIMappingPanel::mappingCount(std::size_t count) {
    return count == 1 ? QStringLiteral("1 mapping") : QString::number(count) + QStringLiteral(" mappings");
}

// The build steps come first because the widget pointers have no value until then, and the refresh
// methods use them unchecked. The save action belongs to that set as well: refreshProfileBar
// enables and disables it.
MIDIMappingPanel::MIDIMappingPanel(AppModel& model, MIDIController& controller, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller) {
    setObjectName(QStringLiteral("midi-mappings"));
    setAccessibleName(QStringLiteral("Mappings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(this);
    outer->addWidget(card);
    QVBoxLayout* column = card->contentLayout();
    column->setSpacing(0);

    buildProfileBar(column);
    column->addWidget(new Divider(Qt::Horizontal, card));

    body_ = new QStackedWidget(card);
    auto* editor = new QWidget(body_);
    auto* editorColumn = new QVBoxLayout(editor);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    buildLearnBar(editorColumn);
    editorColumn->addWidget(new Divider(Qt::Horizontal, editor));
    editorColumn->addWidget(new HeadingRow(editor));
    editorColumn->addWidget(new Divider(Qt::Horizontal, editor));
    listStack_ = new QStackedWidget(editor);
    auto* noMapping = new EmptyState(
        "dot.radiowaves.left.and.right", QStringLiteral("No mapping yet"),
        QStringLiteral(
            "Choose Learn New Mapping, move a control on your controller, then pick what it drives."),
        {}, {}, listStack_);
    noMapping->setObjectName(QStringLiteral("midi-mapping-empty"));
    // Page 0 of listStack_, with the list as page 1. refreshDraft picks between them by number.
    listStack_->addWidget(noMapping);
    list_ = new MIDIMappingList(controller_, listStack_);
    list_->setObjectName(QStringLiteral("midi-mapping-list"));
    listStack_->addWidget(list_);
    editorColumn->addWidget(listStack_, 1);
    // Page 0 of body_; the state for no profile, added below, is page 1. refreshDraft relies on
    // this order.
    body_->addWidget(editor);

    auto* noProfile = new EmptyState(
        "slider.horizontal.2.square", QStringLiteral("No MIDI profile yet"),
        QStringLiteral(
            "A profile is a set of mappings between the controls of one controller and KOVA DJ. Create one, "
            "then use MIDI Learn to add mappings."),
        QStringLiteral("New Profile"), [this] { controller_.newProfile(); }, body_);
    noProfile->setObjectName(QStringLiteral("midi-no-profile"));
    body_->addWidget(noProfile);
    column->addWidget(body_, 1);

    saveAction_ = new QAction(QStringLiteral("Save"), this);
    saveAction_->setObjectName(QStringLiteral("midi-key-save"));
    saveAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Window-wide while the screen is shown, wherever the focus is; it leaves with the screen.
    saveAction_->setShortcutContext(Qt::WindowShortcut);
    connect(saveAction_, &QAction::triggered, this, [this] { controller_.save(); });
    // A QAction's shortcut works through the widgets the action was added to. Being its parent is
    // not enough, so without this line Ctrl+S would do nothing.
    addAction(saveAction_);

    connect(&controller_, &MIDIController::profilesChanged, this, &MIDIMappingPanel::refreshProfileBar);
    // An edit can change the name, the unsaved mark and the menu entries as well as the mappings,
    // so both halves are refreshed.
    connect(&controller_, &MIDIController::draftChanged, this, [this] {
        refreshProfileBar();
        refreshDraft();
    });
    // Learning can also be for a mapping already in the list, so the rows are refreshed along with
    // the bar.
    connect(&controller_, &MIDIController::learnChanged, this, [this] {
        refreshLearnBar();
        refreshDraft();
    });
    connect(&controller_, &MIDIController::dialogsChanged, this, &MIDIMappingPanel::refreshDialogs);
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &MIDIMappingPanel::refreshDraft);
    // The signals report only later changes, so the state the controller already has is shown by
    // hand once.
    refreshProfileBar();
    refreshDraft();
    refreshLearnBar();
}

void MIDIMappingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the screen is laid out, the list makes rows ahead for a profile still to come, for a
    // sight as high as the body below the learn bar, the headings and their two dividers.
    QTimer::singleShot(0, this, [this] {
        // Checked when the timer fires, not when the panel is shown, so a profile opened in
        // between counts. A draft with mappings has the list build its own rows, which leaves
        // nothing to make ahead. With the panel as context, the call is dropped if the panel is
        // gone by then.
        if (controller_.draft() && !controller_.draft()->mappings.empty()) return;
        // A body 600 high gives 600 - 38 - 22 - 2 = 538. The learn bar's height is fixed, so it
        // can be read even while the editor page is hidden.
        list_->prepare(body_->height() - learnBar_->height() - headingHeight - 2);
    });
}

// Creates the bar with its parts in their first state. Which of the buttons show, and which can be
// clicked, is decided later in refreshProfileBar.
void MIDIMappingPanel::buildProfileBar(QVBoxLayout* column) {
    auto* bar = new Bar(40, this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new SectionLabel(QStringLiteral("Profile"), bar));

    profileButton_ = new MenuPickerButton(bar);
    profileButton_->setObjectName(QStringLiteral("midi-profile-menu"));
    profileButton_->setAccessibleName(QStringLiteral("Profile"));
    profileButton_->setFont(KOVA::systemFont(12, QFont::DemiBold));
    // A long name gives way to the bar's buttons, shortened with an ellipsis, rather than
    // widening the screen and the window past the screen's edge.
    profileButton_->setSizePolicy(QSizePolicy::Maximum, profileButton_->sizePolicy().verticalPolicy());
    profileButton_->setProperty("kovaElides", true);
    // setMenu does not take ownership, so the menu is given the button as its parent. The menu
    // object stays for the life of the button; rebuildProfileMenu only changes its entries.
    profileMenu_ = new QMenu(profileButton_);
    profileButton_->setMenu(profileMenu_);
    row->addWidget(profileButton_);

    badge_ = new MIDIChip(QStringLiteral("Not active"), "bolt.slash", KOVA::Palette::textTertiary,
                          KOVA::systemFont(10.5, QFont::DemiBold), 18, 7, bar);
    badge_->setObjectName(QStringLiteral("midi-profile-state"));
    row->addWidget(badge_);
    unsaved_ = new SymbolText(bar);
    unsaved_->setObjectName(QStringLiteral("midi-profile-dirty"));
    unsaved_->setSymbol("pencil.circle");
    unsaved_->setText(QStringLiteral("Unsaved changes"));
    unsaved_->setColor(KOVA::Palette::warning);
    unsaved_->setFont(KOVA::systemFont(10.5, QFont::Medium));
    row->addWidget(unsaved_);
    row->addStretch(1);

    revert_ = smallMappingButton(QStringLiteral("Revert"), "midi-profile-revert", bar);
    connect(revert_, &QPushButton::clicked, this, [this] { controller_.revert(); });
    row->addWidget(revert_);
    save_ = smallMappingButton(QStringLiteral("Save"), "midi-profile-save", bar);
    connect(save_, &QPushButton::clicked, this, [this] { controller_.save(); });
    row->addWidget(save_);
    deactivate_ = smallMappingButton(QStringLiteral("Deactivate"), "midi-profile-deactivate", bar);
    deactivate_->setToolTip(
        QStringLiteral("Stops the profile from driving KOVA DJ. Messages still show in the monitor."));
    connect(deactivate_, &QPushButton::clicked, this, [this] { controller_.deactivate(); });
    row->addWidget(deactivate_);
    activate_ = smallMappingButton(QStringLiteral("Activate"), "midi-profile-activate", bar);
    activate_->setToolTip(QStringLiteral("Saves the profile and makes it the one that drives KOVA DJ."));
    connect(activate_, &QPushButton::clicked, this, [this] { controller_.activate(); });
    row->addWidget(activate_);

    actionsButton_ = new MenuPickerButton(bar);
    actionsButton_->setObjectName(QStringLiteral("midi-profile-actions"));
    actionsButton_->setAccessibleName(QStringLiteral("Profiles"));
    actionsButton_->setText(QStringLiteral("Profiles"));
    actionsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actionsButton_->setFont(KOVA::systemFont(11));
    tintIcon(actionsButton_, "ellipsis.circle", KOVA::Palette::textPrimary, 13);
    actionsMenu_ = new QMenu(actionsButton_);
    actionsButton_->setMenu(actionsMenu_);
    row->addWidget(actionsButton_);
    column->addWidget(bar);
}

// Makes one page for each state of learning: idle is 0, waiting is 1 and learned is 2.
// refreshLearnBar switches by these numbers, so the three blocks below must keep their order.
void MIDIMappingPanel::buildLearnBar(QVBoxLayout* column) {
    auto* bar = new Bar(38, this);
    learnBar_ = bar;
    learnBar_->setObjectName(QStringLiteral("midi-learn-bar"));
    auto* outer = new QHBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    learnForms_ = new QStackedWidget(bar);
    outer->addWidget(learnForms_);
    // Adds the page to the stack at once, so a page's number follows from the order of the calls.
    const auto form = [this] {
        auto* page = new QWidget(learnForms_);
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(8);
        learnForms_->addWidget(page);
        return std::pair{page, row};
    };

    // Idle
    {
        auto [page, row] = form();
        auto* learn = smallMappingButton(QStringLiteral("Learn New Mapping"), "midi-learn-new", page);
        tintIcon(learn, "dot.radiowaves.left.and.right", KOVA::Palette::textPrimary, 12);
        // Without a running MIDI session the button stays enabled, and the tool tip carries the
        // notice.
        if (!model_.session().midi().isRunning())
            learn->setToolTip(QString::fromLatin1(MIDIController::noSystemLearnNotice));
        connect(learn, &QPushButton::clicked, this,
                [this] { controller_.beginLearn(MIDILearnTarget::newMapping()); });
        row->addWidget(learn);
        count_ = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, page);
        count_->setObjectName(QStringLiteral("midi-mapping-count"));
        row->addWidget(count_);
        // A container of its own lets refreshDraft replace the problem lines without disturbing
        // the rest of the row.
        profileIssues_ = new QWidget(page);
        profileIssuesLayout_ = new QVBoxLayout(profileIssues_);
        profileIssuesLayout_->setContentsMargins(0, 0, 0, 0);
        profileIssuesLayout_->setSpacing(0);
        row->addWidget(profileIssues_);
        row->addStretch(1);
        row->addWidget(new TokenLabel(QStringLiteral("Controller name hint"), KOVA::systemFont(11),
                                      KOVA::Palette::textTertiary, page));
        hint_ = new QLineEdit(page);
        hint_->setObjectName(QStringLiteral("midi-profile-hint"));
        hint_->setPlaceholderText(QStringLiteral("optional"));
        hint_->setFixedWidth(150);
        hint_->setFont(KOVA::systemFont(11));
        hint_->setToolTip(
            QStringLiteral("Part of the controller's name this profile was made for. Informative only."));
        hint_->setAccessibleName(QStringLiteral("Controller name hint"));
        // textEdited reports typing but not setText, so a hint written by refreshDraft is not sent
        // back to the controller as an edit.
        connect(hint_, &QLineEdit::textEdited, this,
                [this](const QString& text) { controller_.setControllerNameHint(text.toStdString()); });
        row->addWidget(hint_);
    }
    // Waiting
    {
        auto [page, row] = form();
        auto* busy = new QProgressBar(page);
        // Equal limits of 0 make Qt show a moving busy bar, as there is no progress to measure
        // while waiting for a control.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(48, 6);
        row->addWidget(busy);
        waitingText_ =
            new TokenLabel(QString(), KOVA::systemFont(12, QFont::Medium), KOVA::Palette::accent, page);
        waitingText_->setObjectName(QStringLiteral("midi-learn-waiting"));
        row->addWidget(waitingText_);
        row->addWidget(
            new TokenLabel(QStringLiteral("While learning, the controller does not drive KOVA DJ."),
                           KOVA::systemFont(11), KOVA::Palette::textTertiary, page));
        row->addStretch(1);
        auto* cancel = smallMappingButton(QStringLiteral("Cancel"), "midi-learn-cancel", page);
        connect(cancel, &QPushButton::clicked, this, [this] { controller_.cancelLearn(); });
        row->addWidget(cancel);
    }
    // Learned
    {
        auto [page, row] = form();
        auto* mark = new SymbolText(page);
        mark->setSymbol("checkmark.circle.fill");
        mark->setColor(KOVA::Palette::success);
        mark->setFont(KOVA::systemFont(12));
        row->addWidget(mark);
        row->addWidget(new TokenLabel(QStringLiteral("Learned"), KOVA::systemFont(12),
                                      KOVA::Palette::textSecondary, page));
        learnedControl_ =
            new TokenLabel(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, page);
        learnedControl_->setObjectName(QStringLiteral("midi-learned-control"));
        row->addWidget(learnedControl_);
        endless_ = new TokenLabel(QStringLiteral("looks like an endless encoder"), KOVA::systemFont(11),
                                  KOVA::Palette::textTertiary, page);
        endless_->setObjectName(QStringLiteral("midi-learned-endless"));
        row->addWidget(endless_);
        row->addWidget(new TokenLabel(QStringLiteral("Target"), KOVA::systemFont(12),
                                      KOVA::Palette::textSecondary, page));
        // The choice goes to the controller as the pending target, and refreshLearnBar writes it
        // back into the menu. The controller's value is thus the one that addLearned works with,
        // not the menu's.
        learnedTarget_ = new MIDITargetMenu(
            [this](const std::string& target) { controller_.setPendingTarget(target); }, page);
        learnedTarget_->setObjectName(QStringLiteral("midi-learned-target"));
        row->addWidget(learnedTarget_);
        row->addStretch(1);
        // Has the same object name as the cancel button of the waiting page, so a search by name
        // must start from the page that is showing.
        auto* cancel = smallMappingButton(QStringLiteral("Cancel"), "midi-learn-cancel", page);
        connect(cancel, &QPushButton::clicked, this, [this] { controller_.cancelLearn(); });
        row->addWidget(cancel);
        auto* add = smallMappingButton(QStringLiteral("Add Mapping"), "midi-learn-add", page);
        // Qt lets a default button answer Return only inside a dialog. In this panel the key is
        // handled by addKey_.
        add->setDefault(true);
        connect(add, &QPushButton::clicked, this, [this] { controller_.addLearned(); });
        row->addWidget(add);
    }
    addKey_ = new QAction(QStringLiteral("Add Mapping"), this);
    addKey_->setObjectName(QStringLiteral("midi-key-add"));
    // Return is the main key and Enter the one on the keypad; Qt treats them as two keys, so both
    // are listed.
    addKey_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    addKey_->setShortcutContext(Qt::WindowShortcut);  // only while the learn bar shows its result
    // Off until refreshLearnBar finds a learned control for a new mapping. An enabled window-wide
    // Return would otherwise take the key from other widgets, such as the hint field.
    addKey_->setEnabled(false);
    connect(addKey_, &QAction::triggered, this, [this] { controller_.addLearned(); });
    // Held by the learn bar and not by the panel, so the shortcut also rests while the editor page
    // is hidden.
    learnBar_->addAction(addKey_);
    column->addWidget(bar);
}

// Sets each part from three facts: whether a draft is open, whether it has unsaved changes and
// whether it is the active profile. Both menus are rebuilt here too, since their entries depend on
// the same facts.
void MIDIMappingPanel::refreshProfileBar() {
    const auto& draft = controller_.draft();
    const bool dirty = controller_.dirty();
    const bool active = controller_.draftActive();
    profileButton_->setText(draft ? menuText(UserText::name(toQString(draft->name))) : QStringLiteral("None"));
    // Must follow setText, as the size hint depends on the text. A short name with a hint of 80
    // keeps min(80, 120) = 80 and is never cut; a long one with a hint of 400 may shrink to 120.
    profileButton_->setMinimumWidth(std::min(profileButton_->sizeHint().width(), shortestProfileButton));
    // Assistive tools get the name as stored, without the changes made to it for display on the
    // button.
    setAccessibleValue(*profileButton_, draft ? QString::fromStdString(draft->name) : QStringLiteral("none"));
    profileButton_->setEnabled(!dirty);
    profileButton_->setToolTip(dirty ? QStringLiteral("Save or revert the changes before switching profile.")
                                     : QStringLiteral("Choose the profile to edit."));
    rebuildProfileMenu();
    rebuildActionsMenu();

    badge_->setVisible(draft.has_value());
    badge_->set(active ? QStringLiteral("Active") : QStringLiteral("Not active"),
                active ? "bolt.fill" : "bolt.slash",
                active ? KOVA::Palette::success : KOVA::Palette::textTertiary);
    // Unsaved and Revert appear only with changes, while Save stays in sight for an open draft and
    // is merely disabled when there is nothing to save.
    unsaved_->setVisible(draft && dirty);
    revert_->setVisible(draft && dirty);
    save_->setVisible(draft.has_value());
    save_->setEnabled(dirty);
    // With a draft open exactly one of Deactivate and Activate shows; with none, neither does.
    deactivate_->setVisible(draft && active);
    activate_->setVisible(draft && !active);
    saveAction_->setEnabled(draft && dirty);
}

// Starts from nothing each time, and clear deletes the entries the menu owns, so a pointer to an
// entry must not be kept across a refresh.
void MIDIMappingPanel::rebuildProfileMenu() {
    profileMenu_->clear();
    const auto& profiles = controller_.profiles();
    if (profiles.empty()) {
        // A disabled entry keeps the menu from opening empty and says why there is nothing to
        // choose.
        profileMenu_->addAction(QStringLiteral("No saved profile"))->setEnabled(false);
        return;
    }
    const auto& active = controller_.activeName();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        QAction* action = profileMenu_->addAction(menuText(UserText::name(toQString(profiles[i].name))));
        // The mark goes to the active profile, which need not be the one being edited; that one is
        // named on the button. With no active name, no entry is marked.
        if (active && *active == profiles[i].name)
            showTintedSymbol(action, "checkmark", 12, KOVA::Palette::textPrimary,
                             profileButton_->devicePixelRatioF());
        // The entry keeps its own copy. A reference or an index into the controller's list could
        // point at something else once the list changes.
        const MIDIMappingProfile profile = profiles[i];
        connect(action, &QAction::triggered, this, [this, profile] { controller_.select(profile); });
    }
}

// New and Import wait until there are no unsaved changes, as they would put another profile in the
// draft's place. Duplicate, Rename and Export need just a draft, changed or not, and Delete needs
// a stored name.
void MIDIMappingPanel::rebuildActionsMenu() {
    actionsMenu_->clear();
    const bool hasDraft = controller_.draft().has_value();
    const bool dirty = controller_.dirty();
    // The entries are made anew at each refresh, so the object name is the lasting way to find
    // one.
    const auto add = [this](const QString& title, const char* id, bool enabled, auto action) {
        QAction* a = actionsMenu_->addAction(title);
        a->setObjectName(QString::fromLatin1(id));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, action);
        return a;
    };
    add(QStringLiteral("New Profile"), "midi-action-new", !dirty, [this] { controller_.newProfile(); });
    add(QStringLiteral("Duplicate"), "midi-action-duplicate", hasDraft, [this] { controller_.duplicate(); });
    // Opens no dialog itself. Setting the rename text is the request, and refreshDialogs shows the
    // dialog when the controller reports it. The draft is looked up again at the click, since the
    // entry was made earlier.
    add(QStringLiteral("Rename\u2026"), "midi-action-rename", hasDraft, [this] {
        if (const auto& draft = controller_.draft()) controller_.setRenameText(draft->name);
    });
    actionsMenu_->addSeparator();
    add(QStringLiteral("Import\u2026"), "midi-action-import", !dirty,
        [this] { controller_.importProfile(); });
    add(QStringLiteral("Export\u2026"), "midi-action-export", hasDraft,
        [this] { controller_.exportProfile(); });
    actionsMenu_->addSeparator();
    UserText::markDestructive(add(QStringLiteral("Delete\u2026"), "midi-action-delete",
                                  controller_.storedName().has_value(),
                                  [this] { controller_.setDeleteRequested(true); }));
}

// Brings the editor page in line with the draft: hint, count, profile problems and rows. It runs
// for each draft or learn change, typing in a field included, so the parts that are costly or hold
// a caret are compared before they are touched.
void MIDIMappingPanel::refreshDraft() {
    const auto& draft = controller_.draft();
    body_->setCurrentIndex(draft ? 0 : 1);
    // The editor keeps its last contents behind the other page; the next draft overwrites them.
    if (!draft) return;

    // Hint: set only when it differs, so typing keeps the caret.
    const QString hint = QString::fromStdString(draft->controllerNameHint);
    if (hint_->text() != hint) {
        const QSignalBlocker block(hint_);
        hint_->setText(hint);
    }
    count_->setText(mappingCount(draft->mappings.size()));

    const std::vector<MIDIText::IssueText> issues = controller_.issues();
    // Problems that name no mapping concern the whole profile and are shown in the learn bar's
    // idle page.
    std::vector<std::string> wide;
    for (const auto& issue : issues)
        if (issue.mapping.empty()) wide.push_back(issue.text);
    // The widgets are made again only when the texts differ, which spares deleting and laying out
    // the same lines at each keystroke.
    if (wide != profileIssueTexts_) {
        profileIssueTexts_ = wide;
        // takeAt hands the item to the caller, and deleting a layout item does not delete its
        // widget, so both are deleted here.
        while (QLayoutItem* item = profileIssuesLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const std::string& text : wide) {
            auto* line = new SymbolText(profileIssues_);
            line->setSymbol("exclamationmark.triangle.fill");
            line->setText(QString::fromStdString(text));
            line->setColor(KOVA::Palette::warning);
            line->setFont(KOVA::systemFont(11));
            line->setObjectName(QStringLiteral("midi-profile-issue"));
            profileIssuesLayout_->addWidget(line);
        }
    }

    // Each mapping's problems, by position; the list builds and refreshes only the rows in sight.
    std::vector<std::vector<std::string>> rowIssues(draft->mappings.size());
    // A problem can name several mappings and is then shown at each of them. With mappings A, B
    // and C and one problem naming A and C, the result is {text}, {}, {text}. The positions must
    // match the draft's, as the list is given no ids along with the texts.
    for (std::size_t i = 0; i < draft->mappings.size(); ++i) {
        const UUID& id = draft->mappings[i].id;
        for (const auto& issue : issues)
            if (std::find(issue.mapping.begin(), issue.mapping.end(), id) != issue.mapping.end())
                rowIssues[i].push_back(issue.text);
    }
    // Also called for a draft without mappings, before the empty page covers the list, so that the
    // list does not stay on the previous mappings.
    list_->refresh(std::move(rowIssues));
    listStack_->setCurrentIndex(draft->mappings.empty() ? 0 : 1);
}

// Picks the page from two optional values. A learned control counts only when a new mapping is
// being learned, since just then a target has to be chosen; learning for an existing mapping stays
// on the waiting page until the controller ends it.
void MIDIMappingPanel::refreshLearnBar() {
    const auto& learning = controller_.learning();
    const auto& learned = controller_.learned();
    // Bar is local to this source file, so the header can only declare a QWidget. The cast holds
    // because buildLearnBar stores a Bar here.
    static_cast<Bar*>(learnBar_)->setTinted(learning.has_value());
    const bool learnedForm = learned && learning && learning->kind == MIDILearnTarget::Kind::newMapping;
    addKey_->setEnabled(learnedForm);
    if (learnedForm) {
        learnForms_->setCurrentIndex(2);
        // Joins control and device with a middle dot between them.
        learnedControl_->setText(QString::fromStdString(MIDIText::control(learned->control)) +
                                 QStringLiteral(" \u00B7 ") +
                                 UserText::name(QString::fromStdString(learned->device.name)));
        endless_->setVisible(MIDIController::looksRelative(*learned));
        learnedTarget_->setTarget(controller_.pendingTarget());
    } else if (learning) {
        learnForms_->setCurrentIndex(1);
        waitingText_->setText(learning->kind == MIDILearnTarget::Kind::newMapping
                                  ? QStringLiteral("Move or press the control to map\u2026")
                                  : QStringLiteral("Move or press the control for this mapping\u2026"));
    } else {
        learnForms_->setCurrentIndex(0);
    }
}

// Compares what the controller asks for with the dialogs that are open, so a repeated signal with
// nothing new neither opens a second dialog nor resets the first.
void MIDIMappingPanel::refreshDialogs() {
    const auto& rename = controller_.renameText();
    if (rename && !renameDialog_) {
        renameDialog_ = new QDialog(this);
        renameDialog_->setObjectName(QStringLiteral("midi-rename-dialog"));
        renameDialog_->setWindowTitle(QStringLiteral("Rename Profile"));
        renameDialog_->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(renameDialog_);
        column->addWidget(new QLabel(QStringLiteral("Rename Profile"), renameDialog_));
        renameField_ = new QLineEdit(renameDialog_);
        renameField_->setObjectName(QStringLiteral("midi-rename-field"));
        NameField::guard(renameField_);
        renameField_->setPlaceholderText(QStringLiteral("Name"));
        renameField_->setMinimumWidth(260);
        // Should this call lead back here through dialogsChanged, the comparison below finds both
        // texts equal and leaves the caret alone.
        connect(renameField_, &QLineEdit::textEdited, this,
                [this](const QString& text) { controller_.setRenameText(text.toStdString()); });
        column->addWidget(renameField_);
        auto* buttons = new QDialogButtonBox(renameDialog_);
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        QPushButton* ok = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("midi-rename-confirm"));
        ok->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, renameDialog_, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, renameDialog_, &QDialog::reject);
        column->addWidget(buttons);
        // The dialog deletes itself on closing, so both pointers are cleared. That comes before
        // the controller is called, because its signal can run refreshDialogs again, which must
        // not find a closing dialog. Escape and the window's close button count as a rejection and
        // withdraw the request.
        connect(renameDialog_, &QDialog::finished, this, [this](int result) {
            renameDialog_ = nullptr;
            renameField_ = nullptr;
            if (result == QDialog::Accepted)
                controller_.commitRename();
            else
                controller_.setRenameText(std::nullopt);
        });
        // Returns at once, unlike exec; the answer arrives through finished.
        renameDialog_->open();
    }
    // Not an else branch: a dialog opened just above passes here too, and as its field is still
    // empty, this is where it receives the current name.
    if (renameDialog_) {
        if (!rename) {
            QDialog* dialog = renameDialog_;
            renameDialog_ = nullptr;
            renameField_ = nullptr;
            // The request is already withdrawn, so the finished handler must not run and report it
            // again. The pointers were cleared first, hence the local copy to close.
            dialog->disconnect(this);
            dialog->close();
        } else if (renameField_->text() != QString::fromStdString(*rename)) {
            const QSignalBlocker block(renameField_);
            renameField_->setText(QString::fromStdString(*rename));
        }
    }

    if (controller_.deleteRequested() && !deleteDialog_) {
        const QString name =
            controller_.draft() ? UserText::name(QString::fromStdString(controller_.draft()->name)) : QString();
        deleteDialog_ = new QMessageBox(this);
        deleteDialog_->setObjectName(QStringLiteral("midi-delete-dialog"));
        deleteDialog_->setAttribute(Qt::WA_DeleteOnClose);
        deleteDialog_->setIcon(QMessageBox::Warning);
        deleteDialog_->setWindowTitle(QStringLiteral("Delete this MIDI profile?"));
        deleteDialog_->setText(QStringLiteral("Delete this MIDI profile?"));
        deleteDialog_->setInformativeText(
            QStringLiteral("The mappings of \"") + name +
            QStringLiteral("\" are removed from the library. Exported files are not "
                           "touched."));
        UserText::makePlain(deleteDialog_);  // the message quotes the profile's name
        QPushButton* remove =
            deleteDialog_->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("midi-delete-confirm"));
        QPushButton* cancel = deleteDialog_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the
        // other button.
        deleteDialog_->setDefaultButton(cancel);
        deleteDialog_->setEscapeButton(cancel);
        // With custom buttons the result code says nothing reliable, so the clicked button is
        // compared instead. It must be read before the pointer is cleared. The request is
        // withdrawn before the profile is deleted; signals sent during the deletion would
        // otherwise find it still set and open a second box.
        connect(deleteDialog_, &QMessageBox::finished, this, [this, remove] {
            const bool confirmed = deleteDialog_ && deleteDialog_->clickedButton() == remove;
            deleteDialog_ = nullptr;
            controller_.setDeleteRequested(false);
            if (confirmed) controller_.deleteProfile();
        });
        deleteDialog_->open();
    }
}

}  // namespace kova

#include "moc_MIDIMappingPanel.cpp"
