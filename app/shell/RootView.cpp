#include "shell/RootView.h"

#include "design/DesignTokens.h"
#include "design/Symbols.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"
#include "shell/StatusViews.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont titleFont(bool selected) { return KOVA::systemFont(12, selected ? QFont::DemiBold : QFont::Normal); }

// A hairline between the rows of the window.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::hairline.current());
    }
};

// The application's mark: the symbol and "KOVA DJ".
class Mark : public QWidget {
public:
    explicit Mark(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    QSize sizeHint() const override {
        return QSize(18 + 6 + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance("KOVA DJ"))) + 1, 24);
    }

protected:
    QFont font() const { return KOVA::systemFont(14, QFont::Bold); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(p, QRectF(0, (height() - 18) / 2.0, 18, 18), "circle.circle.fill", KOVA::Palette::accent.current());
        p.setFont(font());
        p.setPen(KOVA::Palette::textPrimary.current());
        p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KOVA DJ"));
    }
};

// The notice's capsule: surface-raised fill with a hairline border.
class NoticeCapsule : public QWidget {
public:
    explicit NoticeCapsule(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.setBrush(KOVA::Palette::surfaceRaised.current());
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

}  // namespace

// ---- Section button

SectionButton::SectionButton(AppSection section, QWidget* parent) : QAbstractButton(parent), section_(section) {
    setObjectName(QStringLiteral("section-") + qs(AppSections::id(section)));
    setText(qs(AppSections::title(section)));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SectionButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    setProperty("accessibleValue", selected ? QStringLiteral("selected") : QString());
    updateGeometry();
    update();
}

QSize SectionButton::sizeHint() const {
    // Sized for the semibold title so the bar does not shift when the selection moves.
    const double w = 10 + 11 + 5 + QFontMetricsF(titleFont(true)).horizontalAdvance(text()) + 10;
    return QSize(static_cast<int>(std::ceil(w)), 28);
}

void SectionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::surfaceRaised.current());
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor ink = selected_ ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current();
    const QFont font = titleFont(selected_);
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
    row->addWidget(new Mark(this));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (const AppSection section : AppSections::allCases) {
        auto* button = new SectionButton(section, this);
        connect(button, &QAbstractButton::clicked, this, [this, section] {
            if (model_.section() != section) model_.setSection(section);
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

void SectionBar::syncSelection() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(AppSections::allCases[i] == model_.section());
}

void SectionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

// ---- Notice overlay

NoticeOverlay::NoticeOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 16);  // room for the shadow
    capsule_ = new NoticeCapsule(this);
    capsule_->setObjectName(QStringLiteral("notice"));
    auto* inner = new QHBoxLayout(capsule_);
    inner->setContentsMargins(14, 8, 14, 8);
    label_ = new QLabel(capsule_);
    label_->setObjectName(QStringLiteral("notice-text"));
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(KOVA::systemFont(12, QFont::Medium));
    inner->addWidget(label_);
    layout->addWidget(capsule_);
    auto* shadow = new QGraphicsDropShadowEffect(capsule_);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 64));
    capsule_->setGraphicsEffect(shadow);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(150);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (!showing_) hide();
    });
    hide();
}

QString NoticeOverlay::text() const { return showing_ ? label_->text() : QString(); }

void NoticeOverlay::setNotice(const std::optional<QString>& text) {
    fade_->stop();
    if (text) {
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, KOVA::Palette::textPrimary.current());
        label_->setPalette(palette);
        label_->setText(*text);
        const bool wasShowing = showing_;
        showing_ = true;
        show();
        raise();
        place();
        // A replaced text fades from part-way, a new one from nothing.
        fade_->setStartValue(wasShowing ? std::min(opacity_->opacity(), 0.6) : opacity_->opacity());
        fade_->setEndValue(1.0);
    } else {
        showing_ = false;
        fade_->setStartValue(opacity_->opacity());
        fade_->setEndValue(0.0);
    }
    fade_->start();
}

void NoticeOverlay::place() {
    if (parentWidget() == nullptr) return;
    adjustSize();
    const QSize size = sizeHint();
    const int width = std::min(size.width(), parentWidget()->width() - 32);
    move((parentWidget()->width() - width) / 2, 52 - 4);
    resize(width, size.height());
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
    column_->addWidget(new Divider(this));
    column_->addWidget(new QWidget(this), 1);  // replaced by the first screen
    column_->addWidget(new Divider(this));
    strip_ = new StatusStrip(model_, this);
    column_->addWidget(strip_);
    notice_ = new NoticeOverlay(this);
    buildScreen();
    connect(&model_, &AppModel::sectionChanged, this, [this] {
        if (model_.section() != shownSection_) buildScreen();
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
    next->setObjectName(next->objectName().isEmpty() ? QStringLiteral("screen-") + qs(AppSections::id(shownSection_))
                                                     : next->objectName());
    column_->replaceWidget(old->widget(), next);
    delete old->widget();
    screen_ = next;
    ++screensBuilt_;
    notice_->raise();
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
