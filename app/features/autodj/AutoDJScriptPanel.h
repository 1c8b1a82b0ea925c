#pragma once

#include "design/DesignTokens.h"
#include "design/Panel.h"
#include "script/tools/HighlightSpan.h"

#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QTextEdit;

namespace kova {

class AppModel;
class AutoDJController;
class DisclosureHeader;
class TokenLabel;
class ToolbarButton;

// A read-only, selectable block of highlighted script text: monospaced, never wrapped, scrolled
// sideways, on the well colour in a rounded hairline frame, as tall as its lines.
class AutoDJScriptText : public QWidget {
    Q_OBJECT
public:
    // One coloured range of the text, in UTF-16 units.
    struct Colouring {
        int start = 0;
        int end = 0;
        KOVA::Color color;
    };
    // The lexer's spans that apply to the text, in order (a later one wins where they overlap):
    // spans reaching past the end, or starting or ending inside a surrogate pair, are left out.
    static std::vector<Colouring> colourings(const QString& source);
    static std::vector<Colouring> colourings(const QString& source, const std::vector<HighlightSpan>& spans);

    explicit AutoDJScriptText(QWidget* parent = nullptr);
    // Replaces the text only when it differs, so a selection and the scroll position survive
    // an unchanged refresh.
    void setSource(const QString& source);
    QString source() const { return source_; }
    QTextEdit* editor() const { return editor_; }
    // The colour drawn at a UTF-16 position of the text.
    QColor colourAt(int position) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void recolour();
    void fitHeight();

    QString source_;
    QTextEdit* editor_;
};

// The next transition Auto DJ will run with the screen's settings, and the last one the running
// Auto DJ started; either opens in the script editor.
//
// Design: main thread; no state of its own. The script is generated again when the settings,
// the Auto DJ status or the play state of deck A or B changes, and set only when its text changed.
class AutoDJScriptPanel : public Panel {
    Q_OBJECT
public:
    AutoDJScriptPanel(AppModel& model, AutoDJController& controller, QWidget* parent = nullptr);

    TokenLabel* pairLabel() const { return pair_; }
    AutoDJScriptText* nextScript() const { return next_; }
    AutoDJScriptText* lastScript() const { return last_; }
    DisclosureHeader* lastHeader() const { return lastHeader_; }
    QLabel* noLastLabel() const { return noLast_; }
    ToolbarButton* openButton() const { return open_; }
    ToolbarButton* openLastButton() const { return openLast_; }

    void refresh();

private:
    void openNext();
    void openLast();

    AppModel& model_;
    AutoDJController& controller_;
    TokenLabel* pair_;
    ToolbarButton* open_;
    AutoDJScriptText* next_;
    DisclosureHeader* lastHeader_;
    QWidget* lastBody_;
    AutoDJScriptText* last_;
    ToolbarButton* openLast_;
    QLabel* noLast_;
    std::array<bool, 2> playing_{};
    std::pair<int, int> decks_{0, 1};
};

}  // namespace kova
