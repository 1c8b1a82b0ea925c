#pragma once

#include <QDialog>

#include "features/library/LibraryController.h"

class QLineEdit;

class QListWidget;

namespace kova {

class AppModel;

// The tag sheet: one comma-separated line for the tags of the requested tracks. Save writes
// them and closes the sheet whether or not the write succeeded (a failure is a notice).
class LibraryTagSheet : public QDialog {
    Q_OBJECT
public:
    LibraryTagSheet(AppModel& model, LibraryController& controller, LibraryTagRequest request,
                    QWidget* parent = nullptr);
    // "Edit Tags", or "Edit Tags of %lld Tracks".
    static QString titleFor(std::size_t trackCount);
    void save();

private:
    AppModel& model_;
    LibraryController& controller_;
    LibraryTagRequest request_;
    QLineEdit* field_;
};

// The files the last import could not read: file names only, with the reason for each.
// Lists the controller's current import failures, following the list while the sheet is open
// (an import finishing, "Clear List").
class LibraryImportFailuresSheet : public QDialog {
    Q_OBJECT
public:
    LibraryImportFailuresSheet(LibraryController& controller, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    // Each row as tall as its name and reason take at the list's width, again whenever the width
    // changes (a scroll bar coming or going).
    void fitRows();

    LibraryController& controller_;
    QListWidget* list_;
};

}  // namespace kova
