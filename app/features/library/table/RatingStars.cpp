/*
 * Builds a row of five buttons and redraws them from one clamped rating. Clicks go out through the
 * callback, and a new rating comes back through setRating, which calls restyle. An appearance
 * change takes the same redraw path, because each icon is a pixmap with its colour already drawn
 * in.
 */
#include "features/library/table/RatingStars.h"
#include "design/ControlAccessibility.h"

#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "design/DesignTokens.h"
#include "design/Symbols.h"

namespace kova {

RatingStars::RatingStars(int rating, double size, std::function<void(int)> onChange, QWidget* parent)
    : QWidget(parent), rating_(std::clamp(rating, 0, 5)), size_(size), onChange_(std::move(onChange)) {
    setAccessibleName("Rating");
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(1);
    for (int n = 1; n <= 5; ++n) {
        auto* star = new QToolButton(this);
        star->setAutoRaise(true);
        star->setFocusPolicy(Qt::TabFocus);
        star->setAccessibleName(QString::number(n) + " stars");
        // The button is larger than its icon: size 12 gives 15 by 18, and with the spacing of 1
        // the stars repeat every 16 pixels.
        star->setFixedSize(static_cast<int>(std::ceil(size_ + 3)), static_cast<int>(std::ceil(size_ + 6)));
        star->setIconSize(QSize(static_cast<int>(std::ceil(size_)), static_cast<int>(std::ceil(size_))));
        star->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0; }");
        connect(star, &QToolButton::clicked, this, [this, n] {
            // rating_ is read at click time, so the comparison uses the latest rating set.
            if (onChange_) onChange_(n == rating_ ? 0 : n);
        });
        line->addWidget(star, 0, Qt::AlignVCenter);
        stars_.push_back(star);
    }
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &RatingStars::restyle);
    // Must follow the loop, since restyle indexes all five entries of stars_.
    restyle();
}

void RatingStars::setRating(int rating) {
    // Clamping first makes 7 on a rating of 5 count as unchanged. onChange_ is not called here, so
    // an owner can pass its value back without a loop.
    rating = std::clamp(rating, 0, 5);
    if (rating == rating_) return;
    rating_ = rating;
    restyle();
}

QString RatingStars::accessibilityValue() const { return spoken(rating_); }

QString RatingStars::spoken(int rating) { return QString::number(rating) + " of 5"; }

QWidget* RatingStars::star(int n) const {
    return n >= 1 && n <= 5 ? stars_[static_cast<std::size_t>(n - 1)] : nullptr;
}

QColor RatingStars::starColour(bool filled) {
    if (filled) return KOVA::Palette::warning.current();
    QColor empty = KOVA::Palette::textTertiary.current();
    empty.setAlphaF(0.6f);
    return empty;
}

void RatingStars::restyle() {
    setAccessibleValue(*this, accessibilityValue());
    for (int n = 1; n <= 5; ++n) {
        // Rating 3 fills stars 1 to 3; rating 0 fills none.
        const bool filled = n <= rating_;
        QToolButton* star = stars_[static_cast<std::size_t>(n - 1)];
        star->setIcon(QIcon(Symbols::pixmap(filled ? "star.fill" : "star", size_, starColour(filled),
                                            devicePixelRatioF())));
        star->setProperty("filled", filled);
    }
}

}  // namespace kova

#include "moc_RatingStars.cpp"
