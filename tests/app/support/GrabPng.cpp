#include "GrabPng.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <system_error>

namespace kova::test {

namespace {

std::string describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(widget->metaObject()->className());
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
            name += " \"" + label->text().left(40) + "\"";
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
            name += " \"" + button->text().left(40) + "\"";
        if (const QWidget* parent = widget->parentWidget(); parent && !parent->objectName().isEmpty())
            name += " in " + parent->objectName();
    }
    const QRect g = widget->geometry();
    return QStringLiteral("%1 [%2,%3 %4x%5]").arg(name).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).toStdString();
}

bool internal(const QWidget* widget) { return widget->objectName().startsWith(QStringLiteral("qt_")); }

bool isControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           widget->focusPolicy() != Qt::NoFocus;
}

bool visibleIn(const QWidget* widget, const QWidget& root) {
    return !widget->isWindow() && widget->isVisibleTo(&root) && !internal(widget);
}

// True when the widget or one of its visible descendants is a control.
bool holdsControl(const QWidget* widget, const QWidget& root) {
    if (isControl(widget)) return true;
    for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (visibleIn(child, root) && holdsControl(child, root)) return true;
    return false;
}

// Scrolled content: the viewport of a scroll area and what sits in it show only a part.
bool scrolledIn(const QWidget* parent) {
    const auto* area = parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

bool flag(const QWidget* widget, const char* name) { return widget->property(name).toBool(); }

void textFaults(const QWidget* widget, std::vector<std::string>& faults) {
    if (flag(widget, "kovaElides")) return;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        const QString text = label->text();
        if (text.isEmpty()) return;
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        if (label->wordWrap() || rich) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                faults.push_back("text cut off (needs " + std::to_string(needed) + " px of height): " +
                                 describe(widget));
            return;
        }
        const QFontMetrics metrics = label->fontMetrics();
        int width = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
        const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
        if (width > room.width() + 1)
            faults.push_back("text cut off (needs " + std::to_string(width) + " px of width): " + describe(widget));
        else if (metrics.height() * lines > room.height() + 2)
            faults.push_back("text cut off vertically: " + describe(widget));
        return;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) return;
        const QSize wanted = button->minimumSizeHint().isValid() ? button->minimumSizeHint() : button->sizeHint();
        const QSize hint = button->sizeHint();
        const int neededWidth = std::max(std::min(wanted.width(), hint.width()), 0);
        if (button->width() + 1 < neededWidth)
            faults.push_back("button text cut off (needs " + std::to_string(neededWidth) + " px): " + describe(widget));
        else if (button->height() + 2 < button->fontMetrics().height())
            faults.push_back("button text cut off vertically: " + describe(widget));
    }
}

void collect(const QWidget& parent, const QWidget& root, std::vector<std::string>& faults) {
    std::vector<const QWidget*> children;
    for (const QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (visibleIn(child, root)) children.push_back(child);
    const bool scrolled = scrolledIn(&parent);
    for (const QWidget* child : children) {
        if (!scrolled && !parent.rect().contains(child->geometry()))
            faults.push_back("outside its parent " + describe(&parent) + ": " + describe(child));
        textFaults(child, faults);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const QWidget* a = children[i];
        if (flag(a, "kovaOverlay") || !holdsControl(a, root)) continue;
        for (std::size_t j = i + 1; j < children.size(); ++j) {
            const QWidget* b = children[j];
            if (flag(b, "kovaOverlay") || !holdsControl(b, root)) continue;
            const QRect overlap = a->geometry().intersected(b->geometry());
            if (overlap.width() > 0 && overlap.height() > 0)
                faults.push_back("overlapping: " + describe(a) + " and " + describe(b));
        }
    }
    for (const QWidget* child : children) collect(*child, root, faults);
}

}  // namespace

std::vector<std::string> layoutFaults(const QWidget& root) {
    std::vector<std::string> faults;
    collect(root, root, faults);
    return faults;
}

std::filesystem::path grabPng(QWidget& widget, const std::string& name, LayoutCheck check) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string suite = info != nullptr ? info->test_suite_name() : "misc";
    const std::filesystem::path folder = std::filesystem::path(KOVA_TEST_GRABS_DIR) / suite;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / (name + ".png");
    // A layout that changes a child's size posts the child's own layout request, so one pass of
    // the event loop can leave nested lists stacked at their origin: settle as the running
    // application does before its next frame, so the picture and the checks see that frame.
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    const QPixmap pixmap = widget.grab();
    if (check == LayoutCheck::assert) {
        std::string report;
        for (const std::string& fault : layoutFaults(widget)) report += "\n  " + fault;
        EXPECT_TRUE(report.empty()) << "layout faults in " << name << ":" << report;
    }
    // Quality 80 is zlib's fastest level: the pictures are for people to look at, and at the
    // default level compressing them costs the interface tests as much time as the rest of a grab.
    if (!pixmap.save(QString::fromStdString(file.string()), "PNG", 80)) return {};
    return file;
}

}  // namespace kova::test
