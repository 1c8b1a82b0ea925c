/*
 * Edits the smart crate draft held by the controller and previews the tracks its rules match. The
 * form's controls write to that draft, and smartDraftChanged brings the result back through
 * draftChanged(), which updates the widgets in place without setting off their edit handlers.
 * While the editor is visible a draft change also restarts a one-shot timer; when it runs out,
 * refreshNow() asks for a preview, and smartPreviewChanged leads to previewChanged(). A draft
 * without a value means editing is over, and an error in the preview disables the confirm button.
 */
#include "features/library/crates/LibrarySmartCrateEditor.h"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/FocusAcrossRebuild.h"
#include "design/LazyRows.h"
#include "design/NameField.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/RowsOnScreen.h"
#include "design/SettlingScrollArea.h"
#include "design/SymbolNote.h"
#include "design/TintedSymbol.h"
#include "design/UserText.h"
#include "features/library/LibraryController.h"
#include "features/library/crates/LibrarySmartCrates.h"
#include "features/library/shared/LibraryLabel.h"
#include "features/library/shared/LibraryText.h"
#include "features/library/table/RatingStars.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// QLineEdit::setText() moves the cursor to the end and drops the selection and the undo history.
// An edit that comes back from the draft unchanged therefore must not be written again. Text that
// does differ is written with the field's signals blocked.
void setTextKeepingCursor(QLineEdit* field, const QString& text) {
    if (field->text() == text) return;
    QSignalBlocker block(field);
    field->setText(text);
}

QToolButton* segment(const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setCheckable(true);
    b->setFont(KOVA::systemFont(11));
    // The chosen segment in the accent, so it reads as chosen in both appearances.
    const auto style = [b] {
        // The name has the form #rrggbb, which a style sheet can read; a colour's transparency is
        // not carried over.
        const auto hex = [](KOVA::Color c) { return QColor(c).name(); };
        b->setStyleSheet(QString("QToolButton { padding: 2px 8px; border: 1px solid %1; background: %2; color: %3; }"
                                 "QToolButton:checked { background: %4; border-color: %4; color: %5; }")
                             .arg(hex(KOVA::Palette::hairline), hex(KOVA::Palette::surfaceRaised),
                                  hex(KOVA::Palette::textPrimary), hex(KOVA::Palette::accent),
                                  hex(KOVA::Palette::onTint)));
    };
    // The style sheet holds the colours as fixed text, so it is built once now and again whenever
    // the appearance changes.
    style();
    // The button is the connection's context: when it is deleted the connection goes too, and the
    // lambda is not called with a dangling pointer.
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, b, style);
    return b;
}

// Two checkable segments side by side in an exclusive group, on a container of their own.
struct SegmentPair {
    // The parent of both segments, so hiding or deleting it takes them along.
    QWidget* box;
    QToolButton* first;
    QToolButton* second;
};

SegmentPair segmentPair(const QString& first, const QString& second, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    SegmentPair pair{box, segment(first, box), segment(second, box)};
    // A button group is exclusive by default: checking one segment unchecks the other, and a click
    // on the chosen one leaves it chosen. The box owns the group.
    auto* group = new QButtonGroup(box);
    group->addButton(pair.first);
    group->addButton(pair.second);
    row->addWidget(pair.first);
    row->addWidget(pair.second);
    return pair;
}

// Fills itself with the canvas colour, looked up at each paint, so no palette has to be updated
// when the appearance changes.
class Canvas : public QWidget {
public:
    explicit Canvas(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(KOVA::Palette::canvas)); }
};

// Like Canvas, but in a colour given by its maker.
class RuleStrip : public QWidget {
public:
    RuleStrip(KOVA::Color color, QWidget* parent) : QWidget(parent), color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(color_)); }

private:
    // Kept in this type and turned into a QColor at each paint, not once at construction.
    KOVA::Color color_;
};

}  // namespace

