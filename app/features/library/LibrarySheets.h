#pragma once

#include <QDialog>

#include "features/library/LibraryController.h"

class QLineEdit;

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
class LibraryImportFailuresSheet : public QDialog {
    Q_OBJECT
public:
    LibraryImportFailuresSheet(LibraryController& controller, QWidget* parent = nullptr);
};

}  // namespace kova
