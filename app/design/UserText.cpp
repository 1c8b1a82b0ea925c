#include "design/UserText.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace kova::UserText {

QLabel* label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

void makePlain(QLabel* label) {
    if (label->textFormat() != Qt::PlainText) label->setTextFormat(Qt::PlainText);
}

QString toolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

QString windowTitle(const QString& text) {
    QString out = text;
    return out.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

void makePlain(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    for (QLabel* l : box->findChildren<QLabel*>())
        if (l->objectName() == QLatin1String("qt_msgbox_informativelabel")) makePlain(l);
}

void markDestructive(QAction* action) { action->setProperty(destructiveProperty, true); }
void markDestructive(QAbstractButton* button) { button->setProperty(destructiveProperty, true); }
bool isDestructive(const QObject* object) {
    return object != nullptr && object->property(destructiveProperty).toBool();
}

}  // namespace kova::UserText