// The preview's sample tracks.
class SmartPreviewModel : public QAbstractTableModel {
public:
    // Holds no rows of its own: the methods read the controller's current preview directly. The
    // views therefore have to be told through reset() whenever that preview is replaced.
    explicit SmartPreviewModel(LibraryController& controller, QObject* parent)
        : QAbstractTableModel(parent), controller_(controller) {}
    // The sample has already been replaced when this is called, so nothing stands between begin
    // and end. The reset makes the views forget their rows and ask again.
    void reset() {
        beginResetModel();
        endResetModel();
    }
    // A valid parent is a cell, and cells of a table have no children. columnCount() follows the
    // same rule.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(controller_.smartPreview().sample.size());
    }
    // Has to agree with the titles in headerData(), the cases in data() and the column numbers
    // given fixed widths in the editor's constructor.
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        static const char* titles[] = {"Title", "Artist", "BPM", "Key", "Genre", "Rating"};
        if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 5) return {};
        return QString(titles[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& sample = controller_.smartPreview().sample;
        // The sample can shrink before reset() has run; a view that still asks for an old row gets
        // an empty value and not a read past the end.
        if (!index.isValid() || index.row() >= static_cast<int>(sample.size())) return {};
        const Track& t = sample[static_cast<std::size_t>(index.row())];
        if (role == Qt::FontRole) {
            if (index.column() == 0) return KOVA::systemFont(12, QFont::Medium);
            if (index.column() == 2 || index.column() == 3) return KOVA::Typeface::value();
            return KOVA::systemFont(index.column() == 5 ? 11 : 12);
        }
        if (role == Qt::ForegroundRole)
            return QColor(index.column() == 0 ? KOVA::Palette::textPrimary : KOVA::Palette::textSecondary);
        // The stars (or the dash) are read in words, as the track table reads a rating.
        if (role == Qt::AccessibleTextRole && index.column() == 5) return RatingStars::spoken(t.rating);
        // The remaining roles get no value, which leaves the view to its defaults.
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
        case 0: return UserText::name(toQString(t.title));
        case 1: return UserText::name(toQString(t.artist));
        // An absent tempo is passed as 0 together with false, so the text function can tell it
        // from a real value.
        case 2: return toQString(LibraryText::tempo(t.bpm.value_or(0), t.bpm.has_value()));
        case 3: return toQString(t.camelot.value_or("–"));
        case 4: return UserText::name(toQString(t.genre));
        // One star per point: 3 gives "★★★". A rating below 1 shows a dash.
        case 5: return t.rating >= 1 ? QString("★").repeated(t.rating) : QString("–");
        }
        return {};
    }

private:
    LibraryController& controller_;
};

// ---- Rule row

