#pragma once

#include "features/settings/SettingsComponents.h"

class QSlider;

namespace kova {

class AppModel;

// The automation page: the script language, the scheduler look-ahead (applied to the running
// host at once and stored), the security model and the language's fixed limits.
class AutomationSettingsTab : public SettingsPage {
    Q_OBJECT
public:
    struct Limit {
        const char* label;
        const char* value;
    };
    static const std::vector<Limit>& limits();

    explicit AutomationSettingsTab(AppModel& model, QWidget* parent = nullptr);
    double lookaheadMS() const { return lookaheadMS_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setLookahead(double millis);

    AppModel& model_;
    double lookaheadMS_ = 30.0;
    QSlider* slider_;
    TokenText* millis_;
};

}  // namespace kova
