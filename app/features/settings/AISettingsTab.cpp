#include "features/settings/AISettingsTab.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicError.h"
#include "design/Switch.h"
#include "design/Symbols.h"
#include "features/claude/ClaudeAccess.h"
#include "features/settings/SettingsRules.h"
#include "features/settings/SettingsStepper.h"
#include "shell/AppModel.h"

namespace kova {

// What the validations in flight share with the page: the newest generation, and the epoch of
// the stored key (raised by each save and removal).
struct AISettingsTab::Validation {
    std::uint64_t generation = 0;
    std::uint64_t keyEpoch = 0;
};

namespace {

bool trimmedEmpty(const QString& text) {
    return text.trimmed().isEmpty();
}

// The symbol of the status line, drawn in its colour.
QWidget* settingsGroup(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* w : widgets) row->addWidget(w, 0, Qt::AlignVCenter);
    return box;
}

std::string hostOf(const std::string& url) {
    const QString host = QUrl(QString::fromStdString(url)).host();
    return host.isEmpty() ? std::string("api.anthropic.com") : host.toStdString();
}

}  // namespace

std::string AISettingsTab::statusText(const Status& status, bool keyAvailable) {
    if (const auto* c = std::get_if<Connected>(&status))
        return "Connected \u2014 " + std::to_string(c->models) + " models available";
    if (const auto* f = std::get_if<Failed>(&status)) return f->message;
    if (std::holds_alternative<Validating>(status)) return "Contacting Anthropic\u2026";
    return keyAvailable ? "Not validated yet" : "No key stored";
}

