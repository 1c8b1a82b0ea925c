#pragma once

#include "features/docs/MarkdownStyle.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <string>

class QLabel;
class QVBoxLayout;

namespace kova {

class AppModel;
class DocsButton;

// A fenced code block in rendered Markdown. KOVA Script examples are coloured and, where the
// style allows, run in the offline simulator or open in the editor; examples of a mistake are
// checked once, automatically, when they first come on screen, and show what the compiler says;
// anything else is plain text. Every block can be copied.
//
// Design: main thread. Results live in ScriptRunCache::shared(), keyed by the exact text (and
// "mistake" followed by the text for the checks), so every block showing one text shows one
// result; the block rebuilds its footer when the cache reports a change of either key.
class DocsCodeBlock : public QWidget {
    Q_OBJECT
public:
    enum class Kind { script, mistake, plain };

    // `text`: the source as a string, when it is converted already.
    DocsCodeBlock(AppModel* model, std::string language, std::string source, MarkdownStyle style,
                  QWidget* parent = nullptr, QString text = {});

    // By exact tag: "kovadj", "kova", "kovascript" → script; "kovadj-error" → mistake.
    static Kind kindOf(const std::string& language);
    Kind kind() const { return kind_; }
    const std::string& source() const { return source_; }
    static std::string mistakeKey(const std::string& source) { return "mistake" + source; }
    // The name of the document "Open in Editor" makes: the name of the first
    // `automation "…"` in the source, else "Example".
    static std::string automationName(const std::string& source);

    void copy();
    void runInSimulator();
    void openInEditor();
    bool copied() const { return copied_; }
    void setCopiedDuration(std::chrono::milliseconds duration) { copiedDuration_ = duration; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshFooter();
    void refreshButtons();

    AppModel* model_;
    std::string language_;
    std::string source_;
    MarkdownStyle style_;
    Kind kind_;
    bool copied_ = false;
    std::chrono::milliseconds copiedDuration_{1600};
    DocsButton* run_ = nullptr;
    DocsButton* copy_ = nullptr;
    QWidget* footer_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace kova