LibrarySmartRuleRow::LibrarySmartRuleRow(LibraryController& controller, QUuid id, QWidget* parent)
    : QWidget(parent), controller_(controller), id_(id) {
    // Makes the controls for both yes/no rules and compared values at once; display() then shows
    // the ones the field needs. Changing the field thus keeps the row and its focus. The handlers
    // find their rule by id_ and not by position, so a row still edits its own rule after another
    // one is removed.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    field_ = new QComboBox(this);
    field_->setFixedWidth(170);
    // The enumeration value travels as item data, so the handler and display() do not depend on
    // the order of the list.
    for (const auto f : SmartRule::allFields())
        field_->addItem(toQString(SmartRuleText::title(f)), static_cast<int>(f));
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so display()
    // cannot set off an edit.
    connect(field_, &QComboBox::activated, this, [this](int i) {
        const auto f = static_cast<SmartRule::Field>(field_->itemData(i).toInt());
        LibrarySmartEditor::updateRule(controller_, id_, [f](SmartRule& r) { SmartRuleChange::pickField(r, f); });
    });
    row->addWidget(field_);

    const SegmentPair flag = segmentPair("is yes", "is no", this);
    flag_ = flag.box;
    yes_ = flag.first;
    no_ = flag.second;
    // The value comes from which button was clicked, not from its checked state, so a click on the
    // chosen segment just sets the same value again.
    for (auto* b : {yes_, no_})
        connect(b, &QToolButton::clicked, this, [this, b] {
            const bool yes = b == yes_;
            LibrarySmartEditor::updateRule(controller_, id_, [yes](SmartRule& r) { SmartRuleChange::setFlag(r, yes); });
        });
    row->addWidget(flag_);

    comparison_ = new QComboBox(this);
    comparison_->setFixedWidth(130);
    connect(comparison_, &QComboBox::activated, this, [this](int i) {
        // Read from the item and not from its position, since display() refills this list with the
        // comparisons the field offers.
        const auto c = static_cast<SmartRule::Comparison>(comparison_->itemData(i).toInt());
        LibrarySmartEditor::updateRule(controller_, id_, [c](SmartRule& r) { SmartRuleChange::pickComparison(r, c); });
    });
    row->addWidget(comparison_);
    value_ = new QLineEdit(this);
    // textEdited reports typing but not setText(). The text is stored as typed, for number fields
    // as well, with no conversion here.
    connect(value_, &QLineEdit::textEdited, this, [this](const QString& t) {
        LibrarySmartEditor::updateRule(controller_, id_, [t](SmartRule& r) { r.value = t.toStdString(); });
    });
    row->addWidget(value_);
    and_ = tintedLabel("and", KOVA::systemFont(12), KOVA::Palette::textSecondary, this);
    row->addWidget(and_);
    upper_ = new QLineEdit(this);
    // The upper value is optional in the rule; typing gives it a value, which may be an empty text
    // once the field is cleared.
    connect(upper_, &QLineEdit::textEdited, this, [this](const QString& t) {
        LibrarySmartEditor::updateRule(controller_, id_, [t](SmartRule& r) { r.upperValue = t.toStdString(); });
    });
    row->addWidget(upper_);
    row->addStretch(1);
    remove_ = new QToolButton(this);
    remove_->setAutoRaise(true);
    showTintedSymbol(remove_, "minus.circle", 14, KOVA::Palette::textSecondary);
    connect(remove_, &QToolButton::clicked, this, [this] { LibrarySmartEditor::removeRule(controller_, id_); });
    row->addWidget(remove_);
}

