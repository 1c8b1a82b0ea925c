/*
 * A one-line bar that is visible only while the model reports a library check. The model's change
 * signal leads to refresh, which reads text and visibility afresh from the model, so the bar keeps
 * no progress of its own.
 */
#include "features/library/shared/LibraryCheckingBar.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

#include "design/DesignTokens.h"
#include "features/library/shared/LibraryLabel.h"
#include "shell/AppModel.h"

namespace kova {

LibraryCheckingBar::LibraryCheckingBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("library-checking"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    label_ = tintedLabel({}, KOVA::systemFont(12), KOVA::Palette::textSecondary, this);
    label_->setObjectName(QStringLiteral("library-checking-text"));
    row->addWidget(label_, 1);
    connect(&model_, &AppModel::libraryCheckingChanged, this, &LibraryCheckingBar::refresh);
    // The signal reports only later changes, so the state at construction is read here.
    refresh();
}

QString LibraryCheckingBar::textFor(const std::optional<double>& progress) {
    if (!progress) return QStringLiteral("Checking the library… Its tracks appear here once it is ready.");
    // Rounding down keeps 100 % for a finished update: 0.999 shows 99. Clamping holds out-of-range
    // progress within 0 to 100.
    const int percent = static_cast<int>(std::floor(std::clamp(*progress, 0.0, 1.0) * 100));
    return QStringLiteral("Updating the library… %1 %").arg(percent);
}

QString LibraryCheckingBar::text() const { return label_->text(); }

void LibraryCheckingBar::refresh() {
    label_->setText(textFor(model_.libraryCheckProgress()));
    setVisible(model_.libraryChecking());
}

}  // namespace kova

#include "moc_LibraryCheckingBar.cpp"
