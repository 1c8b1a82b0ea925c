#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kova {

// A small incremental find (and replace) bar over a text view: typing searches from the
// selection's start, Return and Shift-Return step through the matches, Escape closes it.
class CodeFindBar final : public QWidget {
public:
    explicit CodeFindBar(QPlainTextEdit& view, QWidget* parent = nullptr);

    void showFind(bool withReplace);
    // Selects the next (or previous) match, wrapping around; false when there is none.
    bool findNext(bool forward);
    void replaceCurrent();
    // Works out the whole result first and asks the gate about it as one edit, so a replacement
    // the gate refuses changes nothing and costs one pass over the text.
    void replaceAll();
    // Asked before every replacement: may `removed` units at `from` become `inserted`? And, before
    // a Replace All result is even built, may the text grow to `units` UTF-16 units?
    using Gate = std::function<bool(int from, int removed, const QString& inserted)>;
    using LengthGate = std::function<bool(qsizetype units)>;
    void setGates(Gate gate, LengthGate length) {
        gate_ = std::move(gate);
        lengthGate_ = std::move(length);
    }
    QLineEdit* field() const { return field_; }
    QLineEdit* replacementField() const { return replacement_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool findFrom(int position, bool forward);
    void updateCount();

    QPlainTextEdit& view_;
    QLineEdit* field_ = nullptr;
    QLineEdit* replacement_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* replaceRow_ = nullptr;
    Gate gate_;
    LengthGate lengthGate_;
};

}  // namespace kova
