#pragma once

// The instance's working records: frames, activations, tasks, handlers and ramps. Only the
// runtime's own source files include this header.

#include <cstddef>
#include <memory>
#include <vector>

#include "script/runtime/AutomationInstance.h"

namespace kova {

// A block's variables. Frames are shared by reference (a handler runs in the frame its 'on'
// statement ran in) and counted by FrameRef; a frame nobody holds goes back to its pool with
// its slot storage kept, so a steady run reuses frames instead of allocating them.
struct AutomationInstance::Frame {
    std::vector<Value> slots;
    int refs = 0;
    FramePool* pool = nullptr;
};

class AutomationInstance::FramePool {
public:
    FramePool() = default;
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A frame with `slotCount` void slots and no holders yet.
    Frame* acquire(std::size_t slotCount) {
        Frame* frame;
        if (!free_.empty()) {
            frame = free_.back();
            free_.pop_back();
        } else {
            frames_.push_back(std::make_unique<Frame>());
            frame = frames_.back().get();
            frame->pool = this;
            // Recycling must never allocate, so the free list can always hold every frame.
            free_.reserve(frames_.size());
        }
        frame->slots.resize(slotCount);
        return frame;
    }

    void recycle(Frame* frame) {
        frame->slots.clear();
        free_.push_back(frame);
    }

private:
    std::vector<std::unique_ptr<Frame>> frames_;
    std::vector<Frame*> free_;
};

class AutomationInstance::FrameRef {
public:
    FrameRef() = default;
    explicit FrameRef(Frame* frame) : frame_(frame) { if (frame_) ++frame_->refs; }
    FrameRef(const FrameRef& other) : FrameRef(other.frame_) {}
    FrameRef(FrameRef&& other) noexcept : frame_(other.frame_) { other.frame_ = nullptr; }
    FrameRef& operator=(const FrameRef& other) {
        if (this != &other) { FrameRef copy(other); swap(copy); }
        return *this;
    }
    FrameRef& operator=(FrameRef&& other) noexcept {
        if (this != &other) { reset(); frame_ = other.frame_; other.frame_ = nullptr; }
        return *this;
    }
    ~FrameRef() { reset(); }

    void reset() {
        if (frame_ && --frame_->refs == 0) frame_->pool->recycle(frame_);
        frame_ = nullptr;
    }
    void swap(FrameRef& other) noexcept { std::swap(frame_, other.frame_); }
    Frame& operator*() const { return *frame_; }
    Frame* get() const { return frame_; }

private:
    Frame* frame_ = nullptr;
};

// What happens when a block's statements are exhausted.
enum class LoopKind { repeatLoop, forRange, forArray, whileLoop, every, plain, procedure };

inline bool isLoop(LoopKind kind) {
    switch (kind) {
        case LoopKind::repeatLoop:
        case LoopKind::forRange:
        case LoopKind::forArray:
        case LoopKind::whileLoop:
        case LoopKind::every: return true;
        case LoopKind::plain:
        case LoopKind::procedure: return false;
    }
    return false;
}

// One block being executed. The loop fields used depend on `kind`.
struct AutomationInstance::Activation {
    const PBody* body = nullptr;   // points into the immutable program
    std::size_t pc = 0;
    FrameRef frame;
    LoopKind kind = LoopKind::plain;

    long long remaining = 0;              // repeatLoop, whileLoop
    int slot = 0;                         // forRange, forArray
    double next = 0;                      // forRange, every
    double end = 0;                       // forRange, every
    bool inclusive = false;               // forRange
    double period = 0;                    // every
    const PExpr* condition = nullptr;     // whileLoop
    SourceLocation location;              // whileLoop
    // forArray: a constant array is read in place from the program; any other array is a copy
    // taken when the loop started.
    const std::vector<Value>* sharedItems = nullptr;
    Value ownItems;
    std::size_t nextItem = 0;

    const std::vector<Value>& items() const {
        return sharedItems ? *sharedItems : *ownItems.arrayElements();
    }
};

struct AutomationInstance::ScriptTask {
    int id = 0;
    double wake = 0;
    std::vector<Activation> stack;   // innermost last
    bool isHandler = false;
    int line = 0;
};

struct AutomationInstance::Handler {
    EventKey key;
    bool once = false;
    const PBody* body = nullptr;
    FrameRef frame;
    int line = 0;
};

struct AutomationInstance::ActiveRamp {
    ParamAddress address;
    const ParamDef* def = nullptr;   // points into the immutable program
    double from = 0;
    double to = 0;
    double start = 0;
    double end = 0;
    RampCurve curve = RampCurve::linear;
    double lastWritten = 0;
    int line = 0;
};

// How a function body was left.
struct AutomationInstance::Flow {
    enum class Kind { normal, breakLoop, continueLoop, returned };
    Kind kind = Kind::normal;
    Value value;
};

[[noreturn]] void runtimeFail(const char* code, std::string message, std::optional<SourceLocation> at);

}  // namespace kova
