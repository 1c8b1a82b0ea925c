#include "shell/RootView.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/Divider.h"
#include "design/FocusChain.h"
#include "design/QtText.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"
#include "shell/StatusViews.h"

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QResizeEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace kova {

namespace {

QFont sectionTitleFont(bool selected) { return KOVA::systemFont(12, selected ? QFont::DemiBold : QFont::Normal); }

}  // namespace

// ---- Mark

SectionBarMark::SectionBarMark(QWidget* parent) : QWidget(parent) {
    makeAccessibleText(*this);
    setObjectName(QStringLiteral("section-bar-mark"));
    setAccessibleName(QStringLiteral("KOVA DJ"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int SectionBarMark::titledWidth() {
    return 18 + 6 + static_cast<int>(std::ceil(QFontMetricsF(titleFont()).horizontalAdvance("KOVA DJ"))) + 1;
}

QSize SectionBarMark::sizeHint() const { return QSize(symbolOnly_ ? 18 : titledWidth(), 24); }

void SectionBarMark::setSymbolOnly(bool symbolOnly) {
    if (symbolOnly == symbolOnly_) return;
    symbolOnly_ = symbolOnly;
    updateGeometry();
    update();
}

QFont SectionBarMark::titleFont() { return KOVA::systemFont(14, QFont::Bold); }

void SectionBarMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::draw(p, QRectF(0, (height() - 18) / 2.0, 18, 18), "circle.circle.fill", KOVA::Palette::accent.current());
    if (symbolOnly_) return;
    p.setFont(titleFont());
    p.setPen(KOVA::Palette::textPrimary.current());
    p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KOVA DJ"));
}

// ---- Section button

SectionButton::SectionButton(AppSection section, QWidget* parent) : QAbstractButton(parent), section_(section) {
    setObjectName(QStringLiteral("section-") + toQString(AppSections::id(section)));
    setText(toQString(AppSections::title(section)));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Checked carries the selected state to assistive technology; the bar keeps it in step
    // with the model, so a click never leaves it toggled on its own.
    setCheckable(true);
}

void SectionButton::setSelected(bool selected) {
    setChecked(selected);
    if (selected == selected_) return;
    selected_ = selected;
    updateGeometry();
    update();
}

QSize SectionButton::sizeHint() const {
    // Sized for the semibold title so the bar does not shift when the selection moves.
    const double w = 10 + 11 + 5 + QFontMetricsF(sectionTitleFont(true)).horizontalAdvance(text()) + 10;
    return QSize(static_cast<int>(std::ceil(w)), 28);
}

void SectionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::surfaceRaised.current());
        p.drawRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
    }
    const QColor ink = selected_ ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current();
    const QFont font = sectionTitleFont(selected_);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    const double x = (width() - (11 + 5 + textWidth)) / 2.0;
    Symbols::draw(p, QRectF(x, (height() - 11) / 2.0, 11, 11), AppSections::symbol(section_), ink);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(x + 16, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- Section bar

SectionBar::SectionBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("section-bar"));
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    mark_ = new SectionBarMark(this);
    row->addWidget(mark_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (const AppSection section : AppSections::allCases) {
        auto* button = new SectionButton(section, this);
        connect(button, &QAbstractButton::clicked, this, [this, section] {
            if (model_.section() != section) model_.setSection(section);
            syncSelection();
        });
        // A screen reader toggles the button rather than clicking it: turned on, it chooses its
        // section; the current section's button is never left off.
        connect(button, &QAbstractButton::toggled, this, [this, section](bool checked) {
            if (checked && model_.section() != section)
                model_.setSection(section);
            else if (!checked && model_.section() == section)
                syncSelection();
        });
        buttons->addWidget(button);
        buttons_.push_back(button);
    }
    row->addLayout(buttons);
    row->addStretch(1);
    clock_ = new MasterClockReadout(model_, this);
    row->addWidget(clock_);
    record_ = new RecordIndicator(model_, this);
    row->addWidget(record_);
    connect(&model_, &AppModel::sectionChanged, this, &SectionBar::syncSelection);
    syncSelection();
}

bool SectionBar::event(QEvent* event) {
    // A child that shows, hides or changes its hint (the record indicator starting, its time
    // growing) asks for a new layout: decide the mark's form before the layout places anything.
    if (event->type() == QEvent::LayoutRequest) fitMark();
    return QWidget::event(event);
}

void SectionBar::resizeEvent(QResizeEvent* event) {
    fitMark();
    QWidget::resizeEvent(event);
}

void SectionBar::fitMark() {
    // The section buttons, the clock and a running recording's indicator need their whole
    // width; at the minimum window they do not all fit beside the mark's title, so the title,
    // which only decorates, gives way and the symbol stays.
    constexpr int margins = 2 * 16;
    constexpr int itemSpacing = 12;
    constexpr int minimumFlexibleSpace = 8;
    int needed = margins + SectionBarMark::titledWidth() + itemSpacing + minimumFlexibleSpace + itemSpacing;
    for (const SectionButton* button : buttons_) needed += button->sizeHint().width() + 2;
    needed += clock_->sizeHint().width();
    if (!record_->isHidden()) needed += itemSpacing + record_->sizeHint().width();
    const bool symbolOnly = needed > width();
    if (symbolOnly == mark_->symbolOnly()) return;
    mark_->setSymbolOnly(symbolOnly);
    // The layout has already placed the children for this request or resize; place them again
    // now rather than one pass of the event loop later, so no frame shows the squeezed bar.
    if (layout() != nullptr) layout()->activate();
}

void SectionBar::syncSelection() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(AppSections::allCases[i] == model_.section());
}

void SectionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

// ---- Notice overlay

namespace {
constexpr double noticeShadowMargin = 14;  // room around the capsule for its shadow
constexpr double noticePadding = 14;       // between the capsule's edge and its text
constexpr double noticeWindowRoom = 24;    // kept clear between the capsule and the window's edges
QFont noticeFont() { return KOVA::systemFont(12, QFont::Medium); }

// A notice wider than the window allows wraps (a path with no space where it must) instead of
// being cut short: what it tells (where a file went) is only of use whole.
QTextOption noticeTextOption() {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The size of the text laid out in lines of at most `width`.
QSizeF noticeTextSize(const QString& text, double width) {
    QTextLayout layout(text, noticeFont());
    layout.setTextOption(noticeTextOption());
    layout.beginLayout();
    QSizeF size;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        size.setWidth(std::max(size.width(), line.naturalTextWidth()));
        size.setHeight(size.height() + line.height());
    }
    layout.endLayout();
    return size;
}
}  // namespace

NoticeOverlay::NoticeOverlay(QWidget* parent) : QWidget(parent) {
    makeAccessibleNotice(*this);
    setObjectName(QStringLiteral("notice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fade_ = new QPropertyAnimation(this, "opacity", this);
    fade_->setDuration(150);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (!showing_) hide();
    });
    hide();
}

void NoticeOverlay::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void NoticeOverlay::setNotice(const std::optional<QString>& text) {
    fade_->stop();
    if (text) {
        const bool wasShowing = showing_;
        const bool wasVisible = isVisible();
        text_ = *text;
        setAccessibleName(text_);
        showing_ = true;
        show();
        // Qt tells assistive technology of a widget that appears: that is this notice's announcement.
        toldByShowing_ = !wasVisible && isVisible();
        raise();
        place();
        // A replaced text fades from part-way, a new one from where it is.
        fade_->setStartValue(wasShowing ? std::min(opacity_, 0.6) : opacity_);
        fade_->setEndValue(1.0);
    } else {
        showing_ = false;
        toldByShowing_ = false;
        fade_->setStartValue(opacity_);
        fade_->setEndValue(0.0);
    }
    fade_->start();
}

void NoticeOverlay::announce() {
    if (std::exchange(toldByShowing_, false)) return;
    announceNotice(*this);
}

