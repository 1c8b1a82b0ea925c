#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

namespace kova {

// Five stars for a 0–5 rating. A click on star n reports n, or 0 when n is the current rating;
// the control changes nothing itself: its owner stores the rating and passes it back in.
class RatingStars : public QWidget {
    Q_OBJECT
public:
    RatingStars(int rating, double size, std::function<void(int)> onChange, QWidget* parent = nullptr);

    int rating() const { return rating_; }
    void setRating(int rating);
    // "3 of 5".
    QString accessibilityValue() const;
    // A rating as a screen reader reads it wherever it is shown (stars, a dash): "0 of 5".
    static QString spoken(int rating);
    // The star button n (1–5).
    QWidget* star(int n) const;
    // The colour of a filled or an empty star in the current appearance; the track table paints
    // its stars with these, at the same size and pitch as the control.
    static QColor starColour(bool filled);

private:
    void restyle();

    int rating_ = 0;
    double size_ = 12;
    std::function<void(int)> onChange_;
    std::vector<QToolButton*> stars_;
};

}  // namespace kova
