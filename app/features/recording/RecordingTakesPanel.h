#pragma once

#include <QAbstractButton>

#include <QWidget>

#include <filesystem>

#include "design/Panel.h"
#include "features/recording/RecordingFiles.h"

class QScrollArea;

namespace kova {

class AppModel;
class EmptyState;
class LazyRows;
class RecordingController;
class SectionLabel;
class TokenLabel;

// One raw take in the list: icon, name (with a "recovered" badge), and its facts; the whole row
// selects it, and its context menu reveals it or asks to move it to the Trash. It is a button
// with the selected state for assistive technology; a click selects it and gives it the focus,
// Space selects it, Up and Down select the take above or below and Home and End the first and
// last, moving the focus there; the row with the focus scrolls into view.
class RecordingTakeRow : public QAbstractButton {
    Q_OBJECT
public:
    RecordingTakeRow(RecordingController& controller, AppModel& model, QWidget* parent = nullptr);
    void setTake(const RecordingTake& take);
    void setSelected(bool selected);
    const RecordingTake& take() const { return take_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {380, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshAccessibility();
    void selectThis();
    RecordingController& controller_;
    AppModel& model_;
    RecordingTake take_;
    bool selected_ = false;
};

// One exported file: icon, name, facts, and buttons to reveal it or add it to the library.
class RecordingExportRow : public QWidget {
    Q_OBJECT
public:
    RecordingExportRow(RecordingController& controller, AppModel& model, QWidget* parent = nullptr);
    void setFile(const ExportedFile& file);
    const ExportedFile& file() const { return file_; }
    QSize sizeHint() const override { return {380, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ExportedFile file_;
    QWidget* reveal_;
    QWidget* add_;
};

// The list of what lies in the Recordings folder: the takes, then the exported files. Rows are
// kept by file: a rescan that changed nothing touches no row, and a changed one updates, adds or
// removes only the rows concerned, so the selection and the scroll position stay. Rows are made
// for the files near the part of the list shown (a folder can hold thousands of takes).
class RecordingTakesPanel : public Panel {
    Q_OBJECT
public:
    RecordingTakesPanel(AppModel& model, RecordingController& controller, QWidget* parent = nullptr);

    // The row of that file while it is made; none otherwise.
    RecordingTakeRow* takeRow(const std::filesystem::path& url) const;
    RecordingExportRow* exportRow(const std::filesystem::path& url) const;
    QScrollArea* list() const { return scroll_; }
    LazyRows* rows() const { return rows_; }

    // The keys of the list's rows: a take's and an exported file's by their file.
    static constexpr const char* takeKeyPrefix = "take:";
    static constexpr const char* exportKeyPrefix = "export:";
    static QString takeKey(const std::filesystem::path& url);
    static QString exportKey(const std::filesystem::path& url);

private:
    void rebuild();
    void refreshSelection();
    void showRow(QWidget& row, int index);

    AppModel& model_;
    RecordingController& controller_;
    TokenLabel* count_;
    EmptyState* empty_;
    QScrollArea* scroll_;
    LazyRows* rows_;
};

}  // namespace kova
