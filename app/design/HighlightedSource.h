#pragma once

#include <QTextEdit>

namespace kova {

// Script text shown read-only with its token colours: selectable, wrapped, monospaced. The
// colours follow the appearance.
class HighlightedSource : public QTextEdit {
    Q_OBJECT
public:
    explicit HighlightedSource(QWidget* parent = nullptr);
    void setSource(const QString& text);
    const QString& source() const { return source_; }

private:
    void refill();

    QString source_;
};

}  // namespace kova
