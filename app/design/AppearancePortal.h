#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

#include "design/DesignTokens.h"

namespace kova {

// The desktop's light or dark preference from the freedesktop settings portal
// (org.freedesktop.appearance "color-scheme": 1 dark, 2 light, 0 no preference). While one lives,
// KOVA::systemAppearance() answers with its value and falls back to the palette only when the
// portal has no preference or does not answer.
//
// Design: main thread. The first value is asked for at construction (ReadOne, else the older
// Read) without waiting, so a missing portal never holds up the start; it and every later value
// (the portal's SettingChanged signal) emit `changed` when they change the preference.
class AppearancePortal : public QObject {
    Q_OBJECT
public:
    static constexpr int timeoutMillis = 2000;

    // The session bus by default.
    explicit AppearancePortal(QObject* parent = nullptr);
    explicit AppearancePortal(QDBusConnection bus, QObject* parent = nullptr);
    ~AppearancePortal() override;

    // The portal's preference; none without a portal or with "no preference".
    std::optional<Appearance> preference() const { return preference_; }
    // The colour-scheme value's meaning: 1 dark, 2 light, anything else none.
    static std::optional<Appearance> fromColorScheme(quint32 value);

Q_SIGNALS:
    void changed();

public Q_SLOTS:
    // The portal's signal, taken as the whole message: QtDBus delivers only to public slots.
    void settingChanged(const QDBusMessage& message);

private:
    void read(bool older);
    void apply(std::optional<Appearance> preference);

    QDBusConnection bus_;
    std::optional<Appearance> preference_;
    bool answered_ = false;
};

}  // namespace kova