// Brings the controls in line with the rule. The index serves names alone, counted from 0 for
// objects and from 1 for the spoken ones: index 2 gives "library-smart-rule-2-field" and "Rule 3
// field". The id_ is not changed here, so the draft passed in must be the one this row was made
// for; otherwise its edits would go to another rule.
void LibrarySmartRuleRow::display(int index, const SmartRuleDraft& draft) {
    const SmartRule& rule = draft.rule;
    const QString prefix = QString("library-smart-rule-%1-").arg(index);
    const QString n = QString::number(index + 1);
    field_->setObjectName(prefix + "field");
    field_->setAccessibleName("Rule " + n + " field");
    flag_->setObjectName(prefix + "flag");
    flag_->setAccessibleName("Rule " + n + " value");
    comparison_->setObjectName(prefix + "comparison");
    comparison_->setAccessibleName("Rule " + n + " comparison");
    value_->setObjectName(prefix + "value");
    value_->setAccessibleName("Rule " + n + " value");
    upper_->setObjectName(prefix + "upper");
    upper_->setAccessibleName("Rule " + n + " upper value");
    remove_->setObjectName(prefix + "remove");
    remove_->setAccessibleName("Remove rule " + n);

    {
        // Showing the rule's field is not an edit, so the picker's signals are held back for this
        // block.
        QSignalBlocker block(field_);
        field_->setCurrentIndex(field_->findData(static_cast<int>(rule.field)));
    }
    // The kind of value decides the layout: a flag shows the yes/no pair, the others a comparison
    // and a value, and "between" adds "and" with the upper value.
    const auto kind = SmartRuleText::valueKind(rule.field);
    const bool flag = kind == SmartRuleText::ValueKind::flag;
    flag_->setVisible(flag);
    comparison_->setVisible(!flag);
    value_->setVisible(!flag);
    const bool between = !flag && rule.comparison == SmartRule::Comparison::between;
    and_->setVisible(between);
    upper_->setVisible(between);
    if (flag) {
        const bool yes = SmartRuleText::flagIsYes(rule.value);
        // The checked button of an exclusive group cannot be unchecked directly. When the value
        // turns from yes to no the first call has no effect, and the second checks "is no", which
        // releases the other.
        yes_->setChecked(yes);
        no_->setChecked(!yes);
        // The comparison and the text fields are hidden now and may hold old content; they are
        // filled when a field of another kind is shown.
        return;
    }
    {
        QSignalBlocker block(comparison_);
        const auto& offered = SmartRuleText::comparisons(rule.field);
        // The list is refilled only when it differs, since this runs for each change of the draft,
        // keystrokes included. Titles are compared as well as values because the title of a
        // comparison depends on the kind of value. The loop reads offered[i] only if the sizes
        // match.
        bool same = comparison_->count() == static_cast<int>(offered.size());
        for (int i = 0; same && i < comparison_->count(); ++i)
            same = comparison_->itemData(i).toInt() == static_cast<int>(offered[static_cast<std::size_t>(i)]) &&
                   comparison_->itemText(i) ==
                       toQString(SmartRuleText::title(offered[static_cast<std::size_t>(i)], kind));
        if (!same) {
            comparison_->clear();
            for (const auto c : offered)
                comparison_->addItem(toQString(SmartRuleText::title(c, kind)), static_cast<int>(c));
        }
        // Has to follow the refill, because clear() drops the current entry.
        comparison_->setCurrentIndex(comparison_->findData(static_cast<int>(rule.comparison)));
    }
    const bool number = kind == SmartRuleText::ValueKind::number;
    for (auto* f : {value_, upper_}) {
        f->setPlaceholderText(number ? "number" : "text");
        f->setFixedWidth(number ? 80 : 180);
    }
    setTextKeepingCursor(value_, toQString(rule.value));
    // An absent upper value looks like an empty one here; the draft itself is left without a
    // value.
    setTextKeepingCursor(upper_, toQString(rule.upperValue.value_or("")));
}

// ---- Editor

