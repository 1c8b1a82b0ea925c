#pragma once

#include <QWidget>

#include <vector>

class QToolButton;

namespace kova {

class AppModel;
class AutomationStudioState;
class SegmentedPicker;
class StudioIconButton;
class StudioLabel;

// The strip of studio commands across the top of the studio. Built once; the mode, the two
// column toggles and the running count are updated in place from their change signals. When the
// row with titles does not fit, Validate, Run, Debug and Simulate show only their symbols.
class StudioToolbar : public QWidget {
    Q_OBJECT
public:
    StudioToolbar(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    bool compact() const { return compact_; }
    // The width the row needs with every title shown.
    int fullWidth() const;

    void newScript();
    void emergencyStop();
    void stopAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMode();
    void updateToggles();
    void updateRunning();
    void chooseVariant();

    AppModel& model_;
    AutomationStudioState& studio_;
    SegmentedPicker* mode_;
    StudioIconButton* open_;
    StudioIconButton* inspector_;
    QToolButton* stop_;
    StudioLabel* running_;
    StudioLabel* emergency_;
    std::vector<QWidget*> editorOnly_;
    std::vector<StudioIconButton*> titled_;  // Validate, Run, Debug, Simulate
    bool compact_ = false;
};

}  // namespace kova
