#include "features/automation/StudioTabStrip.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/SettlingScrollArea.h"
#include "features/automation/StudioControls.h"

#include <QAction>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace kova {

namespace {

// How far one click of an arrow scrolls: about one tab.
constexpr int arrowStep = 120;

}  // namespace

StudioTabStrip::StudioTabStrip(LazyRows::Rows tabs, QWidget* parent) : QWidget(parent) {
    setObjectName("automation-tab-strip");
    setFixedHeight(30);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);

    scroll_ = new SettlingScrollArea(this);
    scroll_->setObjectName("automation-tabs");
    scroll_->setAccessibleName("Open scripts");
    scroll_->setFixedHeight(30);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The wheel and the tab keys reach the tabs past the strip's width; no bar is shown.
    scroll_->setProperty("kovaScrollsWithoutBar", true);
    scroll_->setWidgetResizable(true);
    QPalette canvas = scroll_->palette();
    canvas.setColor(QPalette::Window, Qt::transparent);
    scroll_->setPalette(canvas);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->viewport()->installEventFilter(this);
    tabs_ = new QWidget(scroll_);
    tabs_->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(tabs_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    list_ = new LazyRows(Qt::Horizontal, std::move(tabs), tabs_);
    list_->setObjectName("automation-tab-list");
    // The tabs are read as the pages of one list, the active one selected.
    setAccessibleRole(*list_, QAccessible::PageTabList);
    list_->setAccessibleName("Open scripts");
    row->addWidget(list_);
    row->addStretch(1);
    scroll_->setWidget(tabs_);
    tabs_->installEventFilter(this);
    line->addWidget(scroll_, 1);

    // The arrows: shown only while some tab lies outside the strip.
    back_ = new StudioIconButton("chevron.left", "Scroll the tabs back", KOVA::Palette::textSecondary, false, this);
    back_->setObjectName("automation-tabs-back");
    forward_ = new StudioIconButton("chevron.right", "Scroll the tabs on", KOVA::Palette::textSecondary, false, this);
    forward_->setObjectName("automation-tabs-forward");
    for (QAbstractButton* arrow : {back_, forward_}) {
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->hide();
        line->addWidget(arrow, 0, Qt::AlignVCenter);
    }
    connect(back_, &QAbstractButton::clicked, this, [this] { scrollBy(-arrowStep); });
    connect(forward_, &QAbstractButton::clicked, this, [this] { scrollBy(arrowStep); });
    connect(scroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &StudioTabStrip::updateArrows);
    // The range is set only after the tabs have been resized (a tab came, a name grew), later than
    // anything that watches the resize: the revealed tab is brought into view against the new one.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &StudioTabStrip::ensureRevealed);
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &StudioTabStrip::updateArrows);

    // Window-wide while the editor is shown; the code editor takes none of these keys.
    struct Step {
        const char* id;
        const char* title;
        QList<QKeySequence> keys;
        int step;
    };
    for (const Step& s : {Step{"automation-key-previous-tab", "Previous Tab",
                               {QKeySequence(Qt::CTRL | Qt::Key_PageUp), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)},
                               -1},
                          Step{"automation-key-next-tab", "Next Tab",
                               {QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_Tab)},
                               1}}) {
        auto* action = new QAction(s.title, this);
        action->setObjectName(s.id);
        action->setShortcuts(s.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        const int step = s.step;
        connect(action, &QAction::triggered, this, [this, step] { Q_EMIT stepRequested(step); });
        addAction(action);
    }
}

void StudioTabStrip::scrollBy(int dx) {
    QScrollBar* bar = scroll_->horizontalScrollBar();
    bar->setValue(bar->value() + dx);
}

void StudioTabStrip::reveal(QWidget* tab) {
    revealed_ = tab;
    if (tab == nullptr) return;
    ensureRevealed();
    // A tab that just changed (its name, its weight) is laid out once the events posted for it
    // have run: the strip looks again then.
    QMetaObject::invokeMethod(this, &StudioTabStrip::ensureRevealed, Qt::QueuedConnection);
}

void StudioTabStrip::ensureRevealed() {
    if (!revealed_) return;
    tabs_->layout()->activate();
    scroll_->ensureWidgetVisible(revealed_, 0, 0);
}

void StudioTabStrip::updateArrows() {
    const QScrollBar* bar = scroll_->horizontalScrollBar();
    const bool overflow = bar->maximum() > 0;
    back_->setVisible(overflow);
    forward_->setVisible(overflow);
    back_->setEnabled(bar->value() > bar->minimum());
    forward_->setEnabled(bar->value() < bar->maximum());
}

bool StudioTabStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
        // Either wheel direction scrolls the one-line strip sideways.
        const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
        const int steps = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        scrollBy(-steps * arrowStep / 120 / 2);
        return true;
    }
    // The tabs changed size (a tab came or went, a name changed): the revealed tab stays in view.
    if (watched == tabs_ && event->type() == QEvent::Resize) ensureRevealed();
    return QWidget::eventFilter(watched, event);
}

void StudioTabStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ensureRevealed();
}

}  // namespace kova

#include "moc_StudioTabStrip.cpp"