QSize NoticeOverlay::sizeHint() const {
    const QFontMetricsF m(noticeFont());
    const double frame = 2 * (noticePadding + noticeShadowMargin);
    double textWidth = m.horizontalAdvance(text_);
    if (parentWidget() != nullptr)
        textWidth = std::min(textWidth, std::max(m.averageCharWidth() * 12,
                                                 parentWidget()->width() - frame - 2 * (noticeWindowRoom - noticeShadowMargin)));
    const QSizeF text = noticeTextSize(text_, std::ceil(textWidth));
    return QSize(static_cast<int>(std::ceil(std::max(text.width(), 0.0) + frame)),
                 static_cast<int>(std::ceil(std::max(text.height(), m.height()) + 16 + 2 * noticeShadowMargin)));
}

void NoticeOverlay::place() {
    if (parentWidget() == nullptr) return;
    const QSize size = sizeHint();
    const int width = std::min(size.width(), parentWidget()->width());
    setGeometry((parentWidget()->width() - width) / 2, 52 - static_cast<int>(noticeShadowMargin), width, size.height());
}

void NoticeOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRectF capsule = QRectF(rect()).adjusted(noticeShadowMargin, noticeShadowMargin, -noticeShadowMargin,
                                                   -noticeShadowMargin);
    // A capsule while the notice is one line; a notice of several keeps the ends' roundness.
    const double radius = std::min(capsule.height(), QFontMetricsF(noticeFont()).height() + 16) / 2;
    // A soft shadow: black at 25 % spread over a 10-point blur, 4 points down.
    p.setPen(Qt::NoPen);
    for (int i = 10; i >= 1; --i) {
        QColor shade(0, 0, 0, static_cast<int>(std::lround(0.25 * 255 / 10.0)));
        p.setBrush(shade);
        const double grow = i;
        p.drawRoundedRect(capsule.translated(0, 4).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                          radius + grow / 2);
    }
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    p.setBrush(KOVA::Palette::surfaceRaised.current());
    const QRectF inner = capsule.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
    p.setFont(noticeFont());
    p.setPen(KOVA::Palette::textPrimary.current());
    const QRectF textArea = capsule.adjusted(noticePadding, 8, -noticePadding, -8);
    const QSizeF text = noticeTextSize(text_, textArea.width());
    const QRectF textRect(textArea.left(), textArea.top() + std::max(0.0, (textArea.height() - text.height()) / 2),
                          textArea.width(), text.height());
    p.drawText(textRect, text_, noticeTextOption());
    if (showing_ && onDrawn) onDrawn(text_);
}

// ---- Root view

RootView::RootView(AppModel& model, QWidget* parent) : RootView(model, ScreenRegistry::shared(), parent) {}

RootView::RootView(AppModel& model, const ScreenRegistry& registry, QWidget* parent)
    : QWidget(parent), model_(model), registry_(registry), shownSection_(model.section()) {
    setObjectName(QStringLiteral("root-view"));
    setAcceptDrops(true);
    importer = [this](std::vector<std::filesystem::path> urls) { model_.importURLs(std::move(urls)); };
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    bar_ = new SectionBar(model_, this);
    column_->addWidget(bar_);
    column_->addWidget(new Divider(Qt::Horizontal, this));
    column_->addWidget(new QWidget(this), 1);  // replaced by the first screen
    column_->addWidget(new Divider(Qt::Horizontal, this));
    strip_ = new StatusStrip(model_, this);
    column_->addWidget(strip_);
    notice_ = new NoticeOverlay(this);
    connect(&model_, &AppModel::noticeAnnounced, notice_, &NoticeOverlay::announce);
    connect(&model_, &AppModel::announced, this, [this](const QString& text, const QStringList& toldBy) {
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && toldBy.contains(focus->objectName())) return;
        // Spoken as a notice of the window the user is in (the settings window, say).
        QWidget* active = QApplication::activeWindow();
        announce(active != nullptr ? *active : *this, text);
    });
    model_.setNoticeView(notice_);  // a notice's time counts from when the overlay draws it
    notice_->onDrawn = [this](const QString& text) { model_.noticeDrawn(text.toStdString()); };
    buildScreen();
    connect(&model_, &AppModel::sectionChanged, this, [this] {
        if (model_.section() == shownSection_) return;
        buildScreen();
        // Its name is heard once the focus has settled in it (below), with the control that
        // took the focus: a screen reader speaks a notice over whatever it was saying, so the
        // control it spoke as the focus went there would be cut short.
        QMetaObject::invokeMethod(
            this,
            [this, section = shownSection_] {
                if (section == shownSection_) announce(*this, arrival(toQString(AppSections::title(section))));
            },
            Qt::QueuedConnection);
    });
    connect(&model_, &AppModel::noticeChanged, this, [this] {
        const auto& text = model_.notice();
        notice_->setNotice(text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt);
    });
}

