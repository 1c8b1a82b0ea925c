#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <vector>

#include "features/automation/panels/ConsoleInputLine.h"
#include "session/AutomationHostRecords.h"

class QHBoxLayout;
class QLineEdit;
class QListView;
class QScrollArea;

namespace kova {

class AppModel;
class LineStretchSelection;
class PanelText;
class StudioIconButton;

// The console output, one row per line keyed by its id: trimmed lines leave from the top, new
// ones join at the bottom, so the view's scroll position and selection survive a refresh.
class ConsoleOutputModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setLines(const std::vector<ConsoleLine>& lines);
    const std::vector<ConsoleLine>& lines() const { return lines_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // "> ", "= ", "# ", "! ".
    static const char* prefix(ConsoleLineKind kind);
    // Every line as its prefix and text, joined by line breaks.
    static QString copiedText(const std::vector<ConsoleLine>& lines);
    // What a screen reader hears of the answer to a line: the lines after the one of id `after`,
    // but for the line itself, an error marked as one, at most `spokenLines` of them and then
    // how many more the console shows. Empty when there is none.
    static constexpr int spokenLines = 12;
    static QString spokenAnswer(const std::vector<ConsoleLine>& lines, std::int64_t after);

private:
    std::vector<ConsoleLine> lines_;
};

// The console tab: the model's console output, completion chips for the word being typed and
// the input line with its history. Lines run on the live engine through the model.
class ConsolePanel : public QWidget {
    Q_OBJECT
public:
    ConsolePanel(AppModel& model, QWidget* parent = nullptr);

    ConsoleInputLine& input() { return input_; }
    QLineEdit& field() { return *field_; }
    QListView& output() { return *output_; }
    ConsoleOutputModel& lines() { return lines_; }
    const LineStretchSelection& stretch() const { return *stretch_; }
    void copyOutput();
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshLines();
    void refreshInput();

    AppModel& model_;
    ConsoleInputLine input_;
    ConsoleOutputModel lines_;
    QListView* output_;
    LineStretchSelection* stretch_;
    PanelText* hint_;
    QWidget* strip_;
    QWidget* stripDivider_;
    QHBoxLayout* chips_;
    QLineEdit* field_;
    PanelText* tabHint_;
    StudioIconButton* copy_;
    StudioIconButton* clear_;
    std::int64_t lastLineID_ = 0;
};

}  // namespace kova
