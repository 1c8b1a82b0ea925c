#include "features/waveforms/WaveformRenderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QPointer>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/DJEngine.h"

namespace kova {
namespace {

// One triangle, (-1,-1) (3,-1) (-1,3), from the vertex id alone: no vertex buffers.
constexpr const char* kVertexSource = R"(#version 330 core
void main() {
    int v = gl_VertexID;
    vec2 p = vec2(float((v * 2) & 2), float(v & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// The fragment rules, in the same steps and the same float operations as WaveformPixel.cpp.
constexpr const char* kFragmentSource = R"(#version 330 core
uniform vec4 u[12];
uniform sampler2D wave;
out vec4 fragColor;
#define VIEW u[0]
#define DATA u[1]
#define GRID u[2]
#define LOOP u[3]
#define HOTA u[4]
#define HOTB u[5]
#define LOWC u[6]
#define MIDC u[7]
#define HIGHC u[8]
#define DECK u[9]
#define BACKGROUND u[10]
#define MISC u[11]

const vec3 cueColor = vec3(1.0, 0.62, 0.04);
const vec3 hotColors[8] = vec3[8](vec3(1.0, 0.29, 0.23), vec3(1.0, 0.62, 0.26), vec3(0.98, 0.75, 0.14),
                                  vec3(0.29, 0.87, 0.5), vec3(0.13, 0.83, 0.93), vec3(0.3, 0.55, 1.0),
                                  vec3(0.65, 0.55, 0.98), vec3(0.96, 0.45, 0.71));

float lineAlpha(float t, float s, float halfWidth, float spp) {
    return clamp(halfWidth + 0.5 - abs(t - s) / spp, 0.0, 1.0);
}

void main() {
    float w = VIEW.x;
    float h = VIEW.y;
    float spp = VIEW.w;
    float scale = MISC.x;
    float duration = DATA.w;
    float px = gl_FragCoord.x;
    // The frame is read back from framebuffer row 0 up, so row 0 is the top of the view.
    float py = gl_FragCoord.y;
    float t = VIEW.z + (px - w / 2.0) * spp;
    float y = abs(py / h * 2.0 - 1.0);
    vec3 c = BACKGROUND.rgb;
    if (t < 0.0 || t > duration) c += vec3(0.012);
    if (LOOP.z > 0.5 && LOOP.x <= t && t < LOOP.y) c = mix(c, DECK.rgb, 0.16);
    if (GRID.x > 0.0 && t >= 0.0 && t <= duration) {
        float beat = 60.0 / GRID.x;
        if (beat / spp > 7.0 * scale) {
            float b = (t - GRID.y) / beat;
            float n = sign(b) * floor(abs(b) + 0.5);
            float d = abs(b - n) * beat / spp;
            float a = clamp(0.5 * scale + 0.5 - d, 0.0, 1.0);
            float x = n - GRID.z + 4000.0;
            float bar = x - 4.0 * trunc(x / 4.0);
            bool downbeat = bar < 0.5 || bar > 3.5;
            c = mix(c, vec3(1.0), a * (downbeat ? 0.42 : 0.14));
        }
    }
    float columns = DATA.y;
    if (columns > 0.0) {
        float cpos = t * DATA.x;
        float span = max(1.0, spp * DATA.x);
        int taps = int(min(max(ceil(span), 1.0), 8.0));
        int textureWidth = int(DATA.z);
        vec3 a = vec3(0.0);
        for (int i = 0; i < taps; ++i) {
            float at = cpos + float(i) * span / float(taps);
            if (!(at > -1.0) || at >= columns) continue;
            int index = int(at);
            if (index < 0 || float(index) >= columns) continue;
            a = max(a, texelFetch(wave, ivec2(index % textureWidth, index / textureWidth), 0).rgb);
        }
        a = clamp(a * LOOP.w, 0.0, 1.0) * 0.94;
        float halfHeight = h / 2.0;
        float lo = clamp((a.r - y) * halfHeight, 0.0, 1.0);
        float mi = clamp((a.g * 0.86 - y) * halfHeight, 0.0, 1.0);
        float hi = clamp((a.b * 0.72 - y) * halfHeight, 0.0, 1.0);
        c = mix(c, LOWC.rgb, lo * LOWC.a);
        c = mix(c, MIDC.rgb, mi * MIDC.a);
        c = mix(c, HIGHC.rgb, hi * HIGHC.a);
        if (t < VIEW.z) c *= 0.62;
    }
    c = mix(c, vec3(1.0), clamp(1.0 - y * h / 2.0, 0.0, 1.0) * 0.10);
    if (LOOP.z > 0.5) {
        c = mix(c, DECK.rgb, lineAlpha(t, LOOP.x, scale, spp) * 0.95);
        c = mix(c, DECK.rgb, lineAlpha(t, LOOP.y, scale, spp) * 0.95);
    }
    if (GRID.w >= 0.0) c = mix(c, cueColor, lineAlpha(t, GRID.w, scale, spp) * (y > 0.55 ? 1.0 : 0.55));
    for (int i = 0; i < 8; ++i) {
        float s = i < 4 ? HOTA[i] : HOTB[i - 4];
        if (s < 0.0) continue;
        float line = lineAlpha(t, s, 0.5 * scale, spp);
        float flag = (py < 9.0 * scale && t >= s && (t - s) / spp < 9.0 * scale) ? 1.0 : 0.0;
        c = mix(c, hotColors[i], max(line * 0.9, flag));
    }
    float d = abs(px - w / 2.0);
    c = mix(c, vec3(1.0), clamp(0.75 * scale + 0.5 - d, 0.0, 1.0));
    fragColor = vec4(c, 1.0);
}
)";

std::atomic<bool> gShaderFailed = false;
std::atomic<int> gContextsMade = 0;
std::optional<std::string> gFragmentOverride;

int intervalFor(bool playing) { return playing ? 17 : 67; }

// Appends the compiler's or linker's log of one shader or program to `log`.
template <typename GetValue, typename GetLog>
void appendInfoLog(std::string& log, unsigned object, GetValue getValue, GetLog getLog, QOpenGLExtraFunctions* gl) {
    GLint length = 0;
    (gl->*getValue)(object, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    (gl->*getLog)(object, length, nullptr, text.data());
    log += text.c_str();
}

// Compiles with the plain GL calls, so that a failure is reported by us alone, once.
unsigned compileShader(QOpenGLExtraFunctions* gl, GLenum kind, const std::string& source, std::string& log) {
    const unsigned shader = gl->glCreateShader(kind);
    const char* text = source.c_str();
    gl->glShaderSource(shader, 1, &text, nullptr);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    appendInfoLog(log, shader, &QOpenGLExtraFunctions::glGetShaderiv, &QOpenGLExtraFunctions::glGetShaderInfoLog, gl);
    gl->glDeleteShader(shader);
    return 0;
}

}  // namespace

namespace {

// The look at whether the platform gives OpenGL contexts: the first context made in a process
// loads the platform's OpenGL and the graphics driver (a third of a second and more of one core
// under a software renderer), which prepareInBackground does on a thread of its own. Qt sets up
// its OpenGL on the first call that needs it and guards that with nothing, so until the look is
// done no other OpenGL call of the application may start: openGLAvailable and every shared
// context wait for it.
struct OpenGLLook {
    std::mutex lock;
    std::condition_variable finished;
    enum class State { notStarted, running, done } state = State::notStarted;
    bool available = false;
    std::thread thread;
    // The windows waiting for their shared context, made once the look is done.
    std::vector<QPointer<QWidget>> windows;
};

OpenGLLook& openGLLook() {
    static OpenGLLook look;
    return look;
}

bool makeAnyContext() {
    QOpenGLContext context;
    return context.create();
}

// Run as the application object ends: a look still under way must not outlive the platform it
// asks.
void joinOpenGLLook() {
    OpenGLLook& look = openGLLook();
    if (look.thread.joinable()) look.thread.join();
}

void waitForOpenGLLook() {
    OpenGLLook& look = openGLLook();
    std::unique_lock held(look.lock);
    look.finished.wait(held, [&] { return look.state != OpenGLLook::State::running; });
}

}  // namespace

// The offscreen context every view draws in, with the program and the objects all views use.
// Made by the first view, or for a window by prepareInBackground, and released with the last
// view and window that hold it.
//
// Making the context and compiling the program take a tenth of a second and more (far more on a
// software renderer); done in the first frame they held the window's first paint, and so the
// DJ's first click. Where the platform lets a context move between threads they are made on a
// thread of their own from the moment the first view is made, and the first frame waits only
// for what is left.
struct WaveformRenderer::Shared {
    QOffscreenSurface surface;
    QOpenGLContext context;
    unsigned program = 0;
    QOpenGLVertexArrayObject vao;
    unsigned emptyTexture = 0;
    int uniformLocation = -1;
    int textureLocation = -1;
    bool usable = false;
    std::unique_ptr<QThread> preparing;

    Shared() {
        waitForOpenGLLook();
        // The surface belongs to the interface thread on every platform; the context may go.
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        context.setFormat(QSurfaceFormat::defaultFormat());
        if (!surface.isValid() || !QOpenGLContext::supportsThreadedOpenGL()) {
            prepare();
            finish();
            return;
        }
        QThread* home = QThread::currentThread();
        preparing.reset(QThread::create([this, home] {
            prepare();
            if (usable) context.doneCurrent();
            context.moveToThread(home);
        }));
        preparing->setObjectName(QStringLiteral("kova.waveform.prepare"));
        context.moveToThread(preparing.get());
        preparing->start();
    }

    // Waits for the thread making the context, if any, and makes what is left on this thread:
    // the vertex array object lives on the thread that draws.
    void ready() {
        if (!preparing) return;
        preparing->wait();
        preparing.reset();
        finish();
    }

    void prepare() {
        usable = surface.isValid() && context.create() && context.makeCurrent(&surface);
        if (!usable || !buildProgram()) return;
        QOpenGLExtraFunctions* gl = context.extraFunctions();
        const std::uint8_t zero[4] = {0, 0, 0, 0};
        gl->glGenTextures(1, &emptyTexture);
        gl->glBindTexture(GL_TEXTURE_2D, emptyTexture);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
        warmUp();
    }

    // One small frame drawn and read back as the views draw theirs: a driver that compiles the
    // shader for its draw state only at the first draw (Mesa's software renderer does) does it
    // here rather than in the window's first paint.
    void warmUp() {
        QOpenGLExtraFunctions* gl = context.extraFunctions();
        constexpr int side = 8;
        unsigned colour = 0, framebuffer = 0, vertexArray = 0;
        gl->glGenTextures(1, &colour);
        gl->glBindTexture(GL_TEXTURE_2D, colour);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl->glGenFramebuffers(1, &framebuffer);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            const float uniforms[12 * 4] = {};
            gl->glViewport(0, 0, side, side);
            gl->glDisable(GL_BLEND);
            gl->glDisable(GL_DEPTH_TEST);
            gl->glUseProgram(program);
            gl->glUniform4fv(uniformLocation, 12, uniforms);
            gl->glActiveTexture(GL_TEXTURE0);
            gl->glBindTexture(GL_TEXTURE_2D, emptyTexture);
            gl->glUniform1i(textureLocation, 0);
            gl->glGenVertexArrays(1, &vertexArray);
            gl->glBindVertexArray(vertexArray);
            gl->glDrawArrays(GL_TRIANGLES, 0, 3);
            gl->glBindVertexArray(0);
            gl->glUseProgram(0);
            std::uint32_t pixels[side * side];
            gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
            gl->glReadPixels(0, 0, side, side, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
            gl->glDeleteVertexArrays(1, &vertexArray);
        }
        gl->glBindFramebuffer(GL_FRAMEBUFFER, context.defaultFramebufferObject());
        gl->glDeleteFramebuffers(1, &framebuffer);
        gl->glDeleteTextures(1, &colour);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }

    void finish() {
        if (!usable || !program || !context.makeCurrent(&surface)) return;
        vao.create();
    }

    ~Shared() {
        if (preparing) preparing->wait();
        if (!usable || !context.makeCurrent(&surface)) return;
        QOpenGLExtraFunctions* gl = context.extraFunctions();
        if (emptyTexture) gl->glDeleteTextures(1, &emptyTexture);
        if (program) gl->glDeleteProgram(program);
        vao.destroy();
        context.doneCurrent();
    }

    // The context stays current between frames: nothing else on the main thread draws with
    // OpenGL, and binding it again costs more than a frame's own calls.
    bool makeCurrent() {
        ready();
        if (!usable) return false;
        if (QOpenGLContext::currentContext() == &context && context.surface() == &surface) return true;
        return context.makeCurrent(&surface);
    }

    bool buildProgram() {
        QOpenGLExtraFunctions* gl = context.extraFunctions();
        const std::string fragmentSource = gFragmentOverride.value_or(kFragmentSource);
        std::string log;
        const unsigned vertex = compileShader(gl, GL_VERTEX_SHADER, kVertexSource, log);
        const unsigned fragment = vertex ? compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource, log) : 0;
        unsigned linked = 0;
        if (vertex && fragment) {
            linked = gl->glCreateProgram();
            gl->glAttachShader(linked, vertex);
            gl->glAttachShader(linked, fragment);
            gl->glLinkProgram(linked);
            GLint ok = 0;
            gl->glGetProgramiv(linked, GL_LINK_STATUS, &ok);
            if (!ok) {
                appendInfoLog(log, linked, &QOpenGLExtraFunctions::glGetProgramiv,
                              &QOpenGLExtraFunctions::glGetProgramInfoLog, gl);
                gl->glDeleteProgram(linked);
                linked = 0;
            }
        }
        if (vertex) gl->glDeleteShader(vertex);
        if (fragment) gl->glDeleteShader(fragment);
        if (!linked) {
            // The one line written about the shader; the log's own line breaks are folded so it
            // stays one line.
            QString text = QString::fromStdString(log).simplified();
            if (text.isEmpty()) text = QStringLiteral("no compiler log");
            if (!gShaderFailed) {
                std::fprintf(stderr, "KOVA DJ: waveform shader failed to compile: %s\n", text.toUtf8().constData());
                std::fflush(stderr);
            }
            gShaderFailed = true;
            return false;
        }
        program = linked;
        uniformLocation = gl->glGetUniformLocation(program, "u");
        textureLocation = gl->glGetUniformLocation(program, "wave");
        return true;
    }

    // One per process at a time: every view holds it, and the window of the first view made in
    // one; the last one to go releases it.
    static std::shared_ptr<Shared> acquire() {
        static std::weak_ptr<Shared> current;
        std::shared_ptr<Shared> shared = current.lock();
        if (!shared) {
            shared = std::make_shared<Shared>();
            current = shared;
            ++gContextsMade;
        }
        return shared;
    }
};

namespace {

constexpr const char* kContextKeeperName = "kova-waveform-context";

// Holds the views' shared context for the window it belongs to.
class ContextKeeper : public QObject {
public:
    ContextKeeper(std::shared_ptr<void> held, QObject* window) : QObject(window), held_(std::move(held)) {
        setObjectName(kContextKeeperName);
    }

private:
    std::shared_ptr<void> held_;
};

}  // namespace

WaveformRenderer::WaveformRenderer(int deck, DJEngine* engine, QWidget* parent)
    : QWidget(parent), deck_(deck), engine_(engine) {
    if (engine_) statusSource_ = [engine = engine_, deck] { return engine->deckStatus(deck); };
    setAttribute(Qt::WA_OpaquePaintEvent);
    shared_ = Shared::acquire();
    // The window keeps the context from the first view on: the screens with waveforms are made
    // anew at each visit, and without it each visit made the context and its program again,
    // which the screen's first frame waited for.
    QWidget* window = parent ? parent->window() : nullptr;
    if (window && !window->findChild<QObject*>(kContextKeeperName, Qt::FindDirectChildrenOnly))
        new ContextKeeper(shared_, window);
    timer_.setInterval(intervalFor(false));
    connect(&timer_, &QTimer::timeout, this, &WaveformRenderer::frameTick);
    timer_.start();
}

WaveformRenderer::~WaveformRenderer() { releaseGL(); }

bool WaveformRenderer::openGLAvailable() {
    OpenGLLook& look = openGLLook();
    std::unique_lock held(look.lock);
    if (look.state == OpenGLLook::State::notStarted) {
        look.state = OpenGLLook::State::running;
        held.unlock();
        const bool available = makeAnyContext();
        held.lock();
        look.available = available;
        look.state = OpenGLLook::State::done;
        look.finished.notify_all();
        return available;
    }
    look.finished.wait(held, [&] { return look.state == OpenGLLook::State::done; });
    return look.available;
}

void WaveformRenderer::prepareInBackground(QWidget* window) {
    if (!window || window->findChild<QObject*>(kContextKeeperName, Qt::FindDirectChildrenOnly)) return;
    // Back on this thread once the look is done: the window keeps the views' context from now
    // on, its program built on the context's own thread meanwhile.
    const auto keepForWaitingWindows = [] {
        std::vector<QPointer<QWidget>> windows;
        {
            OpenGLLook& look = openGLLook();
            std::lock_guard held(look.lock);
            if (!look.available) {
                look.windows.clear();
                return;
            }
            windows.swap(look.windows);
        }
        for (const QPointer<QWidget>& waiting : windows) {
            if (!waiting || waiting->findChild<QObject*>(kContextKeeperName, Qt::FindDirectChildrenOnly)) continue;
            const std::shared_ptr<Shared> shared = Shared::acquire();
            auto* keeper = new ContextKeeper(shared, waiting);
            // Once the program is built, what is left (the context current here, its vertex array)
            // is made at once rather than in the first frame a view draws.
            if (QThread* preparing = shared->preparing.get()) {
                QObject::connect(preparing, &QThread::finished, keeper,
                                 [weak = std::weak_ptr<Shared>(shared)] {
                                     if (const std::shared_ptr<Shared> held = weak.lock()) held->ready();
                                 });
                if (preparing->isFinished()) shared->ready();
            }
        }
    };
    OpenGLLook& look = openGLLook();
    std::unique_lock held(look.lock);
    look.windows.emplace_back(window);
    switch (look.state) {
    case OpenGLLook::State::done:
        held.unlock();
        keepForWaitingWindows();
        return;
    case OpenGLLook::State::running:
        return;  // the look under way keeps it for this window too
    case OpenGLLook::State::notStarted:
        break;
    }
    look.state = OpenGLLook::State::running;
    qAddPostRoutine(joinOpenGLLook);
    QObject* application = QCoreApplication::instance();
    look.thread = std::thread([keepForWaitingWindows, application] {
        const bool available = makeAnyContext();
        OpenGLLook& look = openGLLook();
        {
            std::lock_guard held(look.lock);
            look.available = available;
            look.state = OpenGLLook::State::done;
        }
        look.finished.notify_all();
        QMetaObject::invokeMethod(application, keepForWaitingWindows, Qt::QueuedConnection);
    });
}

void WaveformRenderer::releaseGL() {
    if (!shared_) return;
    if (shared_->makeCurrent()) {
        if (waveTexture_) shared_->context.extraFunctions()->glDeleteTextures(1, &waveTexture_);
        framebuffer_.reset();
        shared_->context.doneCurrent();
    } else {
        // Without the context Qt queues the framebuffer's GL names on the context's share group
        // (freed with the context); the object itself is still ours to delete.
        framebuffer_.reset();
    }
    waveTexture_ = 0;
    shared_.reset();
}

void WaveformRenderer::setPalette(WaveformPalette palette) {
    palette_ = palette;
    frameDue_ = true;
}

void WaveformRenderer::setSecondsVisible(double seconds) {
    secondsVisible_ = seconds;
    frameDue_ = true;
}

void WaveformRenderer::setDeckColor(const QColor& color) {
    if (!color.isValid()) return;
    const QColor srgb = color.toRgb();
    deckColor_ = {static_cast<float>(srgb.redF()), static_cast<float>(srgb.greenF()), static_cast<float>(srgb.blueF()),
                  1.0f};
    frameDue_ = true;
}

void WaveformRenderer::requestFrame() {
    frameDue_ = true;
    update();
}

WaveformFrameInput WaveformRenderer::frameInput(QSize pixels) const {
    WaveformFrameInput input;
    input.width = pixels.width();
    input.height = pixels.height();
    input.scale = displayScale();
    input.secondsVisible = secondsVisible_;
    input.palette = palette_;
    input.deckColor = deckColor_;
    input.columns = texture_.columns;
    input.columnsPerSecond = columnsPerSecond_;
    return input;
}

void WaveformRenderer::frameTick() {
    if (!frameDue_ && statusSource_ && !frame_.isNull() && !textureDirty_) {
        const QSize pixels = pixelSize();
        const DeckStatus status = statusSource_();
        if (frame_.size() == pixels && !waveformTextureStale(status.track, loadedTrack_, texture_.columns)) {
            // Same uniforms, same texture, same size: the same picture. The uniforms are plain
            // floats, compared bit for bit.
            const WaveformUniforms next = makeWaveformUniforms(status, frameInput(pixels));
            if (std::memcmp(&next, &uniforms_, sizeof next) == 0) return;
        }
    }
    requestFrame();
}

double WaveformRenderer::displayScale() const {
    const QWidget* top = window();
    if (!isVisible() || !top || !top->windowHandle()) return 2.0;
    return top->windowHandle()->devicePixelRatio();
}

int WaveformRenderer::sharedContextsMade() { return gContextsMade; }

bool WaveformRenderer::usesFallback() { return gShaderFailed; }

void WaveformRenderer::setFragmentSourceForTesting(std::optional<std::string> source) {
    gFragmentOverride = std::move(source);
}

void WaveformRenderer::resetForTesting() {
    gShaderFailed = false;
    gFragmentOverride.reset();
}

void WaveformRenderer::renderFrame() { drawFrame(); }

QImage WaveformRenderer::grabFramebuffer() {
    drawFrame();
    return frame_;
}

QSize WaveformRenderer::pixelSize() const {
    const double ratio = devicePixelRatioF();
    return QSize(std::max(1, static_cast<int>(std::round(width() * ratio))),
                 std::max(1, static_cast<int>(std::round(height() * ratio))));
}

void WaveformRenderer::paintEvent(QPaintEvent*) {
    if (frameDue_ || frame_.size() != pixelSize()) drawFrame();
    QPainter painter(this);
    painter.drawImage(rect(), frame_);
}

void WaveformRenderer::upload(const std::optional<LoadedTrack>& track) {
    loadedTrack_ = track;
    texture_ = makeWaveformTexture(track);
    textureDirty_ = true;
    if (texture_.columns > 0) {
        columnsPerSecond_ = static_cast<float>(track->waveform->columnsPerSecond);
        ++uploads_;
    }
}

void WaveformRenderer::drawFrame() {
    frameDue_ = false;
    const double ratio = devicePixelRatioF();
    const QSize pixels = pixelSize();
    if (!statusSource_) {
        if (frame_.size() != pixels) {
            frame_ = QImage(pixels, QImage::Format_RGB32);
            frame_.fill(QColor::fromRgbF(0.02f, 0.027f, 0.055f));
            frame_.setDevicePixelRatio(ratio);
        }
        return;
    }
    const DeckStatus status = statusSource_();
    if (waveformTextureStale(status.track, loadedTrack_, texture_.columns)) upload(status.track);

    const WaveformFrameInput input = frameInput(pixels);
    uniforms_ = makeWaveformUniforms(status, input);
    ++framesDrawn_;

    lastFrameFromGPU_ = !gShaderFailed && drawWithOpenGL(input);
    if (!lastFrameFromGPU_) frame_ = paintFallback(uniforms_, texture_);
    frame_.setDevicePixelRatio(ratio);
    const int interval = intervalFor(status.playing);
    if (timer_.interval() != interval) timer_.setInterval(interval);
}

bool WaveformRenderer::drawWithOpenGL(const WaveformFrameInput& input) {
    if (!shared_) shared_ = Shared::acquire();
    if (!shared_->makeCurrent() || !shared_->program) return false;
    QOpenGLExtraFunctions* gl = shared_->context.extraFunctions();
    const QSize size(static_cast<int>(input.width), static_cast<int>(input.height));
    if (!framebuffer_ || framebuffer_->size() != size) {
        framebuffer_.reset();
        framebuffer_ = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::NoAttachment,
                                                                  GL_TEXTURE_2D, GL_RGBA8);
    }
    if (!framebuffer_->isValid() || !framebuffer_->bind()) return false;
    if (textureDirty_) {
        if (waveTexture_) {
            gl->glDeleteTextures(1, &waveTexture_);
            waveTexture_ = 0;
        }
        if (texture_.columns > 0) {
            gl->glGenTextures(1, &waveTexture_);
            gl->glBindTexture(GL_TEXTURE_2D, waveTexture_);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWaveformTextureWidth, texture_.rows, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, texture_.bytes.data());
        }
        textureDirty_ = false;
    }
    gl->glViewport(0, 0, size.width(), size.height());
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glClearColor(0.02f, 0.027f, 0.055f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glUseProgram(shared_->program);
    gl->glUniform4fv(shared_->uniformLocation, 12, reinterpret_cast<const float*>(&uniforms_));
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, waveTexture_ ? waveTexture_ : shared_->emptyTexture);
    gl->glUniform1i(shared_->textureLocation, 0);
    shared_->vao.bind();
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    shared_->vao.release();
    gl->glUseProgram(0);

    // Read as 0xAARRGGBB words, QImage's own 32-bit layout: no conversion on either side. The
    // image is reused while its size holds.
    if (frame_.size() != size || frame_.format() != QImage::Format_RGB32) frame_ = QImage(size, QImage::Format_RGB32);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame_.bits());
    framebuffer_->release();
    return true;
}

QImage WaveformRenderer::paintFallback(const WaveformUniforms& u, const WaveformTexture& texture) {
    const int w = std::max(1, static_cast<int>(u.view[0]));
    const int h = std::max(1, static_cast<int>(u.view[1]));
    QImage image(w, h, QImage::Format_RGB32);
    const auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int x = 0; x < w; ++x) {
        // Everything that depends on time only is computed once per column; rows then only mix.
        const WaveformColumn column = waveformColumn(u, texture, static_cast<float>(x) + 0.5f);
        for (int y = 0; y < h; ++y) {
            const auto c = waveformPixel(u, column, static_cast<float>(y) + 0.5f);
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgb(byte(c[0]), byte(c[1]), byte(c[2]));
        }
    }
    return image;
}

}  // namespace kova

namespace kova {
void setWaveformSurfaceFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
}
}  // namespace kova

#include "moc_WaveformRenderer.cpp"
