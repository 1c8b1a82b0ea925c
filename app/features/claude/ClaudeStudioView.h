#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kova {

class AppModel;
class BuildSteps;
class ClaudeButton;
class ClaudeConfirmSheet;
class ClaudeConversationView;
class LazyRows;
class TextWell;
class ClaudeStudioModel;

// The Claude Studio screen. Without a stored key it shows only the key set-up face, whose one
// way forward opens Settings on the AI page; with a key, the left column (task picker, prompt
// editor, context panel) beside the conversation. The confirmation sheet opens over it while a
// request waits for the performer.
//
// Design: main thread only. The screen owns its ClaudeStudioModel, so leaving the section
// discards the conversation; a request in flight then ends unseen (its results are guarded).
class ClaudeStudioView : public QWidget {
    Q_OBJECT
public:
    static void registerScreen();

    ClaudeStudioView(AppModel& model, QWidget* parent = nullptr);
    ~ClaudeStudioView() override;

    ClaudeStudioModel& studio() const { return *studio_; }
    // Null until made (on a visit, a step after the working face).
    ClaudeConversationView* conversation() const { return conversation_; }
    ClaudeConfirmSheet* sheet() const;
    bool showsWorkingLayout() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildSetup();
    QWidget* buildWorking();
    // Makes the face (working or set-up) unless it is made already; returns it.
    QWidget* makeFace(bool working);
    void makeFaces();
    void chooseFace();
    void applyLaunchOptions();
    void showAISettings();
    void presentSheet();

    AppModel& model_;
    ClaudeStudioModel* studio_;
    BuildSteps* steps_ = nullptr;
    QStackedWidget* faces_ = nullptr;
    QWidget* setup_ = nullptr;
    QWidget* working_ = nullptr;
    ClaudeConversationView* conversation_ = nullptr;
    QPointer<ClaudeConfirmSheet> sheet_;
    bool appliedLaunchOptions_ = false;
};

// The conversation column: header (usage, New Conversation), then the turns and the request in
// flight, or the empty state.
class ClaudeConversationView : public QWidget {
    Q_OBJECT
public:
    ClaudeConversationView(ClaudeStudioModel& studio, QWidget* parent = nullptr);
    ~ClaudeConversationView() override;

    // The live text of the request in flight (appended to, never reset while it streams).
    TextWell* liveText() const { return liveText_; }
    int turnViewCount() const;

private:
    void refresh();
    static QString turnKey(const QUuid& id);
    void showTurns();
    void appendTurn(int index);
    void clearTurns();
    void setStreamingShown(bool shown);
    void scrollTo(QWidget* target);
    void takeStopKey();
    void giveBackStopKey();

    ClaudeStudioModel& studio_;
    QLabel* usage_ = nullptr;
    ClaudeButton* newConversation_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    LazyRows* turns_ = nullptr;
    QWidget* streaming_ = nullptr;
    QVBoxLayout* streamingHeader_ = nullptr;
    QLabel* status_ = nullptr;
    ClaudeButton* stop_ = nullptr;
    TextWell* liveText_ = nullptr;
    QAction* stopKey_ = nullptr;
    QPointer<QAction> menuStopAll_;
};

}  // namespace kova
