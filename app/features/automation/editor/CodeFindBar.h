#pragma once

#include <QWidget>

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
    void replaceAll();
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
};

}  // namespace kova