AISettingsTab::AISettingsTab(AppModel& model, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-ai"), parent),
      model_(model),
      validation_(std::make_shared<Validation>()),
      status_(std::make_shared<Status>(Unknown{})) {
    // ---- Key card
    auto* keyCard = new SettingsCard(QStringLiteral("Anthropic API key"), content());
    masked_ = new TokenText(QString(), KOVA::Typeface::mono(), KOVA::Palette::textPrimary, false);
    masked_->setObjectName(QStringLiteral("settings-ai-masked-key"));
    masked_->setAccessibleName(QStringLiteral("Stored key, masked"));
    validate_ = new QPushButton(QStringLiteral("Validate"));
    validate_->setObjectName(QStringLiteral("settings-ai-validate"));
    auto* remove = new QPushButton(QStringLiteral("Remove Key\u2026"));
    remove->setObjectName(QStringLiteral("settings-ai-remove"));
    storedRow_ = new SettingsRow(QStringLiteral("Stored key"),
                                 QStringLiteral("Only this shortened form is ever shown."), true,
                                 settingsGroup({masked_, validate_, remove}, 8));
    keyCard->addWidget(storedRow_);

    keyField_ = new QLineEdit;
    keyField_->setObjectName(QStringLiteral("settings-ai-key-field"));
    keyField_->setAccessibleName(QStringLiteral("Anthropic API key"));
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setPlaceholderText(QString::fromLatin1(keyPrefix) + QStringLiteral("\u2026"));
    keyField_->setFixedWidth(250);
    save_ = new QPushButton(QStringLiteral("Save Key"));
    save_->setObjectName(QStringLiteral("settings-ai-save"));
    save_->setEnabled(false);
    entryRow_ = new SettingsRow(QStringLiteral("API key"),
                                QStringLiteral("Create a key in the Anthropic Console, then paste it here."),
                                true, settingsGroup({keyField_, save_}, 8));
    keyCard->addWidget(entryRow_);
    saveFailedNote_ = new SettingsNote(QStringLiteral("The key could not be saved to the key store."),
                                       "xmark.octagon", KOVA::Palette::danger);
    saveFailedNote_->setObjectName(QStringLiteral("settings-ai-save-failed"));
    saveFailedNote_->setVisible(false);
    keyCard->addWidget(saveFailedNote_);

    statusLine_ = new QWidget;
    statusLine_->setObjectName(QStringLiteral("settings-ai-status"));
    auto* statusRow = new QHBoxLayout(statusLine_);
    statusRow->setContentsMargins(14, 10, 14, 10);
    statusRow->setSpacing(8);
    statusMark_ = new SettingsMark(statusLine_);
    busy_ = new QProgressBar(statusLine_);
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(28, 6);
    statusText_ =
        new TokenText(QString(), KOVA::systemFont(12, QFont::Medium), KOVA::Palette::textSecondary, true);
    statusRow->addWidget(statusMark_, 0, Qt::AlignVCenter);
    statusRow->addWidget(busy_, 0, Qt::AlignVCenter);
    statusRow->addWidget(statusText_, 1);
    keyCard->addWidget(statusLine_);
    keyCard->addWidget(settingsSeparator());
    keyCard->addWidget(new SettingsNote(
        QStringLiteral(
            "Claude Studio uses your own Anthropic API key. The key is stored in the key store of this "
            "computer, sent only to %1 over HTTPS, never to KOVA servers, and never written to projects or "
            "logs. What is shared with each request is previewed in Claude Studio before it is sent.")
            .arg(qtext(hostOf(model_.anthropic().baseURL()))),
        "lock.shield", KOVA::Palette::textSecondary));
    addWidget(keyCard);

    // ---- Model card
    auto* modelCard = new SettingsCard(QStringLiteral("Model"), content());
    modelPicker_ = settingsCombo(QStringLiteral("settings-ai-model"), QStringLiteral("Model"), 320, this);
    modelRow_ = new SettingsRow(QStringLiteral("Model"),
                                QStringLiteral("Only models returned by Anthropic for this key are listed."),
                                false, modelPicker_);
    modelCard->addWidget(modelRow_);
    missingModel_ = new SettingsNote(QString(), "exclamationmark.triangle", KOVA::Palette::warning);
    missingModel_->setObjectName(QStringLiteral("settings-ai-model-missing"));
    modelCard->addWidget(missingModel_);
    modelHint_ = new SettingsNote(
        QStringLiteral("Validate the key to list the models it can use. The model can only be "
                       "chosen from that list."),
        "info.circle", KOVA::Palette::textSecondary);
    modelHint_->setObjectName(QStringLiteral("settings-ai-model-hint"));
    modelCard->addWidget(modelHint_);
    modelCard->addWidget(settingsSeparator());
    effort_ = settingsCombo(QStringLiteral("settings-ai-effort"), QStringLiteral("Effort"), 200, this);
    for (const SettingsRules::Effort& e : SettingsRules::efforts())
        effort_->addItem(qtext(e.label), QVariant::fromValue(e.value.value_or(std::string())));
    modelCard->addWidget(
        new SettingsRow(QStringLiteral("Effort"),
                        QStringLiteral("How much work the model puts into an answer. Higher effort is "
                                       "slower and uses more tokens."),
                        true, effort_));
    tokens_ = new QLineEdit;
    tokens_->setObjectName(QStringLiteral("settings-ai-max-tokens"));
    tokens_->setAccessibleName(QStringLiteral("Maximum output tokens"));
    tokens_->setAlignment(Qt::AlignRight);
    tokens_->setFixedWidth(90);
    tokens_->setValidator(new QIntValidator(0, 99999999, tokens_));
    tokenStepper_ = new SettingsStepper(QStringLiteral("settings-ai-max-tokens-stepper"),
                                        QStringLiteral("Maximum output tokens"));
    tokenStepper_->setStep(1000);
    tokensRow_ = new SettingsRow(QStringLiteral("Maximum output tokens"), QString(), false,
                                 settingsGroup({tokens_, tokenStepper_}, 6));
    modelCard->addWidget(tokensRow_);
    addWidget(modelCard);

    // ---- Requests card
    auto* requests = new SettingsCard(QStringLiteral("Requests"), content());
    requestLimit_ = new TokenText(QString(), KOVA::Typeface::value(), KOVA::Palette::textPrimary, false);
    requestLimit_->setObjectName(QStringLiteral("settings-ai-request-limit-value"));
    requestLimit_->setFixedWidth(40);
    requestLimit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    requestStepper_ =
        new SettingsStepper(QStringLiteral("settings-ai-request-limit"), QStringLiteral("Requests per hour"));
    requestStepper_->setRange(1, 600);
    requestStepper_->setStep(5);
    requests->addWidget(
        new SettingsRow(QStringLiteral("Requests per hour"),
                        QStringLiteral("KOVA DJ refuses to send more than this, as a guard against "
                                       "surprises on your Anthropic bill."),
                        true, settingsGroup({requestLimit_, requestStepper_}, 6)));
    used_ =
        new TokenText(QString(), KOVA::systemFont(15, QFont::DemiBold), KOVA::Palette::textPrimary, false);
    used_->setObjectName(QStringLiteral("settings-ai-requests-used"));
    requests->addWidget(new SettingsRow(QStringLiteral("Used in the last hour"),
                                        QStringLiteral("Counted since KOVA DJ started."), true, used_));
    confirm_ = new Switch;
    confirm_->setObjectName(QStringLiteral("settings-ai-confirm"));
    confirm_->setAccessibleName(QStringLiteral("Ask before every request"));
    requests->addWidget(new SettingsRow(
        QStringLiteral("Ask before every request"),
        QStringLiteral("Shows the exact text that will be sent and waits for your confirmation."), true,
        confirm_));
    fallback_ = new Switch;
    fallback_->setObjectName(QStringLiteral("settings-ai-fallback"));
    fallback_->setAccessibleName(QStringLiteral("Retry declined requests on a fallback model"));
    requests->addWidget(new SettingsRow(
        QStringLiteral("Retry declined requests on a fallback model"),
        QStringLiteral(
            "When the chosen model declines a request, Anthropic may answer it with its default fallback "
            "model instead; the answer then names the model that wrote it."),
        false, fallback_));
    addWidget(requests);
    usageTimer_ = new QTimer(this);
    usageTimer_->setInterval(usageRefreshMillis);

    // ---- Actions
    connect(validate_, &QPushButton::clicked, this, &AISettingsTab::validate);
    connect(remove, &QPushButton::clicked, this, &AISettingsTab::confirmRemoval);
    connect(save_, &QPushButton::clicked, this, &AISettingsTab::save);
    connect(keyField_, &QLineEdit::returnPressed, this, [this] {
        if (!trimmedEmpty(keyField_->text())) save();
    });
    connect(keyField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { save_->setEnabled(!trimmedEmpty(text)); });
    connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
        const std::string id = modelPicker_->itemData(index).value<std::string>();
        setAnthropicField([&](AnthropicSettings& s) { s.model = id; });
    });
    connect(effort_, &QComboBox::activated, this, [this](int index) {
        const std::string value = effort_->itemData(index).value<std::string>();
        setAnthropicField([&](AnthropicSettings& s) {
            s.effort = value.empty() ? std::nullopt : std::optional<std::string>(value);
        });
    });
    connect(tokens_, &QLineEdit::editingFinished, this, &AISettingsTab::commitTokens);
    connect(tokenStepper_, &SettingsStepper::valueChosen, this, [this](int value) {
        setAnthropicField([&](AnthropicSettings& s) { s.maxOutputTokens = value; });
    });
    connect(requestStepper_, &SettingsStepper::valueChosen, this, [this](int value) {
        setAnthropicField([&](AnthropicSettings& s) { s.maxRequestsPerHour = value; });
    });
    connect(confirm_, &Switch::toggled, this, [this](bool on) {
        setAnthropicField([&](AnthropicSettings& s) { s.confirmBeforeSending = on; });
    });
    connect(fallback_, &Switch::toggled, this,
            [this](bool on) { setAnthropicField([&](AnthropicSettings& s) { s.refusalFallback = on; }); });
    connect(usageTimer_, &QTimer::timeout, this, &AISettingsTab::syncRequests);

    AppSettings& settings = model_.settings();
    connect(&settings, &AppSettings::verifiedModelsChanged, this, &AISettingsTab::syncModels);
    connect(&settings, &AppSettings::anthropicChanged, this, [this] {
        tokensChanged();
        syncModels();
        syncRequests();
    });
    connect(&ClaudeAccess::shared(), &ClaudeAccess::maskedKeyChanged, this, [this] {
        syncKey();
        if (appearPending_ && isVisible()) appear();
    });
    syncKey();
    syncModels();
    syncRequests();
}

