#pragma once

#include "shell/AppSection.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QPropertyAnimation;
class QVBoxLayout;

namespace kova {

class AppModel;
class ScreenRegistry;
class StatusStrip;
class MasterClockReadout;
class RecordIndicator;

// One section button of the section bar: symbol and title, filled while selected.
class SectionButton : public QAbstractButton {
    Q_OBJECT
public:
    SectionButton(AppSection section, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppSection section_;
    bool selected_ = false;
};

// The bar along the top: the mark, one button per section, the master clock and, while
// recording, the record indicator.
// The application's mark at the bar's left end: the symbol and "KOVA DJ", or the symbol alone
// when the bar is short of room.
class SectionBarMark : public QWidget {
    Q_OBJECT
public:
    explicit SectionBarMark(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setSymbolOnly(bool symbolOnly);
    bool symbolOnly() const { return symbolOnly_; }
    // The width with the title, whichever form is shown.
    static int titledWidth();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QFont titleFont();
    bool symbolOnly_ = false;
};

class SectionBar : public QWidget {
    Q_OBJECT
public:
    explicit SectionBar(AppModel& model, QWidget* parent = nullptr);
    MasterClockReadout* clock() const { return clock_; }
    SectionBarMark* mark() const { return mark_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncSelection();
    void fitMark();

    AppModel& model_;
    SectionBarMark* mark_;
    std::vector<SectionButton*> buttons_;
    MasterClockReadout* clock_;
    RecordIndicator* record_;
};

// The one-line notice over the window, 52 points from the top, fading in and out in 0.15 s.
// It paints its capsule, shadow and text itself so the fade is one painter opacity. To assistive
// technology it is a notification named by its text, spoken once for every notice posted.
class NoticeOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
public:
    explicit NoticeOverlay(QWidget* parent);
    void setNotice(const std::optional<QString>& text);
    // Speaks the notice shown (after setNotice, or again for the same text posted anew).
    void announce();
    QString text() const { return showing_ ? text_ : QString(); }
    bool showing() const { return showing_; }
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    void place();
    QSize sizeHint() const override;
    // Called with the text each time the overlay has drawn it.
    std::function<void(const QString&)> onDrawn;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    double opacity_ = 0;
    QPropertyAnimation* fade_;
    bool showing_ = false;
    bool toldByShowing_ = false;  // Qt announced the latest notice as the overlay appeared
};

// The whole content of the main window: section bar, the selected section's screen, the status
// strip, the notice over everything, and files dropped anywhere handed to the import. Only the
// selected section's screen exists; a section change builds the new one, destroys the old and
// gives the new one the keyboard focus.
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppModel& model, QWidget* parent = nullptr);
    RootView(AppModel& model, const ScreenRegistry& registry, QWidget* parent = nullptr);

    QWidget* screen() const { return screen_; }
    int screensBuilt() const { return screensBuilt_; }
    NoticeOverlay* noticeOverlay() const { return notice_; }
    SectionBar* sectionBar() const { return bar_; }
    StatusStrip* statusStrip() const { return strip_; }
    // What a dropped file is handed to: the model's import by default (one URL per call).
    std::function<void(std::vector<std::filesystem::path>)> importer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildScreen();
    // Puts the focus the screen took where a screen reader hears a control (below).
    void settleFocus();
    // What is heard on arriving at a section: its title, then the control the focus is on in
    // it ("Automation, Script editor").
    QString arrival(const QString& title) const;

    AppModel& model_;
    const ScreenRegistry& registry_;
    QVBoxLayout* column_;
    SectionBar* bar_;
    QWidget* screen_ = nullptr;
    AppSection shownSection_;
    int screensBuilt_ = 0;
    bool focusOnScreen_ = false;  // the screen itself took the focus, not yet settled
    StatusStrip* strip_;
    NoticeOverlay* notice_;
};

}  // namespace kova