LibrarySmartCrateEditor::LibrarySmartCrateEditor(AppModel& model, LibraryController& controller, QWidget* parent)
    : QWidget(parent), model_(model), controller_(controller) {
    // From top to bottom: the form in a scroll area, the bar with the count or the error, and the
    // body with either a message or the preview table. The model and the controller are held by
    // reference and have to outlive the editor.
    setObjectName("library-smart-editor");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new SettlingScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The same limit that fitForm() applies when it fixes the height.
    scroll->setMaximumHeight(330);
    auto* canvas = new Canvas(scroll);
    auto* canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(16, 16, 16, 16);
    auto* panel = new Panel(16, canvas);
    canvasLayout->addWidget(panel);
    canvasLayout->addStretch(1);
    scroll->setWidget(canvas);
    column->addWidget(scroll);
    scroll_ = scroll;
    canvas_ = canvas;

    auto* form = new QWidget(panel);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(12);
    panel->addWidget(form);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(form);
    showTintedSymbol(icon, "gearshape.2", 18, KOVA::Palette::accent);
    icon->setFixedSize(18, 18);
    icon->setScaledContents(true);
    header->addWidget(icon);
    title_ = tintedLabel({}, KOVA::Typeface::title(), KOVA::Palette::textPrimary, form);
    header->addWidget(title_);
    header->addStretch(1);
    auto* cancel = new QPushButton("Cancel", form);
    cancel->setObjectName("library-smart-cancel");
    // Inside a dialog an auto-default button can take the Return key, which belongs to the confirm
    // button here.
    cancel->setAutoDefault(false);
    // Dropping the draft is all that cancelling does here; draftChanged() then gives the focus
    // back and stops the timer.
    connect(cancel, &QPushButton::clicked, this, [this] { controller_.setSmartDraft(std::nullopt); });
    header->addWidget(cancel);
    save_ = new QPushButton(form);
    save_->setObjectName("library-smart-save");
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] { LibrarySmartEditor::save(controller_, model_); });
    header->addWidget(save_);
    formLayout->addLayout(header);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while the focus is in the editor or one of its children, and is left to other
    // widgets elsewhere.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, cancel, &QPushButton::click);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(tintedLabel("Name", KOVA::systemFont(12), KOVA::Palette::textSecondary, form));
    name_ = new QLineEdit(form);
    name_->setObjectName("library-smart-name");
    NameField::guard(name_);
    name_->setAccessibleName("Smart crate name");
    name_->setPlaceholderText("Name");
    name_->setMaximumWidth(280);
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) {
        // Works on a copy and hands it back whole, so that the controller sees the change. Without
        // an open draft the typing is dropped.
        if (auto draft = controller_.smartDraft()) {
            draft->name = t.toStdString();
            controller_.setSmartDraft(draft);
        }
    });
    nameRow->addWidget(name_, 1);
    nameRow->addSpacing(16);
    nameRow->addWidget(
        tintedLabel("Tracks must match", KOVA::systemFont(12), KOVA::Palette::textSecondary, form));
    const SegmentPair matchPair = segmentPair("all rules", "any rule", form);
    QWidget* match = matchPair.box;
    match->setObjectName("library-smart-match");
    match->setAccessibleName("Tracks must match");
    matchAll_ = matchPair.first;
    matchAny_ = matchPair.second;
    for (auto* b : {matchAll_, matchAny_})
        connect(b, &QToolButton::clicked, this, [this, b] {
            // The match is taken from which button was clicked and set on a copy of the draft, as
            // for the name.
            if (auto draft = controller_.smartDraft()) {
                draft->match = b == matchAll_ ? SmartCrate::Match::all : SmartCrate::Match::any;
                controller_.setSmartDraft(draft);
            }
        });
    nameRow->addWidget(match);
    nameRow->addStretch(1);
    formLayout->addLayout(nameRow);
    formLayout->addWidget(new Divider(Qt::Horizontal, form));
    noRule_ = tintedLabel("No rule: the crate holds every track of the library.", KOVA::systemFont(12),
                          KOVA::Palette::textSecondary, form);
    formLayout->addWidget(noRule_);
    LazyRows::Rows rows;
    // The rows show the rules of the draft as last shown: a closed editor keeps them.
    rows.make = [this](int index, QWidget* parent) -> QWidget* {
        // The index counts in shownRules_, from which draftChanged() also makes the keys. The
        // rules and the keys have to be changed together, or a row would be made for the wrong
        // rule.
        const SmartRuleDraft& rule = shownRules_[static_cast<std::size_t>(index)];
        auto* row = new LibrarySmartRuleRow(controller_, rule.id, parent);
        row->display(index, rule);
        return row;
    };
    rows.show = [this](QWidget& row, int index) {
        // The cast holds because make() creates rows of this type and no other. The row keeps its
        // widgets and takes the new values.
        static_cast<LibrarySmartRuleRow&>(row).display(index, shownRules_[static_cast<std::size_t>(index)]);
    };
    rules_ = new LazyRows(Qt::Vertical, std::move(rows), form);
    rules_->setObjectName("library-smart-rules");
    rules_->setSpacing(12);
    formLayout->addWidget(rules_);
    auto* addRow = new QHBoxLayout;
    auto* add = new QToolButton(form);
    add->setObjectName("library-smart-add-rule");
    add->setText("Add Rule");
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    showTintedSymbol(add, "plus", 12, KOVA::Palette::textSecondary);
    connect(add, &QToolButton::clicked, this, [this] { LibrarySmartEditor::addRule(controller_); });
    rules_->setFocusWhenEmpty(add);
    addRow->addWidget(add);
    addRow->addStretch(1);
    formLayout->addLayout(addRow);

    column->addWidget(new Divider(Qt::Horizontal, this));
    auto* bar = new RuleStrip(KOVA::Palette::surface, this);
    bar->setFixedHeight(30);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(8);
    barRow->addWidget(new SectionLabel("Live preview", bar));
    // The refusal takes the bar's whole width beside the title, in at most the two lines the
    // bar holds; a longer one ends in "…" and is whole in the tooltip and the accessible name.
    error_ =
        new SymbolNote("exclamationmark.triangle.fill", KOVA::Palette::warning, KOVA::systemFont(11), bar);
    error_->setObjectName("library-smart-error");
    error_->setMaximumLines(2);
    error_->setProperty("kovaElides", true);
    barRow->addWidget(error_, 1, Qt::AlignVCenter);
    count_ = tintedLabel({}, KOVA::Typeface::value(), KOVA::Palette::textPrimary, bar);
    count_->setObjectName("library-smart-count");
    barRow->addWidget(count_);
    shown_ = tintedLabel({}, KOVA::Typeface::caption(), KOVA::Palette::textTertiary, bar);
    barRow->addWidget(shown_);
    // Only the count leaves room at the end: the refusal, when shown, has all of it.
    barRow->addStretch(0);
    column->addWidget(bar);
    column->addWidget(new Divider(Qt::Horizontal, this));

    // The order in which the pages are added gives their numbers: 0 is the message and 1 the
    // table, as previewChanged() selects them.
    body_ = new QStackedWidget(this);
    auto* textPage = new Canvas(body_);
    auto* textLayout = new QVBoxLayout(textPage);
    bodyText_ = tintedLabel({}, KOVA::systemFont(12), KOVA::Palette::textSecondary, textPage);
    bodyText_->setAlignment(Qt::AlignCenter);
    textLayout->addWidget(bodyText_);
    body_->addWidget(textPage);
    table_ = new RowsOnScreen<QTableView>(body_);
    table_->setObjectName("library-smart-preview");
    table_->setAccessibleName("Live preview");
    // The table is the model's parent, so the model lives as long as the view that uses it.
    previewModel_ = new SmartPreviewModel(controller_, table_);
    table_->setModel(previewModel_);
    readRowsFromModel(*table_);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(22);
    // Sets the mode for the whole header, so it comes before the fixed columns below, which it
    // would otherwise overwrite.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // BPM, Key and Rating get fixed widths, and the three text columns share the rest. The model
    // has to be set by now, since a mode can be given only to a column that exists.
    for (const auto& [c, w] : std::vector<std::pair<int, int>>{{2, 52}, {3, 44}, {5, 70}}) {
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
        table_->horizontalHeader()->resizeSection(c, w);
    }
    body_->addWidget(table_);
    column->addWidget(body_, 1);

    debounce_ = new QTimer(this);
    // A one-shot timer that is restarted waits for a pause in the edits: with 200 ms, changes at
    // 0, 100 and 150 ms lead to one preview at 350 ms.
    debounce_->setSingleShot(true);
    debounce_->setInterval(200);
    connect(debounce_, &QTimer::timeout, this, &LibrarySmartCrateEditor::refreshNow);
    connect(&controller_, &LibraryController::smartDraftChanged, this, &LibrarySmartCrateEditor::draftChanged);
    connect(&controller_, &LibraryController::smartPreviewChanged, this, &LibrarySmartCrateEditor::previewChanged);
    // A change in the library can alter the matches without any edit, so the preview is asked for
    // at once. A hidden editor skips this, because showEvent() asks when it appears.
    connect(&model_, &AppModel::libraryRevisionChanged, this, [this] {
        if (isVisible()) refreshNow();
    });
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &LibrarySmartCrateEditor::applyColours);
    // The signals report later changes, so the colours, the form and the preview are brought up to
    // date once here.
    applyColours();
    draftChanged();
    previewChanged();
}

