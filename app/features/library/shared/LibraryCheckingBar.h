#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace kova {

class AppModel;

// The line a library listing shows while the library is being opened and checked on a worker:
// what is happening, and how far a migration has come. Hidden once the library is ready.
class LibraryCheckingBar : public QWidget {
    Q_OBJECT
public:
    explicit LibraryCheckingBar(AppModel& model, QWidget* parent = nullptr);
    static QString textFor(const std::optional<double>& progress);
    QString text() const;

private:
    void refresh();

    AppModel& model_;
    QLabel* label_;
};

}  // namespace kova
