#include "design/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace kova::Symbols {

namespace {

constexpr const char* placeholderName = "questionmark.square.dashed";

QString resourcePath(std::string_view name) {
    return QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".svg");
}

// Renderers are made once per name on first use and kept; main thread only, like all painting.
QSvgRenderer* renderer(std::string_view name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString path = resourcePath(name);
    auto found = cache.find(path);
    if (found != cache.end()) return found.value().get();
    std::shared_ptr<QSvgRenderer> made;
    if (QFile::exists(path)) {
        made = std::make_shared<QSvgRenderer>(path);
        if (!made->isValid()) made.reset();
    }
    cache.insert(path, made);
    return made.get();
}

}  // namespace

bool has(std::string_view name) { return renderer(name) != nullptr; }

QPixmap pixmap(std::string_view name, double side, const QColor& color, double devicePixelRatio) {
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * devicePixelRatio)));
    // Every pad, chip and button draws its symbol on each repaint: the tinted rendering is kept
    // per name, size, colour and pixel ratio (a screen uses a few dozen), not rendered each time.
    static QHash<QString, QPixmap> rendered;
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QLatin1Char('/') +
                        QString::number(pixels) + QLatin1Char('/') + QString::number(static_cast<quint64>(color.rgba64()), 16) +
                        QLatin1Char('/') + QString::number(devicePixelRatio);
    if (const auto found = rendered.constFind(key); found != rendered.constEnd()) return found.value();
    if (rendered.size() >= 1024) rendered.clear();
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    QSvgRenderer* svg = renderer(name);
    if (svg == nullptr) svg = renderer(placeholderName);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (svg != nullptr) svg->render(&p, QRectF(0, 0, pixels, pixels));
        // Keep the drawn shape's alpha and replace its colour: the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    rendered.insert(key, image);
    return image;
}

void draw(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap image = pixmap(name, side, color, ratio);
    const QPointF origin(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.drawPixmap(origin, image);
}

}  // namespace kova::Symbols
