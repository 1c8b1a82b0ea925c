#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/EngineTypes.h"
#include "features/waveforms/WaveformPixel.h"

class QOpenGLFramebufferObject;

namespace kova {

class DJEngine;

// The scrolling waveform of one deck drawn on the GPU: one triangle over the whole view whose
// fragment program computes every pixel from the track's summary (a 4096-wide RGBA8 texture,
// uploaded once per track) and twelve vec4 of uniforms filled each frame from the deck's status.
// When the shader cannot be built, one line goes to standard error and every waveform view
// draws the same rules with QPainter (WaveformPixel evaluated per column) for the rest of the run.
//
// The frame is drawn into a framebuffer of the view's own, in an offscreen context that all the
// views share, read back and painted like any image. A QOpenGLWidget would do the reading back
// for us, but one in a window makes Qt composite that whole window through OpenGL on every
// flush: under a software renderer that cost more than everything else the window does per tick.
//
// Design: main thread only. A timer asks for a frame 60 times a second while the deck plays and
// 15 otherwise; the next paint draws it, reading the deck's status from the engine (which takes
// its own lock and holds nothing across the frame). A paint without a frame due (something over
// the view repainted) shows the last frame again. The GL objects live in the shared context.
class WaveformRenderer : public QWidget {
    Q_OBJECT

public:
    // The engine must outlive the view (the session owns it for the life of the application).
    WaveformRenderer(int deck, DJEngine* engine, QWidget* parent = nullptr);
    ~WaveformRenderer() override;

    int deck() const { return deck_; }
    void setPalette(WaveformPalette palette);
    WaveformPalette palette() const { return palette_; }
    // The stored zoom; read through waveformZoomSeconds, so 0 or NaN never reach the shader.
    void setSecondsVisible(double seconds);
    double secondsVisible() const { return secondsVisible_; }
    // Red, green and blue of an sRGB colour; alpha 1. An invalid colour keeps the previous one.
    void setDeckColor(const QColor& color);
    const std::array<float, 4>& deckColor() const { return deckColor_; }

    // Replaces the engine as the source of the deck's status (tests draw synthetic states).
    void setStatusSource(std::function<DeckStatus()> source) { statusSource_ = std::move(source); }

    int columns() const { return texture_.columns; }
    int uploadCount() const { return uploads_; }
    // The interval of the redraw timer in milliseconds (1000/60 or 1000/15, rounded).
    int frameInterval() const { return timer_.interval(); }
    // The uniforms of the last frame drawn.
    const WaveformUniforms& lastUniforms() const { return uniforms_; }
    // Whether the last frame drawn came from the shader rather than the QPainter fallback, so a
    // check of the picture knows which path it checks.
    bool lastFrameFromGPU() const { return lastFrameFromGPU_; }

    // Draws one frame into the view's framebuffer now and reads it back (benchmarks; the timer's
    // frames are drawn by the next paint).
    void renderFrame();
    // Draws one frame now and returns it: width × height of the view in pixels.
    QImage grabFramebuffer();
    // Asks for a new frame at the next paint (after a change of what is drawn).
    void requestFrame();
    // What the redraw timer calls: asks for a frame only when it would differ from the one shown
    // (the deck's status, the texture or the size changed). A stopped deck's frame stays the same
    // for minutes, and each frame drawn waits for the driver to hand its pixels back.
    void frameTick();
    // How many frames this view has drawn.
    int framesDrawn() const { return framesDrawn_; }

    // Pixels per point of the window that shows the view; 2 when it is in no window.
    double displayScale() const;

    // How many times this process made the OpenGL context the views share (made by the first
    // view, released once no view and no window holds it).
    static int sharedContextsMade();

    // Whether this platform gives OpenGL contexts at all (Qt's offscreen platform on a machine
    // without a display does not). Asked first, it loads the platform's OpenGL and its driver on
    // this thread; asked while prepareInBackground's look is under way, it waits for that look.
    static bool openGLAvailable();
    // Loads the platform's OpenGL and its driver on a thread of its own, then, back on this thread,
    // makes the context the views share and keeps it for `window` (as its first view would). The
    // driver takes a third of a second and more of one core to load, which the first screen with
    // a waveform otherwise spent on the interface thread. Main thread only; once per window.
    static void prepareInBackground(QWidget* window);

    // True once a waveform shader failed to build in this process: every view paints with QPainter.
    static bool usesFallback();
    // Test seams: replace the fragment source (to force a failure) and forget a failure.
    static void setFragmentSourceForTesting(std::optional<std::string> source);
    static void resetForTesting();

    // The QPainter rendition of one frame (also what the fallback paints), width × height pixels.
    static QImage paintFallback(const WaveformUniforms& uniforms, const WaveformTexture& texture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shared;

    // The view's size in pixels, at least 1 × 1.
    QSize pixelSize() const;
    // Draws the frame into frame_ (with OpenGL, or with QPainter when the shader failed).
    void drawFrame();
    bool drawWithOpenGL(const WaveformFrameInput& input);
    WaveformFrameInput frameInput(QSize pixels) const;
    void releaseGL();
    void upload(const std::optional<LoadedTrack>& track);

    int deck_;
    DJEngine* engine_;
    std::function<DeckStatus()> statusSource_;
    WaveformPalette palette_ = WaveformPalette::spectrum;
    double secondsVisible_ = 6.0;
    std::array<float, 4> deckColor_{0.13f, 0.83f, 0.93f, 1.0f};
    std::optional<LoadedTrack> loadedTrack_;
    WaveformTexture texture_;
    float columnsPerSecond_ = 150.0f;
    int uploads_ = 0;
    bool textureDirty_ = false;
    WaveformUniforms uniforms_{};
    QTimer timer_;
    QImage frame_;
    bool frameDue_ = true;
    bool lastFrameFromGPU_ = false;
    int framesDrawn_ = 0;

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer_;
    unsigned waveTexture_ = 0;
};

}  // namespace kova

namespace kova {
// Asks every OpenGL context for a 3.3 core profile (the waveform shaders use texelFetch and
// integer operations). Call before the QApplication is created.
void setWaveformSurfaceFormat();
}  // namespace kova
