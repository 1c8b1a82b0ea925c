/*
 * Renders a widget into a paint device that produces no pixels and keeps the text, so a test can
 * read what was drawn. QWidget::render paints on the recorder, which answers metric() queries
 * about its size and resolution and passes drawing to its engine. There drawTextItem appends to
 * the recorder's runs in paint order, while the other draw calls do nothing. Each paintedRuns call
 * uses a fresh recorder, so no runs carry over.
 */
#include "PaintedText.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPoint>
#include <QRegion>

namespace kova::test {

namespace {

// A paint device that draws nothing and keeps every run of text it is given, as the widget drew it.
class TextRecorder : public QPaintDevice {
public:
    // Each side is at least 1: a 0 by 20 widget gives a 1 by 20 device, never an empty one.
    explicit TextRecorder(QSize size) : size_(size.expandedTo(QSize(1, 1))), engine_(this) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    std::vector<PaintedRun> runs;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // Millimetres at the 96 dpi reported below, in integers: 25.4 / 96 is 254 / 960, so 100
        // pixels give 26.
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 1 << 24;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Claiming all features keeps QPainter from emulating one as missing, which could turn
        // text into paths or images that the empty overrides drop.
        explicit Engine(TextRecorder* device) : QPaintEngine(AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawEllipse(const QRect&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPoints(const QPoint*, int) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override {
            device_->runs.push_back({item.text(), item.renderFlags().testFlag(QTextItem::RightToLeft)});
        }
        Type type() const override { return User; }

    private:
        TextRecorder* device_;
    };

    QSize size_;
    // Mutable because the const paintEngine() must return a non-const pointer.
    mutable Engine engine_;
};

}  // namespace

std::vector<PaintedRun> paintedRuns(const QWidget& widget, QWidget::RenderFlags flags) {
    TextRecorder recorder(widget.size());
    const_cast<QWidget&>(widget).render(&recorder, QPoint(), QRegion(), flags);
    return std::move(recorder.runs);
}

}  // namespace kova::test