void RootView::buildScreen() {
    shownSection_ = model_.section();
    QLayoutItem* old = column_->itemAt(2);
    QWidget* next = registry_.build(shownSection_, model_, this);
    next->setObjectName(next->objectName().isEmpty() ? QStringLiteral("screen-") + toQString(AppSections::id(shownSection_))
                                                     : next->objectName());
    QWidget* leaving = old->widget();
    // The layout hands back the item that held the old screen: it is ours to delete.
    delete column_->replaceWidget(leaving, next);
    delete leaving;
    screen_ = next;
    // Made last, the screen sits after the status strip in the focus chain: Tab meets it between
    // the section bar and the strip, where it is shown.
    keepTabOrder(*this);
    ++screensBuilt_;
    notice_->raise();
    // The old screen took the focus with it. The new one takes it, or its first field does
    // (its focus proxy), so keys act on arrival however the section was chosen; before the
    // window is first shown this names the widget that gets the focus when it is activated.
    next->show();
    next->installEventFilter(this);
    next->setFocus(Qt::OtherFocusReason);
}

QString RootView::arrival(const QString& title) const {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || screen_ == nullptr || !screen_->isAncestorOf(focus)) return title;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(focus);
    const QString name = element != nullptr ? element->text(QAccessible::Name).trimmed() : QString();
    return name.isEmpty() ? title : title + QStringLiteral(", ") + name;
}

void RootView::settleFocus() {
    if (!std::exchange(focusOnScreen_, false) || screen_ == nullptr || !isActiveWindow()) return;
    QWidget* focus = QApplication::focusWidget();
    // A screen that only holds its controls is no place for the focus: a screen reader would
    // read a nameless pane. Its first control takes it.
    if (focus == screen_) {
        if (QWidget* first = firstTabStop(*screen_)) first->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A screen that passed the focus on as it took it (to its script's text) was announced as
    // focused after the control it passed it to: the control is announced again, last.
    if (focus != nullptr && screen_->isAncestorOf(focus)) {
        QAccessibleEvent focused(focus, QAccessible::Focus);
        QAccessible::updateAccessibility(&focused);
    }
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    // The screen takes the focus as it arrives, and when the window given back the focus (on
    // its first showing, after a dialog) hands it to the screen that last had it: settled once
    // the screen has passed it on, if it does.
    if (watched == screen_ && event->type() == QEvent::FocusIn) {
        focusOnScreen_ = true;
        QMetaObject::invokeMethod(this, &RootView::settleFocus, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    notice_->place();
}

void RootView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void RootView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void RootView::dropEvent(QDropEvent* event) {
    // Each item that carries a local file becomes its own one-file import, started from the
    // event loop; items without one are skipped. The drop is always accepted.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path = url.toLocalFile().toStdString();
        QMetaObject::invokeMethod(
            this, [this, path] { if (importer) importer({path}); }, Qt::QueuedConnection);
    }
    event->acceptProposedAction();
    event->accept();
}

}  // namespace kova

#include "moc_RootView.cpp"