AISettingsTab::~AISettingsTab() = default;

void AISettingsTab::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    ClaudeAccess::shared().configure(model_);
    // The watcher on the output limit leaves the value found at the first showing alone.
    if (!lastTokens_) lastTokens_ = model_.settings().anthropic().maxOutputTokens;
    appearPending_ = true;
    appear();
    syncRequests();
    usageTimer_->start();
}

void AISettingsTab::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    usageTimer_->stop();
    appearPending_ = false;
}

void AISettingsTab::appear() {
    // The masked key arrives from the key store's queue after configure(): the checks run again
    // when it does, as long as the page is shown.
    const bool available = ClaudeAccess::shared().maskedKey().has_value();
    if (!available) return;
    appearPending_ = false;
    const std::vector<AnthropicModel>& remembered = model_.settings().verifiedModels();
    if (std::holds_alternative<Unknown>(*status_) && !remembered.empty())
        setStatus(Connected{static_cast<int>(remembered.size())});
    if (std::holds_alternative<Unknown>(*status_) && model_.options().flag("KOVASettingsValidate"))
        validate();
}

void AISettingsTab::setStatus(const Status& status) {
    *status_ = status;
    syncKey();
}

void AISettingsTab::validate() {
    const std::uint64_t generation = ++validation_->generation;
    const std::uint64_t epoch = validation_->keyEpoch;
    setStatus(Validating{});
    QPointer<AISettingsTab> page(this);
    std::shared_ptr<Validation> shared = validation_;
    std::shared_ptr<Status> status = status_;
    AppModel* model = &model_;
    // Applied only for the newest validation of the key still stored.
    const auto current = [shared, generation, epoch] {
        return shared->generation == generation && shared->keyEpoch == epoch;
    };
    // Emplaced, not assigned from a temporary variant (which GCC 12 reads as uninitialised).
    const auto show = [page, status](auto next) {
        status->emplace<decltype(next)>(std::move(next));
        if (page) page->syncKey();
    };
    ClaudeAccess::shared().loadKey(model, [model, current, show](std::optional<std::string> key) {
        if (!current()) return;
        if (!key || key->empty()) {
            show(Failed{AnthropicError::noKey().what()});
            return;
        }
        using Outcome = std::variant<std::vector<AnthropicModel>, AnthropicError>;
        model->runInBackground(
            nullptr,
            [model, key = *key]() -> Outcome {
                try {
                    return model->anthropic().models(key, model->shutdownToken());
                } catch (const AnthropicError& error) {
                    return error;
                }
            },
            [model, current, show](Outcome outcome) {
                if (!current()) return;
                AppSettings& settings = model->settings();
                if (auto* error = std::get_if<AnthropicError>(&outcome)) {
                    if (error->kind() == AnthropicError::Kind::unauthorized) settings.setVerifiedModels({});
                    show(Failed{error->what()});
                    return;
                }
                const auto& models = std::get<std::vector<AnthropicModel>>(outcome);
                settings.setVerifiedModels(models);
                const std::string stored = settings.anthropic().model;
                const std::string preferred(AnthropicSettings::defaultModel);
                if (!models.empty() && SettingsRules::listedModel(models, stored) == nullptr &&
                    SettingsRules::listedModel(models, preferred) != nullptr) {
                    AnthropicSettings next = settings.anthropic();
                    next.model = preferred;
                    settings.setAnthropic(next);
                }
                show(Connected{static_cast<int>(models.size())});
            });
    });
}

