// What each planned statement does when a task runs it, and what each kind of block does when
// its statements are exhausted.

#include <algorithm>
#include <cmath>

#include "script/runtime/AutomationInstance.h"
#include "script/runtime/AutomationInternals.h"
#include "script/values/FormatNumber.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Counted in bytes of the joined text of one print, not per printed value; longer text is cut to
// this size before it is traced.
constexpr std::size_t kMaxPrintCharacters = 2048;

// Merges the call operators of several lambdas into one object, so std::visit picks the lambda by
// the type of the alternative. A statement kind that gets no lambda below does not compile.
template <class... F>
struct Overloaded : F... { using F::operator()...; };
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool isWholeNumber(double x) { return std::isfinite(x) && std::floor(x) == x; }

// The effect an fx address or action belongs to, as kept in the enabled-effects list.
ActionAddress effectOf(std::optional<int> deck, std::optional<EffectKind> effect) {
    // The action name is no part of the identity, so a write to "enabled" and the enable, disable
    // and toggle actions all find the same list entry.
    return ActionAddress{SchemaArea::fx, deck, effect, std::string()};
}

// Keeps at most one entry per effect: enabling twice adds nothing, disabling an effect that is not
// listed does nothing, and the remaining entries keep the order in which they were enabled.
void setEnabled(std::vector<ActionAddress>& effects, const ActionAddress& effect, bool on) {
    auto it = std::find(effects.begin(), effects.end(), effect);
    if (on && it == effects.end()) effects.push_back(effect);
    if (!on && it != effects.end()) effects.erase(it);
}

}  // namespace

// Nothing of the body runs here; the task reaches it when it next takes a statement from its top
// activation. Only the address of the body is stored, so it must outlive the activation. Loop
// kinds fill in their counters through the returned reference, before the stack changes again.
AutomationInstance::Activation& AutomationInstance::pushBlock(ScriptTask& task, const PBody& body,
                                                              const FrameRef& frame, LoopKind kind) {
    Activation& activation = task.stack.emplace_back();
    activation.body = &body;
    activation.pc = 0;
    activation.frame = frame;
    activation.kind = kind;
    return activation;
}

