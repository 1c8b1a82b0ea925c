#pragma once

#include <QPointer>

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "assistant/AnthropicTypes.h"
#include "features/settings/SettingsComponents.h"

class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kova {

class AppModel;
class SettingsStepper;
class Switch;

// The AI page: the assistant key (stored, validated against the service, removed), the model,
// effort and output limit, and the request budget with its switches.
//
// Design: main thread. The key store is reached through ClaudeAccess, whose calls leave the
// main thread and report back; the model listing runs on the application model's task pool.
// Each validation carries a generation and the key epoch it checked (raised by every save and
// removal); its answer is applied only while it is the newest and the key it checked is still
// the stored one, so a slow answer for a replaced or removed key is dropped. The answer writes
// the settings also after the window closed; it updates the page only while the page lives.
class AISettingsTab : public SettingsPage {
    Q_OBJECT
public:
    struct Connected {
        int models;
        bool operator==(const Connected&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    struct Validating {
        bool operator==(const Validating&) const = default;
    };
    using Status = std::variant<Connected, Failed, Unknown, Validating>;

    // The key prefix shown in the field's placeholder.
    static constexpr const char* keyPrefix = "sk-ant-";
    static constexpr int usageRefreshMillis = 5000;

    explicit AISettingsTab(AppModel& model, QWidget* parent = nullptr);
    ~AISettingsTab() override;

    const Status& status() const { return *status_; }
    bool saveFailed() const { return saveFailed_; }
    // The status line's text.
    static std::string statusText(const Status& status, bool keyAvailable);

    void validate();
    void save();
    // Asks first; the dialog's "Remove Key" removes.
    void confirmRemoval();
    void removeKey();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Validation;
    void appear();
    void setStatus(const Status& status);
    void syncKey();
    void syncModels();
    void syncRequests();
    void tokensChanged();
    void commitTokens();
    void setAnthropicField(const std::function<void(AnthropicSettings&)>& change);

    AppModel& model_;
    // Shared with the validations in flight: they outlive the page when the window goes.
    std::shared_ptr<Validation> validation_;
    std::shared_ptr<Status> status_;
    bool saveFailed_ = false;
    bool appearPending_ = false;
    std::optional<int> lastTokens_;

    SettingsRow* storedRow_;
    TokenText* masked_;
    QPushButton* validate_;
    SettingsRow* entryRow_;
    QLineEdit* keyField_;
    QPushButton* save_;
    SettingsNote* saveFailedNote_;
    QWidget* statusLine_;
    QWidget* statusMark_;
    QProgressBar* busy_;
    TokenText* statusText_;
    QPointer<QMessageBox> removal_;

    SettingsRow* modelRow_;
    QComboBox* modelPicker_;
    SettingsNote* missingModel_;
    SettingsNote* modelHint_;
    QComboBox* effort_;
    SettingsRow* tokensRow_;
    QLineEdit* tokens_;
    SettingsStepper* tokenStepper_;

    TokenText* requestLimit_;
    SettingsStepper* requestStepper_;
    TokenText* used_;
    Switch* confirm_;
    Switch* fallback_;
    QTimer* usageTimer_;
};

}  // namespace kova