void AISettingsTab::save() {
    const std::string key = keyField_->text().toStdString();
    QPointer<AISettingsTab> page(this);
    std::shared_ptr<Validation> shared = validation_;
    ClaudeAccess::shared().save(key, this, [this, shared, key](bool stored) {
        saveFailed_ = !stored;
        // A refused write keeps the old key, its row and the status as they were, and the typed
        // key stays in the field to be saved again once the store is fixed.
        if (!stored) {
            saveFailedNote_->setText(QString::fromStdString(
                ClaudeAccess::shared().saveRefusal().value_or("The key could not be saved to the key store.")));
            saveFailedNote_->setVisible(true);
            return;
        }
        saveFailedNote_->setVisible(false);
        if (keyField_->text().toStdString() == key) keyField_->clear();
        ++shared->keyEpoch;
        model_.settings().setVerifiedModels({});
        setStatus(Unknown{});
        validate();
    });
}

void AISettingsTab::confirmRemoval() {
    if (removal_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove the Anthropic API key?"),
                                QStringLiteral("Remove the Anthropic API key?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("settings-ai-remove-dialog"));
    box->setInformativeText(
        QStringLiteral("The key is deleted from the key store of this computer and the list of "
                       "verified models is cleared. Claude Studio stops working until a key is "
                       "entered again. The key itself stays valid at Anthropic."));
    QPushButton* removeButton = box->addButton(QStringLiteral("Remove Key"), QMessageBox::DestructiveRole);
    removeButton->setObjectName(QStringLiteral("settings-ai-remove-confirm"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, removeButton](QAbstractButton* button) {
        if (button == removeButton) removeKey();
    });
    removal_ = box;
    box->open();
}

void AISettingsTab::removeKey() {
    // The key goes now: a validation still running for it no longer counts.
    ++validation_->keyEpoch;
    ClaudeAccess::shared().remove(this, [this](bool) {
        model_.settings().setVerifiedModels({});
        setStatus(Unknown{});
    });
}

void AISettingsTab::syncKey() {
    const std::optional<std::string>& masked = ClaudeAccess::shared().maskedKey();
    storedRow_->setVisible(masked.has_value());
    masked_->setTextIfChanged(qtext(masked.value_or(std::string())));
    entryRow_->setTitle(masked ? QStringLiteral("Replace the key") : QStringLiteral("API key"));
    const Status& status = *status_;
    validate_->setEnabled(!std::holds_alternative<Validating>(status));
    std::string symbol;
    KOVA::Color tint = KOVA::Palette::textSecondary;
    if (std::holds_alternative<Connected>(status)) {
        symbol = "checkmark.circle.fill";
        tint = KOVA::Palette::success;
    } else if (std::holds_alternative<Failed>(status)) {
        symbol = "xmark.octagon.fill";
        tint = KOVA::Palette::danger;
    } else if (std::holds_alternative<Unknown>(status)) {
        symbol = masked ? "questionmark.circle" : "key.slash";
    }
    const bool busy = std::holds_alternative<Validating>(status);
    busy_->setVisible(busy);
    statusMark_->setVisible(!busy);
    static_cast<SettingsMark*>(statusMark_)->set(symbol, tint);
    statusText_->setColor(tint);
    const QString text = qtext(statusText(status, masked.has_value()));
    statusText_->setTextIfChanged(text);
    statusLine_->setAccessibleName(text);
}

void AISettingsTab::syncModels() {
    const AppSettings& settings = model_.settings();
    const std::vector<AnthropicModel>& verified = settings.verifiedModels();
    const AnthropicSettings& anthropic = settings.anthropic();
    const bool listed = SettingsRules::listedModel(verified, anthropic.model) != nullptr;
    const bool any = !verified.empty();
    modelRow_->setVisible(any);
    modelHint_->setVisible(!any);
    missingModel_->setVisible(any && !listed);
    modelRow_->setDivider(!listed);
    if (any) {
        showEntries(*modelPicker_, SettingsRules::modelEntries(verified, anthropic.model), anthropic.model);
        missingModel_->setText(qtext(SettingsRules::missingModelNote(anthropic.model)));
    }
    const std::string effort = anthropic.effort.value_or(std::string());
    int effortIndex = -1;
    for (int i = 0; i < effort_->count(); ++i)
        if (effort_->itemData(i).value<std::string>() == effort) effortIndex = i;
    if (effort_->currentIndex() != effortIndex) {
        const QSignalBlocker blocker(effort_);
        effort_->setCurrentIndex(effortIndex);
    }
    const AnthropicModel* model = SettingsRules::listedModel(verified, anthropic.model);
    tokensRow_->setDetail(model && model->maxOutputTokens
                              ? QStringLiteral("The longest answer accepted. This model allows up to %1.")
                                    .arg(*model->maxOutputTokens)
                              : QStringLiteral("The longest answer accepted."));
    tokenStepper_->setRange(1000, SettingsRules::tokenStepperMaximum(verified, anthropic.model));
    tokenStepper_->setValue(anthropic.maxOutputTokens);
    // The field is left alone while the user types in it.
    if (!tokens_->hasFocus()) {
        const QString text = QString::number(anthropic.maxOutputTokens);
        if (tokens_->text() != text) tokens_->setText(text);
    }
}

void AISettingsTab::syncRequests() {
    const AnthropicSettings& anthropic = model_.settings().anthropic();
    requestLimit_->setTextIfChanged(QString::number(anthropic.maxRequestsPerHour));
    requestStepper_->setValue(anthropic.maxRequestsPerHour);
    used_->setTextIfChanged(QStringLiteral("%1 / %2")
                                .arg(model_.anthropic().requestsInLastHour())
                                .arg(anthropic.maxRequestsPerHour));
    for (auto [toggle, on] : {std::pair{confirm_, anthropic.confirmBeforeSending},
                              std::pair{fallback_, anthropic.refusalFallback}}) {
        if (toggle->isChecked() == on) continue;
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
}

void AISettingsTab::tokensChanged() {
    // Values typed below 256 or above 128000 are brought back into that range; the value found
    // when the page was first shown is not touched.
    const int value = model_.settings().anthropic().maxOutputTokens;
    if (!lastTokens_ || value == *lastTokens_) return;
    lastTokens_ = value;
    const int clamped = SettingsRules::clampTokens(value);
    if (clamped == value) return;
    lastTokens_ = clamped;
    setAnthropicField([&](AnthropicSettings& s) { s.maxOutputTokens = clamped; });
}

void AISettingsTab::commitTokens() {
    bool ok = false;
    const int value = tokens_->text().toInt(&ok);
    if (!ok) {
        tokens_->setText(QString::number(model_.settings().anthropic().maxOutputTokens));
        return;
    }
    setAnthropicField([&](AnthropicSettings& s) { s.maxOutputTokens = value; });
    tokens_->setText(QString::number(model_.settings().anthropic().maxOutputTokens));
}

void AISettingsTab::setAnthropicField(const std::function<void(AnthropicSettings&)>& change) {
    AnthropicSettings next = model_.settings().anthropic();
    change(next);
    model_.settings().setAnthropic(next);
}

}  // namespace kova

#include "moc_AISettingsTab.cpp"