// The header is given the palette explicitly as well as the table. The text colours of the cells
// come from the model when they are painted, so a repaint of the viewport is enough for them.
void LibrarySmartCrateEditor::applyColours() {
    QPalette p = table_->palette();
    p.setColor(QPalette::Base, KOVA::Palette::canvas);
    p.setColor(QPalette::Window, KOVA::Palette::canvas);
    p.setColor(QPalette::Button, KOVA::Palette::surface);
    p.setColor(QPalette::ButtonText, KOVA::Palette::textSecondary);
    table_->setPalette(p);
    table_->horizontalHeader()->setPalette(p);
    table_->viewport()->update();
}

// The form takes its natural height, up to 330 points; beyond that it scrolls.
void LibrarySmartCrateEditor::fitForm() {
    // Makes the layout take in rows just added or hidden, so that the size hint below is current.
    // A form of 210 gets a height of 210, while one of 480 gets 330 and scrolls.
    canvas_->layout()->activate();
    scroll_->setFixedHeight(std::min(330, canvas_->sizeHint().height()));
}

// Qt restarts a running timer when its interval is set, so a wait in progress begins again with
// the new delay.
void LibrarySmartCrateEditor::setPreviewDelay(std::chrono::milliseconds delay) {
    debounce_->setInterval(static_cast<int>(delay.count()));
}

