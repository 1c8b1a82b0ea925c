#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "design/DesignTokens.h"
#include "session/ControlTargets.h"

class QMenu;

namespace kova {

// A state chip: symbol and title in the tint, in an unfilled capsule with a hairline outline.
class MIDIChip : public QWidget {
    Q_OBJECT
public:
    MIDIChip(const QString& title, std::string symbol, KOVA::Color tint, QFont font, double height,
             double padding, QWidget* parent = nullptr);
    void set(const QString& title, const std::string& symbol, KOVA::Color tint);
    QString title() const { return title_; }
    const std::string& symbol() const { return symbol_; }
    KOVA::Color tint() const { return tint_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::string symbol_;
    KOVA::Color tint_;
    QFont font_;
    double height_;
    double padding_;
};

// A mapping row's Learn button: a small pill outlined in the hairline, the primary text on the
// raised surface, or while its row learns the text drawn on tints on the accent. Painted from the
// tokens at paint time, so a row costs no style sheet and an appearance change only repaints.
class MIDILearnButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int horizontalPadding = 7;

    explicit MIDILearnButton(QWidget* parent = nullptr);
    void setLearning(bool learning);
    bool learning() const { return learning_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool learning_ = false;
};

// The menu of control targets: the closed button names the target ("Deck A · Play / pause", or
// "Choose a target" / "Unknown target" in the warning colour); the open menu has one submenu per
// group. Choosing an entry calls the owner, also for the target already shown.
class MIDITargetMenu : public QAbstractButton {
    Q_OBJECT
public:
    struct Group {
        std::string name;
        std::vector<const ControlTarget*> targets;
    };
    // Built once, groups in order of first appearance, targets in the vocabulary's order.
    static const std::vector<Group>& groups();
    static QString kindWord(ControlTargetKind kind);
    // The closed menu's text, whether it warns, and the accessible value.
    static QString title(const std::string& target);
    static bool warns(const std::string& target);
    static QString accessibleValueOf(const std::string& target);

    explicit MIDITargetMenu(std::function<void(const std::string&)> onChange, QWidget* parent = nullptr);
    void setTarget(const std::string& target);
    const std::string& target() const { return target_; }
    // Built on first use; tests trigger its actions (data: the target id).
    QMenu* menu();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const std::string&)> onChange_;
    std::string target_;
    QMenu* menu_ = nullptr;
};

}  // namespace kova
