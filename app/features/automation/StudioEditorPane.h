#pragma once

#include <QAbstractButton>
#include <QUuid>
#include <QWidget>

#include <map>
#include <optional>

class QStackedWidget;

namespace kova {

class AppModel;
class AutomationStudioState;
class ScriptEditorView;
class StudioLabel;
class StudioTabStrip;
class TokenLabel;

// One document's tab in the editor pane's strip: edited mark, name, "edited" tag and close
// button; a click anywhere else activates the document.
class StudioDocumentTab : public QAbstractButton {
    Q_OBJECT
public:
    StudioDocumentTab(const QUuid& id, QWidget* parent = nullptr);
    void set(const QString& name, bool edited, bool active);
    const QUuid& documentID() const { return id_; }
    bool edited() const { return edited_; }
    bool active() const { return active_; }
    QAbstractButton* closeButton() const { return close_; }
    // The name as the tab shows it: every line break a space.
    static QString oneLineTitle(QString name);
    // About how wide the tab of a document of that name is.
    static int widthFor(const QString& name);

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUuid id_;
    QWidget* mark_;
    TokenLabel* title_;
    TokenLabel* tag_;
    QAbstractButton* close_;
    bool edited_ = false;
    bool active_ = false;
};

// The studio's centre column in editor mode: a tab per open document (kept and updated by
// document id, never rebuilt), the active document's editor and a status line about it, or an
// empty state when no document is active.
class StudioEditorPane : public QWidget {
    Q_OBJECT
public:
    StudioEditorPane(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    StudioDocumentTab* tab(const QUuid& id) const;
    // The validation item's text: "Validating", "Valid", "n error(s)", "n warning(s)".
    QString validationText() const;

    // "n <noun>", with "s" unless n is 1.
    static QString counted(std::size_t count, const QString& noun);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reconcileTabs();
    void showActive();
    void updateStatus();
    void syncEditor();
    void closeTab(const QUuid& id);
    void showTab(StudioDocumentTab& tab, int index) const;

    AppModel& model_;
    AutomationStudioState& studio_;
    StudioTabStrip* strip_;
    QStackedWidget* body_;
    QWidget* empty_;
    QWidget* block_;
    ScriptEditorView* editorHost_;
    std::optional<QUuid> shownDocument_;
    StudioLabel* caret_;
    StudioLabel* validation_;
    StudioLabel* breakpoints_;
    StudioLabel* library_;
    StudioLabel* language_;
};

}  // namespace kova