void LibrarySmartCrateEditor::keyPressEvent(QKeyEvent* event) {
    // The confirm button is the editor's default, as a dialog's is (outside a dialog Qt gives it
    // no key): Return that no control in the editor takes (a field, a picker, the preview pass it
    // on) confirms. A click on a disabled button, while the preview shows an error, does nothing.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Enter on the number pad arrives with the keypad modifier, which is masked out above, so it
    // confirms as Return does. With Shift or Control held the key goes on to the base class.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        save_->click();
        // Accepted even when the button is disabled, so the key does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Draft changes made while hidden started no timer, so the preview is asked for as soon as the
// editor appears. The timer then asks once more when it runs out.
void LibrarySmartCrateEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitForm();
    refreshNow();
    debounce_->start();
}

// Does nothing without a draft: showing the editor or a change in the library may call it when
// nothing is being edited.
void LibrarySmartCrateEditor::refreshNow() {
    if (controller_.smartDraft()) LibrarySmartEditor::refreshPreview(controller_, LibraryController::libraryOf(model_));
}

void LibrarySmartCrateEditor::open(QWidget* from) {
    // A control inside the editor is not remembered, since it would be gone from the screen along
    // with the editor and could not take the focus back.
    openedFrom_ = from != nullptr && !isAncestorOf(from) ? from : nullptr;
    // The form takes the draft while hidden: a reader that heard the name field's text change
    // as it shows would take the field as its focus unspoken, and then not speak it.
    draftChanged();
    // If the parent is not a stack the cast gives null and no page is switched here.
    if (auto* stack = qobject_cast<QStackedWidget*>(parentWidget())) stack->setCurrentWidget(this);
    // Comes after the page switch, because a hidden field cannot take the focus yet.
    name_->setFocus(Qt::OtherFocusReason);
    // Typing replaces the name, as in a dialog that asks for one.
    name_->selectAll();
}

// Closed with the focus inside (Cancel, Escape, Return, a source chosen by the keys), the editor
// gives the focus back to the control it was opened from; else the screen's list takes it.
void LibrarySmartCrateEditor::giveFocusBack() {
    // Takes the remembered control and clears the member in one step, so a second call finds
    // nothing to return to. The QPointer turns null if the control has been deleted in the
    // meantime.
    const QPointer<QWidget> from = std::exchange(openedFrom_, nullptr);
    const QWidget* focused = window()->focusWidget();
    // A focus outside the editor is left alone: the user has already moved on, and returning it
    // would pull them back.
    if (focused == nullptr || !isAncestorOf(focused)) return;
    if (from != nullptr && canKeepFocus(*from)) from->setFocus(Qt::OtherFocusReason);
}