// A returned beat is the absolute position the task must wait for; nothing means it can go on at
// once. Control flow is done by pushing and popping activations on the task's stack rather than by
// recursion, which is what lets a task pause in the middle of nested blocks.
std::optional<double> AutomationInstance::execute(const PStmt& statement, ScriptTask& task) {
    const SourceLocation at = statement.location;
    const int line = at.line;
    // Statements that unwind their own block (return, break, stop) may send this frame back
    // to the pool; they are the last to touch it. Pooled frames are never freed during a run.
    Frame& frame = *task.stack.back().frame;
    // Nested blocks refer to the same frame as the block around them, so an assignment inside a
    // loop or branch is seen after it. Procedures and scheduled blocks get a frame of their own
    // instead.
    auto frameRef = [&frame] { return FrameRef(&frame); };

    return std::visit(
        Overloaded{
            [&](const pstmt::SetLocal& s) -> std::optional<double> {
                frame.slots[static_cast<std::size_t>(s.slot)] = eval(*s.value, frame, 0);
                return std::nullopt;
            },
            [&](const pstmt::Write& s) -> std::optional<double> {
                // Address and value are worked out before anything is charged or changed, so a
                // failing expression leaves running ramps and the target as they were.
                const ParamAddress addr = address(*s.path, frame, at);
                const Value value = eval(*s.value, frame, 0);
                // The conformed value, not the raw one, is what gets written, compared and traced
                // from here on.
                const Value conformed = conform(value, s.path->def, at);
                chargeCommand(at);
                // A ramp still moving this address would otherwise go on overwriting the value
                // written next.
                removeRampsOn(addr);
                target_->write(addr, conformed, currentBeat_, 0);
                // Effects can be switched by a plain parameter write as well as by an action, so
                // the enabled-effects list has to follow both routes.
                if (addr.area == SchemaArea::fx && addr.key == "enabled") {
                    setEnabled(enabledEffects_, effectOf(addr.deck, addr.effect), conformed == Value::boolean(true));
                }
                stats_.writes += 1;
                // The text is built only while somebody listens, which spares the string work in
                // untraced runs.
                if (tracing()) {
                    emit(currentBeat_, TraceKind::write, addr.description() + " = " + conformed.display(s.path->def.unit),
                         line, addr, conformed);
                }
                return std::nullopt;
            },
            [&](const pstmt::Action& s) -> std::optional<double> {
                // The deck starts out unset because the plan holds an expression for it, which may
                // depend on variables. An action without a deck expression keeps it unset.
                ActionAddress action{s.action.area, std::nullopt, s.action.effect, s.action.name};
                if (s.action.deck) {
                    const Value deck = eval(*s.action.deck, frame, 0);
                    const std::optional<int> index = deckOf(deck);
                    if (!index) runtimeFail("E-TYPE", "Expected a deck.", at);
                    action.deck = index;
                }
                // Arguments may call functions, which never perform actions, so the scratch
                // list is not reentered while it is filled.
                argScratch_.clear();
                for (const PExprPtr& arg : s.args) argScratch_.push_back(eval(*arg, frame, 0));
                // Charged after the arguments are evaluated but before the target is touched, so
                // an action over the budget is never performed.
                chargeCommand(at);
                // The target reports failure as text, which becomes a script error here. The
                // bookkeeping below therefore sees only actions that succeeded.
                if (std::optional<std::string> error = target_->perform(action, argScratch_, currentBeat_)) {
                    runtimeFail("E-ACTION", std::move(*error), at);
                }
                if (action.area == SchemaArea::fx) {
                    const ActionAddress effect = effectOf(action.deck, action.effect);
                    if (action.name == "enable") {
                        setEnabled(enabledEffects_, effect, true);
                    } else if (action.name == "disable") {
                        setEnabled(enabledEffects_, effect, false);
                    } else if (action.name == "toggle") {
                        // A toggle does not say which way it went, so the new state is read back
                        // after the action. If the target cannot read it, the effect counts as not
                        // enabled.
                        const std::optional<Value> state =
                            target_->read(ParamAddress{SchemaArea::fx, action.deck, action.effect, "enabled"});
                        setEnabled(enabledEffects_, effect, state && *state == Value::boolean(true));
                    }
                }
                stats_.actions += 1;
                if (tracing()) {
                    // Borrows the text form of a parameter address by putting the action's name
                    // where the key goes.
                    std::string text = ParamAddress{action.area, action.deck, action.effect, action.name}.description() + "(";
                    for (std::size_t i = 0; i < argScratch_.size(); ++i) {
                        if (i > 0) text += ", ";
                        text += argScratch_[i].description();
                    }
                    emit(currentBeat_, TraceKind::action, text + ")", line);
                }
                return std::nullopt;
            },
            [&](const pstmt::CallProcedure& s) -> std::optional<double> {
                // Only procedure activations count towards the depth; loops and branches between
                // them do not. With a limit of 2, a call made while two procedures are on the
                // stack fails.
                const auto procedures = std::count_if(task.stack.begin(), task.stack.end(), [](const Activation& a) {
                    return a.kind == LoopKind::procedure;
                });
                if (procedures >= limits_.maxCallDepth) {
                    runtimeFail("E-LIMIT", "Procedure calls nested more than " + std::to_string(limits_.maxCallDepth) + " deep.", at);
                }
                const PFunction& function = program_->functions[static_cast<std::size_t>(s.function)];
                // The callee gets a frame with one slot per name it uses. Arguments are evaluated
                // in the caller's frame and fill the first slots in order, so parameters must come
                // first among the slot names.
                const FrameRef callee(framePool_->acquire(function.slotNames.size()));
                for (std::size_t i = 0; i < s.args.size() && i < (*callee).slots.size(); ++i) {
                    (*callee).slots[i] = eval(*s.args[i], frame, 0);
                }
                // The call only places the body on the stack. When its statements run out,
                // endOfBlock pops it and the caller's block is on top again.
                pushBlock(task, function.body, callee, LoopKind::procedure);
                return std::nullopt;
            },
            [&](const pstmt::Print& s) -> std::optional<double> {
                std::string text;
                for (std::size_t i = 0; i < s.values.size(); ++i) {
                    const Value value = eval(*s.values[i], frame, 0);
                    if (!tracing()) continue;   // evaluated for its effects and errors only
                    if (i > 0) text += ' ';
                    text += value.display("");
                }
                if (tracing()) {
                    if (text.size() > kMaxPrintCharacters) text.resize(kMaxPrintCharacters);
                    emit(currentBeat_, TraceKind::print, std::move(text), line);
                }
                return std::nullopt;
            },
            [&](const pstmt::Wait& s) -> std::optional<double> {
                return std::visit(
                    Overloaded{
                        [&](const pwait::Duration& w) -> std::optional<double> {
                            // The duration is turned into beats once, when the wait begins; the
                            // beat returned below is fixed from then on.
                            const double beats = beatsOf(*w.duration, frame, "The wait", at);
                            if (tracing()) emit(currentBeat_, TraceKind::wait, "wait " + formatNumber(beats, 3) + " beats", line);
                            return currentBeat_ + beats;
                        },
                        [&](const pwait::Until& w) -> std::optional<double> {
                            const double beat = anchorBeat(w.anchor, frame, at);
                            // The small tolerance keeps a position that equals the current beat
                            // except for rounding from being reported as passed.
                            if (beat < currentBeat_ - 1e-9 && tracing()) {
                                emit(currentBeat_, TraceKind::warning,
                                     "line " + std::to_string(line) + ": 'wait until' names a position that has already passed", line);
                            }
                            // A passed position becomes the current beat, so a task is never sent
                            // back in time.
                            return std::max(beat, currentBeat_);
                        },
                        [&](const pwait::NextBeat&) -> std::optional<double> { return std::ceil(currentBeat_); },
                        [&](const pwait::NextBar&) -> std::optional<double> {
                            // Bars are counted from beat 0 of the clock, not from the start of the
                            // script. With four beats to a bar, beat 9.5 gives ceil(2.375) * 4 =
                            // 12, and beat 8 stays at 8.
                            return std::ceil(currentBeat_ / KOVAScriptLanguage::beatsPerBar) * KOVAScriptLanguage::beatsPerBar;
                        },
                    },
                    s.wait);
            },
            [&](const pstmt::Spawn& s) -> std::optional<double> {
                // Tested before the new task is added, so a script that already has the maximum
                // number of tasks fails instead of passing it.
                if (static_cast<long long>(tasks_.size()) >= limits_.maxTasks) {
                    runtimeFail("E-LIMIT", "More than " + std::to_string(limits_.maxTasks) + " scheduled blocks at once.", at);
                }
                const double beat = anchorBeat(s.anchor, frame, at);
                if (beat < currentBeat_ - 1e-9 && tracing()) {
                    emit(currentBeat_, TraceKind::warning,
                         "line " + std::to_string(line) + ": 'at' names a position " + formatNumber(currentBeat_ - beat, 3) +
                             " beats in the past; running it now",
                         line);
                }
                // The scheduled block works on a snapshot of the variables as they are now. Later
                // assignments in this block do not reach it, nor do its own come back.
                const FrameRef copy(framePool_->acquire(frame.slots.size()));
                std::copy(frame.slots.begin(), frame.slots.end(), (*copy).slots.begin());
                const double wake = std::max(beat, currentBeat_);
                newTask(wake, s.body, copy, false);
                stats_.peakTasks = std::max<long long>(stats_.peakTasks, static_cast<long long>(tasks_.size()));
                if (tracing()) {
                    // Trace text counts beats from 1 at the start of the run: with a start at beat
                    // 32, a block waking at beat 40 is shown at beat 9.
                    emit(currentBeat_, TraceKind::spawn, "scheduled block at beat " + formatNumber(wake - startBeat_ + 1, 3), line);
                }
                return std::nullopt;
            },
            [&](const pstmt::Over& s) -> std::optional<double> {
                // Evaluated before the inner statements run, so their assignments cannot change
                // the length.
                const double length = beatsOf(*s.duration, frame, "The 'over' duration", at);
                for (const PStmt& inner : s.statements) {
                    // These statements are executed directly instead of through the task's stack,
                    // so their operations are charged here.
                    chargeOperations(1, inner.location);
                    currentLine_ = inner.location.line;
                    // Only the presence of a beat is tested, so even a wait of zero length is
                    // refused inside 'over'.
                    if (execute(inner, task)) {
                        runtimeFail("E-OVER", "Timed statements are not allowed inside 'over'.", inner.location);
                    }
                }
                // The inner statements moved the current line; what the ramps do next belongs to
                // the 'over' line again.
                currentLine_ = line;
                // Ramps start after the inner statements, so their expressions see the values
                // those have just set. The task then waits for the full length, while the ramps
                // run.
                for (const PRamp& ramp : s.ramps) startRamp(ramp, length, s.curve, frame);
                return currentBeat_ + length;
            },
            [&](const pstmt::Every& s) -> std::optional<double> {
                const double period = beatsOf(*s.period, frame, "The 'every' period", at);
                const double total = beatsOf(*s.total, frame, "The 'every' length", at);
                // Checked before the division below, so a zero or negative period never becomes a
                // divisor.
                if (period < 1.0 / 64.0) runtimeFail("E-LIMIT", "The 'every' period cannot be shorter than 1/64 beat.", at);
                if (total / period > limits_.maxLoopIterations) {
                    runtimeFail("E-LIMIT", "This 'every' loop would run more than " + std::to_string(limits_.maxLoopIterations) +
                                               " times.", at);
                }
                if (total <= 0) return std::nullopt;
                // The first pass starts at once, and the fields hold absolute beats. Entered at
                // beat 8 with period 1 and length 4, passes are due at 8, 9, 10 and 11, and the
                // task goes on at 12.
                Activation& block = pushBlock(task, s.body, frameRef(), LoopKind::every);
                block.period = period;
                block.end = currentBeat_ + total;
                block.next = currentBeat_ + period;
                return std::nullopt;
            },
            [&](const pstmt::RepeatLoop& s) -> std::optional<double> {
                const std::optional<double> count = numberOf(eval(*s.count, frame, 0));
                // The whole-number test also rejects NaN and infinity, and the limit below keeps
                // the count small enough for the cast to an integer.
                if (!count || !isWholeNumber(*count) || *count < 0) {
                    runtimeFail("E-RANGE", "A loop count must be a whole number, zero or more.", at);
                }
                if (*count > limits_.maxLoopIterations) {
                    runtimeFail("E-LIMIT", "A loop cannot run more than " + std::to_string(limits_.maxLoopIterations) + " times.", at);
                }
                if (*count < 1) return std::nullopt;
                // Counts the passes still to come after the one that starts now: a count of 3
                // stores 2.
                pushBlock(task, s.body, frameRef(), LoopKind::repeatLoop).remaining = static_cast<long long>(*count) - 1;
                return std::nullopt;
            },
            [&](const pstmt::ForRange& s) -> std::optional<double> {
                const std::optional<double> from = numberOf(eval(*s.from, frame, 0));
                const std::optional<double> to = numberOf(eval(*s.to, frame, 0));
                if (!from || !to || !std::isfinite(*from) || !std::isfinite(*to)) {
                    runtimeFail("E-RANGE", "Range bounds must be numbers.", at);
                }
                // A descending range gives a negative difference, passes this test and then runs
                // no passes at all.
                if (*to - *from > limits_.maxLoopIterations) {
                    runtimeFail("E-LIMIT", "A loop cannot run more than " + std::to_string(limits_.maxLoopIterations) + " times.", at);
                }
                if (s.inclusive ? *from <= *to : *from < *to) {
                    if (pstmt::ForRange::countsPastLimit(*from, *to, s.inclusive))
                        runtimeFail("E-RANGE", std::string(pstmt::ForRange::pastLimitMessage), at);
                    // The first value is stored here and endOfBlock stores the later ones. From 1
                    // to 3 the passes see 1, 2, 3 when inclusive and 1, 2 when not. Bounds need
                    // not be whole: 0.5 to 2 gives 0.5 and 1.5.
                    frame.slots[static_cast<std::size_t>(s.slot)] = Value::number(*from);
                    Activation& block = pushBlock(task, s.body, frameRef(), LoopKind::forRange);
                    block.slot = s.slot;
                    block.next = *from + 1;
                    block.end = *to;
                    block.inclusive = s.inclusive;
                }
                return std::nullopt;
            },
            [&](const pstmt::ForIn& s) -> std::optional<double> {
                // A constant array is iterated in place; any other is copied as it stands now.
                const Value* constant = s.array->constant();
                Value copy;
                if (!constant) copy = eval(*s.array, frame, 0);
                const std::vector<Value>* items = constant ? arrayOf(*constant) : arrayOf(copy);
                if (!items) runtimeFail("E-TYPE", "'for … in' needs an array.", at);
                if (items->empty()) return std::nullopt;
                // For a computed array, items points into the local copy, so it has to be used
                // before that copy is moved into the block below.
                frame.slots[static_cast<std::size_t>(s.slot)] = items->front();
                Activation& block = pushBlock(task, s.body, frameRef(), LoopKind::forArray);
                block.slot = s.slot;
                block.nextItem = 1;
                if (constant) {
                    // The constant belongs to the plan, so a pointer is enough and a long array is
                    // not copied on each entry to the loop. A null pointer marks a block that
                    // holds its own array.
                    block.sharedItems = items;
                } else {
                    block.sharedItems = nullptr;
                    block.ownItems = std::move(copy);
                }
                return std::nullopt;
            },
            [&](const pstmt::WhileLoop& s) -> std::optional<double> {
                // The first test is made here and later ones in endOfBlock. A value that is not a
                // boolean counts as not true and skips the loop without an error, unlike in an
                // 'if'.
                if (eval(*s.condition, frame, 0) == Value::boolean(true)) {
                    Activation& block = pushBlock(task, s.body, frameRef(), LoopKind::whileLoop);
                    block.condition = s.condition.get();
                    // The pass that starts now is already taken off. With a limit of 3 the body
                    // can run three times; if the condition is still true after that, endOfBlock
                    // raises the error.
                    block.remaining = static_cast<long long>(s.limit) - 1;
                    // Kept because that error arises in endOfBlock, where no statement is at hand
                    // to supply a location.
                    block.location = at;
                }
                return std::nullopt;
            },
            [&](const pstmt::IfElse& s) -> std::optional<double> {
                const std::optional<bool> condition = boolOf(eval(*s.condition, frame, 0));
                if (!condition) runtimeFail("E-TYPE", "The condition is not true or false.", at);
                const PBody& branch = *condition ? s.thenBody : s.elseBody;
                // An empty branch needs no activation. The plain kind lets break and continue
                // unwind through the branch to the loop around it.
                if (!branch.empty()) pushBlock(task, branch, frameRef(), LoopKind::plain);
                return std::nullopt;
            },
            [&](const pstmt::On& s) -> std::optional<double> {
                if (static_cast<long long>(handlers_.size()) >= limits_.maxHandlers) {
                    runtimeFail("E-LIMIT", "More than " + std::to_string(limits_.maxHandlers) + " event handlers.", at);
                }
                // Deck and trigger number are evaluated once, on registration; changing the
                // variables later does not change which event is listened for.
                EventKey key = std::visit(
                    Overloaded{
                        [&](const pevent::Deck& e) -> EventKey {
                            const std::optional<int> index = deckOf(eval(*e.deck, frame, 0));
                            if (!index) runtimeFail("E-TYPE", "Expected a deck.", at);
                            return EventKey::deck(*index, e.name);
                        },
                        [&](const pevent::Trigger& e) -> EventKey {
                            const std::optional<double> n = numberOf(eval(*e.number, frame, 0));
                            if (!n || !isWholeNumber(*n) || *n < 1 || *n > ScriptSchema::triggerCount) {
                                runtimeFail("E-RANGE", "Triggers are numbered 1 to " + std::to_string(ScriptSchema::triggerCount) + ".", at);
                            }
                            return EventKey::trigger(static_cast<int>(*n));
                        },
                        [&](const pevent::Beat&) { return EventKey::beat(); },
                        [&](const pevent::Bar&) { return EventKey::bar(); },
                    },
                    s.event);
                // The handler refers to this very frame, whereas a scheduled block takes a copy.
                // The body is kept by address and stays part of the plan.
                handlers_.push_back(Handler{std::move(key), s.once, &s.body, frameRef(), line});
                return std::nullopt;
            },
            [&](const pstmt::ReturnValue&) -> std::optional<double> {
                // Unwinds through loops and branches up to and including the nearest procedure.
                // Outside a procedure the whole stack is emptied, which leaves the task nothing
                // more to run.
                while (!task.stack.empty()) {
                    const bool procedure = task.stack.back().kind == LoopKind::procedure;
                    task.stack.pop_back();
                    if (procedure) break;
                }
                return std::nullopt;
            },
            [&](const pstmt::Stop&) -> std::optional<double> {
                finishRun(AutomationState::stopped(), currentBeat_);
                return std::nullopt;
            },
            [&](const pstmt::BreakLoop&) -> std::optional<double> {
                // Drops the branches inside the loop and then the loop itself, so the block around
                // the loop continues.
                while (!task.stack.empty()) {
                    const bool loop = isLoop(task.stack.back().kind);
                    task.stack.pop_back();
                    if (loop) break;
                }
                return std::nullopt;
            },
            [&](const pstmt::ContinueLoop&) -> std::optional<double> {
                while (!task.stack.empty() && !isLoop(task.stack.back().kind)) task.stack.pop_back();
                // The loop stays on the stack but looks exhausted, so endOfBlock decides about the
                // next pass. Counters, conditions and the timing of 'every' are thus handled in
                // one place.
                if (!task.stack.empty()) task.stack.back().pc = task.stack.back().body->size();
                return std::nullopt;
            },
        },
        statement.kind);
}

