#pragma once

#include <QDialog>

#include "features/library/LibraryController.h"

class QLineEdit;
class QListView;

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

class LibraryImportFailuresModel;

// The files the last import could not read: file names only, with the reason for each.
// Lists the controller's current import failures, following the list while the sheet is open
// (an import finishing, "Clear List"). The rows are painted by the list, each as tall as its name
// and reason take at the list's width, and laid out a batch at a time: tens of thousands of them
// never hold the window.
class LibraryImportFailuresSheet : public QDialog {
    Q_OBJECT
public:
    LibraryImportFailuresSheet(LibraryController& controller, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    LibraryImportFailuresModel* failures() const { return failures_; }

private:
    LibraryController& controller_;
    LibraryImportFailuresModel* failures_;
    QListView* list_;
};

}  // namespace kova