void LibrarySmartCrateEditor::draftChanged() {
    const auto& draft = controller_.smartDraft();
    if (!draft) {
        // Depends on where the focus is now, so it can return it only while the focus is still
        // inside the editor.
        giveFocusBack();
        // Stops a preview still waiting to run for the draft that is gone.
        debounce_->stop();
        return;
    }
    if (isVisible()) debounce_->start();  // restarts the wait for every change
    // A draft with a crate id edits an existing smart crate; one without it makes a new one. The
    // button's text follows the same test.
    title_->setText(draft->crateID ? "Edit Smart Crate" : "New Smart Crate");
    save_->setText(draft->crateID ? "Save" : "Create");
    setTextKeepingCursor(name_, toQString(draft->name));
    matchAll_->setChecked(draft->match == SmartCrate::Match::all);
    matchAny_->setChecked(draft->match == SmartCrate::Match::any);
    noRule_->setVisible(draft->rules.empty());

    // Rows keyed by the rule's id, made for the rules near the part of the form shown: a field
    // being typed in keeps its row, and a crate of thousands of rules opens at once.
    const bool sameRules = std::equal(draft->rules.begin(), draft->rules.end(), shownRules_.begin(), shownRules_.end(),
                                      [](const SmartRuleDraft& a, const SmartRuleDraft& b) { return a.id == b.id; });
    // The comparison above needs the old rules, while the rows read the new ones through make and
    // show. The copy therefore has to be replaced between the two.
    shownRules_ = draft->rules;
    if (sameRules) {
        // The same ids in the same order: the rows stay, and just their contents are shown again.
        // This is the path of a keystroke in a value field.
        rules_->showAgain();
    } else {
        // A rule was added, removed or moved, so the rows are matched anew by id.
        std::vector<QString> keys;
        keys.reserve(shownRules_.size());
        for (const SmartRuleDraft& rule : shownRules_) keys.push_back(rule.id.toString(QUuid::WithoutBraces));
        rules_->setKeys(std::move(keys));
    }
    fitForm();
    // Rows made while the editor was hidden report their size only once their layouts have run:
    // fit again when they have, so the form never opens squeezed into a scrolling strip.
    QMetaObject::invokeMethod(this, &LibrarySmartCrateEditor::fitForm, Qt::QueuedConnection);
}

// An error and a result exclude each other on screen: with an error the count and the table give
// way to the message, and the confirm button is disabled until a preview without an error arrives.
void LibrarySmartCrateEditor::previewChanged() {
    const auto& preview = controller_.smartPreview();
    save_->setEnabled(!preview.error);
    error_->setVisible(preview.error.has_value());
    count_->setVisible(!preview.error);
    if (preview.error) {
        error_->setText(toQString(*preview.error));
        shown_->hide();
        bodyText_->setText("Fix the rule above to see the matching tracks.");
        body_->setCurrentIndex(0);
    } else {
        count_->setText(preview.count == 1 ? QString("1 track matches")
                                           : QString("%1 tracks match").arg(preview.count));
        // The sample may hold fewer tracks than were counted: with 50 in the sample and 3120
        // matches the bar adds "first 50 shown". When the sample holds them all the label is
        // hidden.
        const auto sample = static_cast<std::int64_t>(preview.sample.size());
        shown_->setVisible(sample < preview.count);
        shown_->setText(QString("first %1 shown").arg(sample));
        // A message takes the place of a table that would have a header and no rows.
        if (preview.sample.empty()) {
            bodyText_->setText("No track matches these rules.");
            body_->setCurrentIndex(0);
        } else {
            body_->setCurrentIndex(1);
        }
    }
    // Done for an error as well as for a result, because the model reads the controller's sample
    // directly and that sample has been replaced in either case.
    previewModel_->reset();
}

}  // namespace kova

#include "moc_LibrarySmartCrateEditor.cpp"