// Called with the top activation's statements exhausted. False when the task must wait.
bool AutomationInstance::endOfBlock(ScriptTask& task) {
    Activation& block = task.stack.back();
    if (!isLoop(block.kind)) {
        task.stack.pop_back();
        return true;
    }
    // Each pass costs an operation of its own, so a loop with an empty body still uses up the
    // budget.
    chargeOperations(1, std::nullopt);
    Frame& frame = *block.frame;
    switch (block.kind) {
        case LoopKind::repeatLoop:
            if (block.remaining < 1) {
                task.stack.pop_back();
            } else {
                block.pc = 0;
                block.remaining -= 1;
            }
            return true;
        case LoopKind::forRange:
            // The slot is refilled from the block's own counter, so assigning to the loop variable
            // in the body does not change the number of passes.
            if (block.inclusive ? block.next <= block.end : block.next < block.end) {
                frame.slots[static_cast<std::size_t>(block.slot)] = Value::number(block.next);
                block.pc = 0;
                block.next += 1;
            } else {
                task.stack.pop_back();
            }
            return true;
        case LoopKind::forArray:
            if (block.nextItem < block.items().size()) {
                frame.slots[static_cast<std::size_t>(block.slot)] = block.items()[block.nextItem];
                block.pc = 0;
                block.nextItem += 1;
            } else {
                task.stack.pop_back();
            }
            return true;
        case LoopKind::whileLoop: {
            const Value condition = eval(*block.condition, frame, 0);
            // Evaluating can call functions but never touches this task's stack.
            Activation& again = task.stack.back();
            if (condition == Value::boolean(true)) {
                if (again.remaining < 1) {
                    runtimeFail("E-UNBOUNDED", "The 'while' loop reached its limit without its condition becoming false.",
                                again.location);
                }
                again.pc = 0;
                again.remaining -= 1;
            } else {
                task.stack.pop_back();
            }
            return true;
        }
        case LoopKind::every: {
            // Adding up periods such as a third can land just below the end; without the tolerance
            // that would start an extra pass there.
            if (block.next < block.end - 1e-9) {
                const double iteration = block.next;
                block.pc = 0;
                // Advanced from the planned beat rather than the current one, so late passes do
                // not shift the grid. If a body entered at 8 with period 1 takes 2.5 beats, the
                // pass due at 9 starts at once at 10.5.
                block.next += block.period;
                if (currentBeat_ < iteration) {
                    task.wake = iteration;
                    return false;
                }
                return true;
            }
            // Copied because the block is gone after the pop. The remaining time is still waited
            // out, so 'every' lasts its full length even when the last body ends early.
            const double end = block.end;
            task.stack.pop_back();
            if (currentBeat_ < end) {
                task.wake = end;
                return false;
            }
            return true;
        }
        // Both were popped at the top; they are listed so that the switch names them too.
        case LoopKind::plain:
        case LoopKind::procedure: break;
    }
    return true;
}

}  // namespace kova
