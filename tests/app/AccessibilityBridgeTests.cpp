// The real kova-dj executable read over AT-SPI, as a screen reader on Linux reads it: the test
// runs on a private session bus and X server (run-with-accessibility-bus.sh), starts the
// application there with Qt's bridge on, and asks the accessibility bus what each element says.
// Reading the elements inside the process would miss whatever the bridge does not pass on.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "XKeyboard.h"
#include "design/AccessibleEventGate.h"
#include "design/FormatTime.h"
#include "features/library/table/LibraryTableModel.h"
#include "dsp/EffectCatalog.h"
#include "library/LibraryStore.h"
#include "script/tools/ScriptPresets.h"
#include "shell/AppSection.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

// Whether a wait of the running test has waited out the hang limit in vain. Its later waits then
// look once: a test of many cases whose waits would each run out ends after one hang limit with
// every case's message, instead of being cut off by the test command as a Timeout.
bool ranOut = false;

// Asks until the condition holds or the hang limit passes; the answers come from another process,
// so there is no event of this one to wait on.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + (ranOut ? std::chrono::milliseconds(0) : test::hangLimit());
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            if (!ranOut)
                ADD_FAILURE() << "waited " << test::hangLimit().count()
                              << " ms in vain; the test's later waits look once";
            ranOut = true;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// The whole seconds a record button reading "recording, m:ss" has recorded; -1 when it reads
// something else. A walk of the tree can take longer than a second on a busy machine, so a
// check reads "at least", never one exact second.
int secondsRecorded(const QString& description) {
    static const QRegularExpression time(QStringLiteral("^recording, (\\d+):(\\d\\d)"));
    const QRegularExpressionMatch match = time.match(description);
    return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
}

struct Element {
    QString service;
    QString path;
    bool valid() const { return !service.isEmpty() && path != QLatin1String("/org/a11y/atspi/null"); }
};

// The states of AT-SPI this test reads (bits of GetState's two words, the second's from 32).
constexpr int stateActive = 1;
constexpr int stateChecked = 4;
constexpr int stateCollapsed = 5;
constexpr int stateExpandable = 9;
constexpr int stateExpanded = 10;
constexpr int stateFocusable = 11;
constexpr int stateFocused = 12;
constexpr int stateSelectable = 22;
constexpr int stateSelected = 23;
constexpr int stateSensitive = 24;
constexpr int stateShowing = 25;

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString valueInterface = QStringLiteral("org.a11y.atspi.Value");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString tableInterface = QStringLiteral("org.a11y.atspi.Table");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");

// A client of the accessibility bus, as a screen reader is one.
class Atspi {
public:
    bool connect() {
        const QDBusMessage ask =
            QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, test::hangLimitMs());
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
        address_ = reply.arguments().at(0).toString();
        bus_ = QDBusConnection::connectToBus(address_, QStringLiteral("kova-a11y"));
        return bus_.isConnected();
    }

    QDBusMessage call(const Element& e, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(e.service, e.path, interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, test::hangLimitMs());
    }

    QVariant property(const Element& e, const QString& interface, const QString& name) const {
        const QDBusMessage reply = call(e, "org.freedesktop.DBus.Properties", "Get", {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    bool setProperty(const Element& e, const QString& interface, const QString& name, const QVariant& value) const {
        const QDBusMessage reply = call(e, "org.freedesktop.DBus.Properties", "Set",
                                        {interface, name, QVariant::fromValue(QDBusVariant(value))});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QString name(const Element& e) const { return property(e, accessibleInterface, "Name").toString(); }
    QString description(const Element& e) const { return property(e, accessibleInterface, "Description").toString(); }
    QString role(const Element& e) const { return first(call(e, accessibleInterface, "GetRoleName")).toString(); }
    QStringList interfaces(const Element& e) const {
        return first(call(e, accessibleInterface, "GetInterfaces")).toStringList();
    }
    bool has(const Element& e, int state) const {
        const QList<uint> words = qdbus_cast<QList<uint>>(first(call(e, accessibleInterface, "GetState")));
        const int word = state / 32;
        return words.size() > word && (words.at(word) & (1u << (state % 32))) != 0;
    }
    // Moves the keyboard focus to the element, as a screen reader does when its user goes there.
    bool grabFocus(const Element& e) const {
        return first(call(e, componentInterface, "GrabFocus")).toBool();
    }
    std::vector<Element> children(const Element& e) const {
        return references(first(call(e, accessibleInterface, "GetChildren")));
    }
    int childCount(const Element& e) const { return property(e, accessibleInterface, "ChildCount").toInt(); }
    Element childAt(const Element& e, int index) const {
        const std::vector<Element> one =
            references(first(call(e, accessibleInterface, "GetChildAtIndex", {index})), true);
        return one.empty() ? Element{} : one.front();
    }
    int indexInParent(const Element& e) const {
        const QDBusMessage reply = call(e, accessibleInterface, "GetIndexInParent");
        return reply.type() == QDBusMessage::ReplyMessage ? first(reply).toInt() : -2;
    }
    // Where the element is on the screen.
    QRect extents(const Element& e) const {
        const QVariant v = first(call(e, componentInterface, "GetExtents", {0u}));
        if (!v.canConvert<QDBusArgument>()) return {};
        const QDBusArgument argument = v.value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        return QRect(x, y, width, height);
    }
    // Replaces the whole text of a field, as a screen reader's user sets it.
    bool setText(const Element& e, const QString& text) const {
        return call(e, editableTextInterface, "SetTextContents", {text}).type() == QDBusMessage::ReplyMessage;
    }
    // The whole text of a text element, as a screen reader reads it.
    QString text(const Element& e) const {
        return first(call(e, QStringLiteral("org.a11y.atspi.Text"), "GetText", {0, -1})).toString();
    }
    // The run of equal text attributes around `offset`, as a screen reader asks for it to build
    // the line it speaks: its start and end; none when the call fails.
    std::optional<std::pair<int, int>> attributeRun(const Element& e, int offset, bool withDefaults) const {
        const QDBusMessage reply =
            call(e, QStringLiteral("org.a11y.atspi.Text"), "GetAttributeRun", {offset, withDefaults});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 3) return std::nullopt;
        return std::pair{reply.arguments().at(1).toInt(), reply.arguments().at(2).toInt()};
    }
    // The element's states as GetState gives them: two words of bits.
    QList<uint> states(const Element& e) const {
        return qdbus_cast<QList<uint>>(first(call(e, accessibleInterface, "GetState")));
    }
    Element parent(const Element& e) const {
        const QVariant v = property(e, accessibleInterface, "Parent");
        const std::vector<Element> one = references(v, true);
        return one.empty() ? Element{} : one.front();
    }
    double value(const Element& e, const char* which = "CurrentValue") const {
        return property(e, valueInterface, which).toDouble();
    }
    bool setValue(const Element& e, double value) const {
        return setProperty(e, valueInterface, "CurrentValue", value);
    }
    // Presses a button (or toggles a check box) the way a screen reader does, by its action.
    bool press(const Element& e) const {
        const int count = property(e, actionInterface, "NActions").toInt();
        for (int i = 0; i < count; ++i) {
            const QString action = first(call(e, actionInterface, "GetName", {i})).toString();
            if (action == QLatin1String("Press") || action == QLatin1String("Toggle"))
                return first(call(e, actionInterface, "DoAction", {i})).toBool();
        }
        return false;
    }

    // A table's cell at (row, column), and a column's header, as the table answers for them.
    Element cellAt(const Element& table, int row, int column) const {
        const std::vector<Element> one =
            references(first(call(table, tableInterface, "GetAccessibleAt", {row, column})), true);
        return one.empty() ? Element{} : one.front();
    }
    Element columnHeader(const Element& table, int column) const {
        const std::vector<Element> one = references(first(call(table, tableInterface, "GetColumnHeader", {column})), true);
        return one.empty() ? Element{} : one.front();
    }
    bool selectRow(const Element& table, int row) const {
        return first(call(table, tableInterface, "AddRowSelection", {row})).toBool();
    }
    QString rowDescription(const Element& table, int row) const {
        return first(call(table, tableInterface, "GetRowDescription", {row})).toString();
    }
    QString columnDescription(const Element& table, int column) const {
        return first(call(table, tableInterface, "GetColumnDescription", {column})).toString();
    }
    // One of the table's index calls (GetIndexAt, GetRowAtIndex, GetColumnAtIndex): its number,
    // or none when the call fails.
    std::optional<int> tableNumber(const Element& table, const char* method,
                                   const QVariantList& arguments) const {
        const QDBusMessage reply = call(table, tableInterface, method, arguments);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().at(0).toInt();
    }
    // GetRowColumnExtentsAtIndex: found, row, column, rows spanned, columns spanned.
    std::optional<std::array<int, 5>> extentsAtIndex(const Element& table, int index) const {
        const QDBusMessage reply = call(table, tableInterface, "GetRowColumnExtentsAtIndex", {index});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 5) return std::nullopt;
        const QVariantList a = reply.arguments();
        return std::array<int, 5>{a[0].toBool() ? 1 : 0, a[1].toInt(), a[2].toInt(), a[3].toInt(),
                                  a[4].toInt()};
    }

    // Registers a listener for `event` with the registry, as a screen reader does for each event
    // it speaks: Qt's bridge sends most events only while someone listens for them. The
    // application learns of it before it answers any question asked after this returns.
    bool listenFor(const QString& event) const {
        QDBusMessage ask =
            QDBusMessage::createMethodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                           "org.a11y.atspi.Registry", "RegisterEvent");
        ask.setArguments({event, QStringList{}, QString()});
        return bus_.call(ask, QDBus::Block, test::hangLimitMs()).type() == QDBusMessage::ReplyMessage;
    }

    // A signal of the test's own on the bus: a monitor that hears it has heard everything the bus
    // carried before it was sent.
    bool fence() const {
        return bus_.send(QDBusMessage::createSignal("/org/kova/test", "org.kova.test", "Fence"));
    }

    // The applications on the bus.
    std::vector<Element> applications() const {
        return children(Element{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    }

private:
    static QVariant first(const QDBusMessage& reply) {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().at(0)
                                                                                          : QVariant();
    }
    // An a(so), or one (so) when `single`.
    static std::vector<Element> references(const QVariant& v, bool single = false) {
        std::vector<Element> out;
        if (!v.canConvert<QDBusArgument>()) return out;
        const QDBusArgument argument = v.value<QDBusArgument>();
        const auto one = [&] {
            Element e;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> e.service >> path;
            argument.endStructure();
            e.path = path.path();
            if (e.valid()) out.push_back(e);
        };
        if (single) {
            one();
            return out;
        }
        argument.beginArray();
        while (!argument.atEnd()) one();
        argument.endArray();
        return out;
    }

    QDBusConnection bus_{QStringLiteral("none")};
    QString address_;

public:
    const QString& address() const { return address_; }
};

// The signals the application sends on the accessibility bus, heard as a screen reader hears
// them, through dbus-monitor.
class Signals {
public:
    ~Signals() {
        if (monitor_.state() == QProcess::NotRunning) return;
        monitor_.kill();
        monitor_.waitForFinished(test::hangLimitMs());
    }
    // Starts listening; true once the monitor hears the bus.
    bool listen(const QString& address, const QString& rule) { return listen(address, QStringList{rule}); }
    bool listen(const QString& address, const QStringList& rules) {
        monitor_.start("dbus-monitor", QStringList{"--address", address} + rules);
        if (!monitor_.waitForStarted(test::hangLimitMs())) return false;
        // A monitor gives up its own name as it starts monitoring.
        return eventually([&] { return read().contains(QLatin1String("member=NameLost")); });
    }
    const QString& read() {
        heard_ += QString::fromUtf8(monitor_.readAllStandardOutput());
        return heard_;
    }

private:
    QProcess monitor_;
    QString heard_;
};

// One element met on a walk.
struct Seen {
    Element element;
    QString role;
    QString name;
    QString description;
    QString parentRole;
    bool sensitive = false;
    int children = 0;
};

// The application started on the private buses with its bridge on, on a demo library.
class AccessibilityBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ranOut = false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        app_.setProcessEnvironment(environment);
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    void TearDown() override {
        if (app_.state() == QProcess::NotRunning) return;
        app_.terminate();
        if (!app_.waitForFinished(test::hangLimitMs())) app_.kill();
        app_.waitForFinished(test::hangLimitMs());
    }

    // Starts on `section` (with any further launch options) and waits until the main window is on
    // the accessibility bus. The demo adds its tracks to the library and loads deck A.
    void start(AppSection section, const QStringList& options = {}, bool demo = true) {
        app_.start(KOVA_DJ_EXECUTABLE,
                   QStringList{"-KOVASilent", "YES", "-KOVADemo", demo ? "YES" : "NO", "-KOVADataDir",
                               QString::fromStdString(dir_.path().string()), "-KOVASection",
                               QString::fromStdString(std::string(AppSections::id(section)))} +
                       options);
        ASSERT_TRUE(app_.waitForStarted(test::hangLimitMs()));
        ASSERT_TRUE(atspi_.connect()) << "no accessibility bus";
        ASSERT_TRUE(eventually([&] {
            for (const Element& application : atspi_.applications())
                for (const Element& w : atspi_.children(application))
                    if (atspi_.name(w) == QLatin1String("KOVA DJ") && atspi_.has(w, stateShowing)) {
                        window_ = w;
                        return true;
                    }
            return false;
        })) << "the main window never reached the accessibility bus";
    }

    // Every showing element below the window (or `from`), depth first, every child of each: a
    // table gives the rows on screen, however many it holds. With `hidden`, the elements of
    // hidden widgets too (a progress bar shown only while it runs).
    std::vector<Seen> walk(std::optional<Element> from = std::nullopt, bool hidden = false) const {
        std::vector<Seen> out;
        std::function<void(const Element&, const QString&, int)> visit = [&](const Element& e, const QString& parentRole,
                                                                          int depth) {
            if (depth > 40 || (!hidden && !atspi_.has(e, stateShowing))) return;
            const std::vector<Element> children = atspi_.children(e);
            Seen seen{e, atspi_.role(e), atspi_.name(e), atspi_.description(e), parentRole, atspi_.has(e, stateSensitive),
                      static_cast<int>(children.size())};
            out.push_back(seen);
            for (const Element& child : children) visit(child, seen.role, depth + 1);
        };
        visit(from.value_or(window_), QString(), 0);
        return out;
    }

    // The first showing element that `which` picks, walked as `walk` does but without asking an
    // element of more than a few hundred children for them: one that hands over a hundred
    // thousand rows is found, and not walked.
    std::optional<Seen> findWithoutLongLists(const std::function<bool(const Seen&)>& which) const {
        std::optional<Seen> found;
        std::function<void(const Element&, const QString&, int)> visit =
            [&](const Element& e, const QString& parentRole, int depth) {
                if (found || depth > 40 || !atspi_.has(e, stateShowing)) return;
                Seen seen{e,
                          atspi_.role(e),
                          atspi_.name(e),
                          atspi_.description(e),
                          parentRole,
                          atspi_.has(e, stateSensitive)};
                if (which(seen)) {
                    found = seen;
                    return;
                }
                if (atspi_.childCount(e) > 500) return;
                for (const Element& child : atspi_.children(e)) visit(child, seen.role, depth + 1);
            };
        visit(window_, QString(), 0);
        return found;
    }

    // The track table, once it reads as a table of `rows` rows; none if it never does. Found as
    // findWithoutLongLists finds, so a table of many rows is not walked.
    std::optional<Seen> waitForTable(int rows) const {
        std::optional<Seen> table;
        const bool read = eventually([&] {
            table = findWithoutLongLists([&](const Seen& s) {
                return s.role == "table" && atspi_.interfaces(s.element).contains(tableInterface);
            });
            return table && atspi_.property(table->element, tableInterface, "NRows").toInt() == rows;
        });
        return read ? table : std::nullopt;
    }

    // Makes a take as a screen reader's user does: presses Record, waits until the button reads a
    // second recorded, and presses it again.
    void recordASecond() {
        const auto record =
            waitFor([](const Seen& s) { return s.name == QLatin1String("Record") && s.role == "push button"; });
        ASSERT_TRUE(record);
        ASSERT_TRUE(atspi_.press(record->element));
        const auto recording = waitFor([](const Seen& s) {
            return s.name == QLatin1String("Stop recording") && secondsRecorded(s.description) >= 1;
        });
        ASSERT_TRUE(recording) << "never recorded a second";
        ASSERT_TRUE(atspi_.press(recording->element));
    }

    // The rows a list hands over, checked as the rows on screen: list items top to bottom, each
    // within `shown` and reached again by its index; `named` checks each row's name by its place.
    void expectRowsOnScreen(const Element& list, const QRect& shown,
                            const std::function<void(int, const QString&)>& named) const {
        const std::vector<Element> rows = atspi_.children(list);
        ASSERT_EQ(static_cast<int>(rows.size()), atspi_.childCount(list));
        int below = std::numeric_limits<int>::min();
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            SCOPED_TRACE(i);
            const Element& row = rows[static_cast<std::size_t>(i)];
            EXPECT_EQ(atspi_.role(row).toStdString(), "list item");
            named(i, atspi_.name(row));
            const QRect place = atspi_.extents(row);
            EXPECT_TRUE(shown.intersects(place));
            EXPECT_GE(place.top(), below) << "rows out of order";
            below = place.bottom();
            EXPECT_EQ(atspi_.childAt(list, i).path.toStdString(), row.path.toStdString());
            EXPECT_EQ(atspi_.indexInParent(row), i);
        }
    }

    // The library file of the data folder, filled before the application opens it with `count`
    // analysed tracks named "Track 0" and on, whose files need not exist.
    std::vector<Track> fillLibrary(int count) const {
        LibraryStore store(dir_.path() / "Library.sqlite");
        std::vector<Track> tracks;
        tracks.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            Track t;
            t.path = "/music/bridge/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".mp3";
            t.title = "Track " + std::to_string(i);
            t.artist = "Artist " + std::to_string(i % 97);
            t.format = "mp3";
            t.duration = 180 + i % 120;
            t.bpm = 120 + i % 10;
            t.camelot = std::to_string(1 + i % 12) + (i % 2 ? "A" : "B");
            t.analysisVersion = 1;
            tracks.push_back(std::move(t));
        }
        return store.upsertTracks(tracks);
    }

    // The first showing element that `which` picks, in `walk`'s order, ending the walk there: under
    // load a whole walk of a busy screen can take longer than a wait's limit.
    std::optional<Seen> find(const std::function<bool(const Seen&)>& which) const {
        std::optional<Seen> found;
        std::function<void(const Element&, const QString&, int)> visit = [&](const Element& e, const QString& parentRole,
                                                                          int depth) {
            if (found || depth > 40 || !atspi_.has(e, stateShowing)) return;
            const std::vector<Element> children = atspi_.children(e);
            Seen seen{e, atspi_.role(e), atspi_.name(e), atspi_.description(e), parentRole, atspi_.has(e, stateSensitive),
                      static_cast<int>(children.size())};
            if (which(seen)) {
                found = seen;
                return;
            }
            for (const Element& child : children) visit(child, seen.role, depth + 1);
        };
        visit(window_, QString(), 0);
        return found;
    }

    std::optional<Seen> waitFor(const std::function<bool(const Seen&)>& which) {
        std::optional<Seen> found;
        eventually([&] { return (found = find(which)).has_value(); });
        return found;
    }

    // Makes the application's window of that title the one walked, once it shows.
    bool readWindow(const QString& title) {
        return eventually([&] {
            for (const Element& application : atspi_.applications())
                for (const Element& w : atspi_.children(application))
                    if (atspi_.name(w) == title && atspi_.has(w, stateShowing)) {
                        window_ = w;
                        return true;
                    }
            return false;
        });
    }

    // Chooses a section as a screen reader's user does: pressing its button in the section bar.
    void choose(AppSection section) {
        const QString title = QString::fromStdString(std::string(AppSections::title(section)));
        const auto button = waitFor([&](const Seen& s) { return s.name == title && s.parentRole != "list item"; });
        ASSERT_TRUE(button) << title.toStdString();
        ASSERT_TRUE(atspi_.press(button->element)) << title.toStdString();
        ASSERT_TRUE(eventually([&] { return atspi_.has(button->element, stateChecked); })) << title.toStdString();
    }

    // Makes the main window the active one, as a window manager does when its user goes to it,
    // so that keys pressed on the private X server reach it.
    bool activate(test::XKeyboard& keys) {
        return keys.connected() && keys.focus(QStringLiteral("KOVA DJ")) &&
               eventually([&] { return atspi_.has(window_, stateActive); });
    }
    // Puts the keyboard focus on the element, as a screen reader does when its user moves there.
    bool focusOn(const Element& e) {
        return atspi_.grabFocus(e) && eventually([&] { return atspi_.has(e, stateFocused); });
    }
    // Registers for `events` as a screen reader does, and has `told` hear the application's
    // `member` signals and the test's own fences.
    bool hear(Signals& told, const QStringList& events, const QString& member) {
        for (const QString& event : events)
            if (!atspi_.listenFor(event)) return false;
        return told.listen(atspi_.address(),
                           QStringList{"type='signal',interface='org.a11y.atspi.Event.Object',member='" + member + "'",
                                       "type='signal',interface='org.kova.test'"});
    }
    // Waits until `count` (of events heard) reaches `expected`, as a change nobody asked for may
    // wait its turn under the bound of what is told, then that no more than that was heard.
    bool heardSoon(Signals& told, const std::function<int()>& count, int expected) {
        return eventually([&] { return count() >= expected; }) && heardAllSoFar(told) && count() == expected;
    }
    // Searches every window of the application for the first element `which` picks: a dialog is a
    // window of its own.
    std::optional<Seen> waitForInAnyWindow(const std::function<bool(const Seen&)>& which) {
        const Element main = window_;
        std::optional<Seen> found;
        eventually([&] {
            for (const Element& application : atspi_.applications())
                for (const Element& w : atspi_.children(application)) {
                    if (found || !atspi_.has(w, stateShowing)) continue;
                    window_ = w;
                    found = find(which);
                }
            window_ = main;
            return found.has_value();
        });
        return found;
    }
    // The name of the last notice `told` heard shown, since `from` in what it heard, whose name
    // begins with `prefix`; none if there is none.
    std::optional<QString> heardNotice(Signals& told, qsizetype from, const QString& prefix) const {
        static const QRegularExpression shown("path=(\\S+); interface=org\\.a11y\\.atspi\\.Event\\.Object; "
                                              "member=StateChanged\\n\\s*string \"showing\"\\n\\s*int32 1");
        std::optional<QString> name;
        for (const auto& m : shown.globalMatch(told.read().mid(from))) {
            const Element notice{window_.service, m.captured(1)};
            if (atspi_.role(notice) == QLatin1String("notification") && atspi_.name(notice).startsWith(prefix))
                name = atspi_.name(notice);
        }
        return name;
    }
    // Sends a signal of the test's own on the bus and waits until `told` hears it: everything the
    // application sent before has then been heard.
    bool heardAllSoFar(Signals& told) {
        const int before = told.read().count(QLatin1String("member=Fence"));
        return atspi_.fence() &&
               eventually([&] { return told.read().count(QLatin1String("member=Fence")) > before; });
    }

    test::TempDir dir_;
    QProcess app_;
    Atspi atspi_;
    Element window_;
};

// How many `member` signals `told` heard from the element at `path` whose first argument is
// `detail`: every one, or those whose number is `number`.
int heardFrom(Signals& told, const QString& path, const QString& member, const QString& detail,
              std::optional<int> number = std::nullopt) {
    const QRegularExpression signal("path=" + QRegularExpression::escape(path) +
                                    "; interface=org\\.a11y\\.atspi\\.Event\\.Object; member=" + member +
                                    "\\n\\s*string \"" + QRegularExpression::escape(detail) +
                                    "\"\\n\\s*int32 (-?\\d+)");
    int count = 0;
    for (const auto& m : signal.globalMatch(told.read()))
        if (!number || m.captured(1).toInt() == *number) ++count;
    return count;
}

// The new texts that `told` heard the element at `path` give as the data of its `detail`
// property changes ("accessible-name", "accessible-description"), in order; an event whose data
// is not a text (the element itself, as Qt sends it) is heard as "<not a text>".
QStringList heardTexts(const QString& heard, const QString& path, const QString& detail) {
    const QRegularExpression signal("path=" + QRegularExpression::escape(path) +
                                    "; interface=org\\.a11y\\.atspi\\.Event\\.Object; member=PropertyChange\\n"
                                    "\\s*string \"" + QRegularExpression::escape(detail) +
                                    "\"\\n\\s*int32 -?\\d+\\n\\s*int32 -?\\d+\\n\\s*variant\\s+(string \"([^\\n]*)\"\\n|)");
    QStringList texts;
    for (const auto& m : signal.globalMatch(heard))
        texts << (m.captured(1).isEmpty() ? QStringLiteral("<not a text>") : m.captured(2));
    return texts;
}
QStringList heardTexts(Signals& told, const QString& path, const QString& detail) {
    return heardTexts(told.read(), path, detail);
}

// How many times `pattern` matches in `text`.
int matches(const QRegularExpression& pattern, const QString& text) {
    int count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next()) ++count;
    return count;
}

// The state changes `told` heard from the element at `path`, in order: each state's name and
// whether it is now on.
std::vector<std::pair<std::string, bool>> heardStates(Signals& told, const QString& path) {
    const QRegularExpression signal("path=" + QRegularExpression::escape(path) +
                                    "; interface=org\\.a11y\\.atspi\\.Event\\.Object; member=StateChanged\\n"
                                    "\\s*string \"([a-z-]+)\"\\n\\s*int32 (-?\\d+)");
    std::vector<std::pair<std::string, bool>> states;
    for (const auto& m : signal.globalMatch(told.read()))
        states.emplace_back(m.captured(1).toStdString(), m.captured(2).toInt() != 0);
    return states;
}

// What a screen reader keeps of an element's states, as libatspi keeps them for Orca: the states
// it read once, each changed by the state change events it heard since, and none other.
struct ReaderStates {
    QList<uint> words;
    void hear(const std::string& state, bool on) {
        static const std::map<std::string, int> bits{{"checked", stateChecked},   {"collapsed", stateCollapsed},
                                                 {"expanded", stateExpanded}, {"focused", stateFocused},
                                                 {"selected", stateSelected}, {"showing", stateShowing}};
        const auto bit = bits.find(state);
        if (bit == bits.end()) return;
        while (words.size() <= bit->second / 32) words << 0u;
        uint& word = words[bit->second / 32];
        const uint mask = 1u << (bit->second % 32);
        word = on ? (word | mask) : (word & ~mask);
    }
    bool has(int state) const {
        return words.size() > state / 32 && (words.at(state / 32) & (1u << (state % 32))) != 0;
    }
};

// A table's cell, or an element painted in a list's row.
bool isCell(const Seen& s) {
    return s.role == QLatin1String("cell") || s.parentRole == QLatin1String("list item");
}

// The library's column titles, in every column set: what a cell must never read alone.
const std::set<QString>& columnTitles() {
    static const std::set<QString> titles = [] {
        std::set<QString> out;
        for (const bool compact : {false, true})
            for (const LibraryTableColumn column : LibraryTableModel::columnsFor(compact))
                if (!LibraryTableModel::title(column).isEmpty()) out.insert(LibraryTableModel::title(column));
        return out;
    }();
    return titles;
}

// The rows of the painted lists shown, each with its cells by the column (or mark) each is described by.
struct Row {
    Seen row;
    std::map<QString, Seen> cells;  // the description's first sentence → the cell
};

// The names of the actions an element offers, in their order.
QStringList actionNames(const Atspi& atspi, const Element& e) {
    QStringList names;
    const int count = atspi.property(e, actionInterface, "NActions").toInt();
    for (int i = 0; i < count; ++i) {
        const QDBusMessage reply = atspi.call(e, actionInterface, "GetName", {i});
        names << (reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString());
    }
    return names;
}

// Performs the action of that name, as a screen reader does; false when the element offers none.
bool perform(const Atspi& atspi, const Element& e, const QString& action) {
    const int index = actionNames(atspi, e).indexOf(action);
    if (index < 0) return false;
    const QDBusMessage reply = atspi.call(e, actionInterface, "DoAction", {index});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().at(0).toBool();
}

TEST_F(AccessibilityBridgeTest, libraryCellsReadTheirContentWithTheColumnAsDescription) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library));
    const auto rows = [&] {
        std::vector<Row> out;
        for (const Seen& s : walk()) {
            if (s.role == QLatin1String("list item") || s.role == QLatin1String("row")) out.push_back(Row{s, {}});
            else if (isCell(s) && !out.empty()) out.back().cells[s.description.section(". ", 0, 0)] = s;
        }
        return out;
    };
    const QRegularExpression tempo("^\\d+\\.\\d$");
    // The demo tracks are added and analysed after the start: a row with a tempo is one analysed.
    std::optional<Row> analysed;
    ASSERT_TRUE(eventually([&] {
        for (const Row& row : rows())
            if (row.cells.count("BPM") != 0 && tempo.match(row.cells.at("BPM").name).hasMatch())
                analysed = row;
        return analysed.has_value();
    })) << "no analysed row of the demo library";
    const QString title = analysed->row.name.section(", ", 0, 0);
    const QString artist = analysed->row.name.section(", ", 1);
    std::map<QString, QString> reads;  // column → what the cell reads
    for (const auto& [column, cell] : analysed->cells) {
        reads[column] = cell.name;
        EXPECT_EQ(columnTitles().count(cell.name), 0u) << "a cell reads only its column title: " << cell.name.toStdString();
    }
    EXPECT_EQ(reads["Title"].toStdString(), title.toStdString());
    EXPECT_EQ(reads["Artist"].toStdString(), artist.toStdString());
    EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d$").match(reads["Time"]).hasMatch()) << reads["Time"].toStdString();
    ASSERT_EQ(reads.count("Rating"), 1u);
    EXPECT_FALSE(reads["Rating"].isEmpty());

    // The demo loads deck A: the other rows' match cells read against it, in words.
    std::optional<Seen> match;
    ASSERT_TRUE(eventually([&] {
        for (const Row& row : rows())
            if (row.cells.count("Match with deck A") != 0) match = row.cells.at("Match with deck A");
        return match.has_value();
    })) << "no cell reads the match with deck A";
    EXPECT_FALSE(match->name.isEmpty());
    EXPECT_NE(match->name.indexOf(QStringLiteral(" \u00b7 ")), -1) << match->name.toStdString();
}

// The track table reads as a table, full on the library screen and compact in the studio: its
// rows and shown columns counted, each column's header reading its title, each cell asked by row
// and column reading what it shows, and each row reading as its cells in column order.
TEST_F(AccessibilityBridgeTest, libraryTableReadsAsATableOfRowsOfCellsUnderColumnTitles) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library));
    const QRegularExpression tempo("^\\d+\\.\\d$");
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        if (compact) {
            ASSERT_NO_FATAL_FAILURE(choose(AppSection::studio));
        }
        const auto table = waitFor([&](const Seen& s) {
            return s.role == QLatin1String("table") && atspi_.interfaces(s.element).contains(tableInterface);
        });
        ASSERT_TRUE(table) << "no element reads as a table";
        EXPECT_EQ(table->name.toStdString(), "Tracks");
        const Element t = table->element;
        std::vector<QString> titles;
        for (const LibraryTableColumn column : LibraryTableModel::columnsFor(compact))
            titles.push_back(LibraryTableModel::title(column));
        const auto column = [&](const char* title) {
            const auto at = std::find(titles.begin(), titles.end(), QLatin1String(title));
            return at == titles.end() ? -1 : static_cast<int>(at - titles.begin());
        };
        EXPECT_EQ(atspi_.property(t, tableInterface, "NColumns").toInt(), static_cast<int>(titles.size()));
        for (int c = 0; c < static_cast<int>(titles.size()); ++c) {
            EXPECT_EQ(atspi_.columnDescription(t, c).toStdString(), titles[c].toStdString());
            const Element header = atspi_.columnHeader(t, c);
            ASSERT_TRUE(header.valid()) << titles[c].toStdString();
            EXPECT_EQ(atspi_.name(header).toStdString(), titles[c].toStdString());
        }

        // The demo tracks are added and analysed after the start: a row with a tempo is one analysed.
        int analysed = -1;
        ASSERT_TRUE(eventually([&] {
            const int rows = atspi_.property(t, tableInterface, "NRows").toInt();
            for (int r = 0; r < rows && analysed < 0; ++r)
                if (tempo.match(atspi_.name(atspi_.cellAt(t, r, column("BPM")))).hasMatch()) analysed = r;
            return analysed >= 0;
        })) << "no analysed row of the demo library";
        const auto cell = [&](const char* title) { return atspi_.cellAt(t, analysed, column(title)); };
        const Element row = atspi_.parent(cell("Title"));
        EXPECT_EQ(atspi_.role(row).toStdString(), "row");
        const QString rowName = atspi_.name(row);
        EXPECT_EQ(atspi_.name(cell("Title")).toStdString(), rowName.section(", ", 0, 0).toStdString());
        EXPECT_EQ(atspi_.name(cell("Artist")).toStdString(), rowName.section(", ", 1).toStdString());
        EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d$").match(atspi_.name(cell("Time"))).hasMatch())
            << atspi_.name(cell("Time")).toStdString();
        if (!compact) {
            EXPECT_TRUE(QRegularExpression("^[0-5] of 5$").match(atspi_.name(cell("Rating"))).hasMatch())
                << atspi_.name(cell("Rating")).toStdString();
        }
        for (int c = 0; c < static_cast<int>(titles.size()); ++c) {
            const Element e = atspi_.cellAt(t, analysed, c);
            EXPECT_EQ(atspi_.role(e).toStdString(), "cell") << titles[c].toStdString();
            EXPECT_TRUE(atspi_.description(e).startsWith(titles[c])) << atspi_.description(e).toStdString();
            EXPECT_EQ(columnTitles().count(atspi_.name(e)), 0u) << "a cell reads only its column title";
        }
        // The row reads as its cells, in column order. The demo may still change a cell between
        // the two reads (its Match once deck A is loaded), so they are read again until a pair
        // agrees; a row that reads otherwise never does.
        std::vector<std::string> cells, children;
        const bool agree = eventually([&] {
            cells.clear();
            children.clear();
            for (int c = 0; c < static_cast<int>(titles.size()); ++c)
                cells.push_back(atspi_.name(atspi_.cellAt(t, analysed, c)).toStdString());
            for (const Element& e : atspi_.children(row)) children.push_back(atspi_.name(e).toStdString());
            return children == cells;
        });
        EXPECT_TRUE(agree) << ::testing::PrintToString(children) << " against " << ::testing::PrintToString(cells);

        // The demo loads deck A once its tracks are in: another row's Match cell reads against it,
        // in words. From then on the demo adds no row, so the cells below keep their elements.
        ASSERT_TRUE(eventually([&] {
            const int rows = atspi_.property(t, tableInterface, "NRows").toInt();
            for (int r = 0; r < rows; ++r) {
                const Element match = atspi_.cellAt(t, r, column("Match"));
                if (atspi_.description(match).startsWith("Match with deck A") &&
                    atspi_.name(match).indexOf(QStringLiteral(" \u00b7 ")) != -1)
                    return true;
            }
            return false;
        })) << "no cell reads the match with deck A";
        if (!compact) {
            // Selecting a row tells the bus that its first cell was selected, as a screen reader
            // following the selection hears it.
            Signals told;
            ASSERT_TRUE(told.listen(atspi_.address(), "type='signal',interface='org.a11y.atspi.Event.Object',"
                                                      "member='StateChanged'"));
            const QString cellPath = atspi_.cellAt(t, analysed, 0).path;
            ASSERT_FALSE(cellPath.isEmpty());
            ASSERT_TRUE(atspi_.selectRow(t, analysed));
            const QRegularExpression selected("path=(\\S+); interface=org\\.a11y\\.atspi\\.Event\\.Object; "
                                              "member=StateChanged\\n\\s*string \"selected\"\\n\\s*int32 1");
            EXPECT_TRUE(eventually([&] {
                for (const auto& m : selected.globalMatch(told.read()))
                    if (m.captured(1) == cellPath) return true;
                return false;
            })) << "no selection told of " << cellPath.toStdString() << ":\n"
                     << told.read().right(2000).toStdString();
        }
        if (compact) {
            // The Load cell holds the decks' Load buttons, pressable as buttons.
            const std::vector<Element> buttons = atspi_.children(cell("Load"));
            ASSERT_GE(buttons.size(), 2u);
            EXPECT_EQ(atspi_.name(buttons[0]).toStdString(), "Load on deck A");
            EXPECT_EQ(atspi_.role(buttons[0]).toStdString(), "push button");
            EXPECT_TRUE(atspi_.interfaces(buttons[1]).contains(actionInterface));
        }
    }
}

TEST_F(AccessibilityBridgeTest, recordButtonReadsItsStateAndTheExportGainReadsAndTakesDecibels) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::recording));
    const auto record = waitFor([](const Seen& s) { return s.name == QLatin1String("Record") && s.role == "push button"; });
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->description.startsWith("not recording")) << record->description.toStdString();
    ASSERT_TRUE(atspi_.press(record->element));
    const auto recording = waitFor([](const Seen& s) {
        return s.name == QLatin1String("Stop recording") && secondsRecorded(s.description) >= 0;
    });
    ASSERT_TRUE(recording) << "the record button never read \"recording, m:ss\"";
    // A second of recording makes a take, whose export panel holds the gain.
    ASSERT_TRUE(eventually([&] { return secondsRecorded(atspi_.description(recording->element)) >= 1; }))
        << atspi_.description(recording->element).toStdString();
    ASSERT_TRUE(atspi_.press(recording->element));
    const auto gain = waitFor([](const Seen& s) { return s.name == QLatin1String("Gain") && s.role == "slider"; });
    ASSERT_TRUE(gain) << "no export gain";
    ASSERT_TRUE(atspi_.interfaces(gain->element).contains(valueInterface));
    EXPECT_DOUBLE_EQ(atspi_.value(gain->element, "MinimumValue"), -24.0);
    EXPECT_DOUBLE_EQ(atspi_.value(gain->element, "MaximumValue"), 12.0);
    EXPECT_DOUBLE_EQ(atspi_.value(gain->element, "MinimumIncrement"), 0.5);
    EXPECT_DOUBLE_EQ(atspi_.value(gain->element), 0.0);
    EXPECT_EQ(gain->description.toStdString(), "+0.0 decibels");
    struct Case {
        double set;
        QString reads;
    };
    for (const Case& c : {Case{-24.0, "-24.0 decibels"}, Case{3.5, "+3.5 decibels"}, Case{12.0, "+12.0 decibels"}}) {
        SCOPED_TRACE(c.set);
        ASSERT_TRUE(atspi_.setValue(gain->element, c.set));
        EXPECT_TRUE(eventually([&] { return atspi_.description(gain->element) == c.reads; }))
            << atspi_.description(gain->element).toStdString();
        EXPECT_DOUBLE_EQ(atspi_.value(gain->element), c.set);
    }
    // The trim handles read where they stand.
    for (const char* handle : {"Trim start", "Trim end"}) {
        const auto trim = find([&](const Seen& s) { return s.name == QLatin1String(handle) && s.role == "slider"; });
        ASSERT_TRUE(trim) << handle;
        EXPECT_FALSE(trim->description.isEmpty()) << handle;
    }
}

TEST_F(AccessibilityBridgeTest, midiProfileMenuReadsTheProfileName) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::midi));
    const auto profile = waitFor([](const Seen& s) { return s.name == QLatin1String("Profile") && s.role == "button menu"; });
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->description.startsWith("none. ")) << profile->description.toStdString();
    const auto create = waitFor([](const Seen& s) { return s.name == QLatin1String("New Profile") && s.role == "push button"; });
    ASSERT_TRUE(create);
    ASSERT_TRUE(atspi_.press(create->element));
    EXPECT_TRUE(eventually([&] {
        const auto now = find([](const Seen& s) { return s.name == QLatin1String("Profile") && s.role == "button menu"; });
        return now && now->description.startsWith("New Profile. ");
    }));
}

// A mixer knob reads and takes its parameter in decibels, and reads its value text.
TEST_F(AccessibilityBridgeTest, knobsReadAndTakeTheirParameterInItsUnit) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    const auto high = waitFor([&](const Seen& s) {
        return s.name == QLatin1String("High") && s.role == "slider" && atspi_.interfaces(s.element).contains(valueInterface);
    });
    ASSERT_TRUE(high) << "no equaliser knob with a value";
    EXPECT_EQ(high->description.toStdString(), "0 dB");
    EXPECT_LT(atspi_.value(high->element, "MinimumValue"), -6.0);
    EXPECT_GT(atspi_.value(high->element, "MaximumValue"), 0.0);
    EXPECT_NEAR(atspi_.value(high->element), 0.0, 1e-9);
    ASSERT_TRUE(atspi_.setValue(high->element, -6.0));
    EXPECT_TRUE(eventually([&] { return std::abs(atspi_.value(high->element) + 6.0) < 0.05; }))
        << atspi_.value(high->element);
    EXPECT_TRUE(eventually([&] { return atspi_.description(high->element).endsWith("6 dB"); }))
        << atspi_.description(high->element).toStdString();
}

// The faders read and take their value in the unit they show: the channel fader in decibels, the
// crossfader in percent of side B, the tempo fader in percent of the track's own tempo.
TEST_F(AccessibilityBridgeTest, fadersReadAndTakeTheirValueInTheUnitTheyShow) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    struct Case {
        QString name;
        double minimum, maximum, step, current, set;
        QString reads;  // what the value text reads after the set
    };
    for (const Case& c : {Case{"Channel fader A", -60.0, 0.0, 0.1, 0.0, -12.5, "-12.5 dB"},
                          Case{"Crossfader", 0.0, 100.0, 1.0, 50.0, 25.0, "25 % B"},
                          Case{"Tempo, deck A", -8.0, 8.0, 0.01, 0.0, 2.5, "+2.50 %"}}) {
        SCOPED_TRACE(c.name.toStdString());
        const auto fader = waitFor([&](const Seen& s) { return s.name == c.name && s.role == "slider"; });
        ASSERT_TRUE(fader);
        ASSERT_TRUE(atspi_.interfaces(fader->element).contains(valueInterface));
        EXPECT_DOUBLE_EQ(atspi_.value(fader->element, "MinimumValue"), c.minimum);
        EXPECT_DOUBLE_EQ(atspi_.value(fader->element, "MaximumValue"), c.maximum);
        EXPECT_DOUBLE_EQ(atspi_.value(fader->element, "MinimumIncrement"), c.step);
        EXPECT_NEAR(atspi_.value(fader->element), c.current, 1e-6);
        ASSERT_TRUE(atspi_.setValue(fader->element, c.set));
        EXPECT_TRUE(eventually([&] { return std::abs(atspi_.value(fader->element) - c.set) < c.step / 2; }))
            << atspi_.value(fader->element);
        EXPECT_TRUE(eventually([&] { return atspi_.description(fader->element).startsWith(c.reads); }))
            << atspi_.description(fader->element).toStdString();
    }
}

// Every section at the window's standard size: no control without a name, no cell that reads
// only its column's title.
TEST_F(AccessibilityBridgeTest, everySectionNamesEveryControlAndCell) {
    static const std::set<QString> interactive{"push button", "toggle button", "check box",   "radio button",
                                               "combo box",   "slider",        "spin button", "page tab",
                                               "menu item",   "text",          "entry"};
    ASSERT_NO_FATAL_FAILURE(start(AppSection::performance));
    for (const AppSection section : AppSections::allCases) {
        SCOPED_TRACE(std::string(AppSections::id(section)));
        ASSERT_NO_FATAL_FAILURE(choose(section));
        QStringList problems;
        const bool clean = eventually([&] {
            problems.clear();
            for (const Seen& s : walk()) {
                const QString where = s.role + " in " + s.parentRole;
                if (interactive.count(s.role) != 0 && s.name.trimmed().isEmpty())
                    problems << "unnamed " + where + " (" + s.description + ")";
                if (isCell(s) && (s.name.trimmed().isEmpty() || columnTitles().count(s.name) != 0 ||
                                  (s.name == s.description && !s.name.isEmpty())))
                    problems << "cell reading \"" + s.name + "\" only (" + s.description + ")";
            }
            return problems.isEmpty();
        });
        EXPECT_TRUE(clean) << problems.join("\n").toStdString();
    }
}


// Every numeric control outside the faders, on each screen that shows one, reads over AT-SPI in
// the unit its screen shows, with its range and step, and a value set there reaches the model:
// the master strip's knobs, the effect cards' mix and parameter knobs, the Auto DJ's tempo limit.
TEST_F(AccessibilityBridgeTest, numericControlsReadAndTakeTheirValueInTheirOwnUnit) {
    struct Case {
        AppSection section;
        QString name;
        double minimum, maximum, step, current, set;
        QString reads;  // how the description starts after the set
    };
    const std::vector<Case> cases{
        // The overview reads the position in percent of the track; a playing deck moves on from it.
        {AppSection::studio, "Track overview, deck A", 0.0, 100.0, 2.0, NAN, 50.0, ""},
        {AppSection::studio, "Level", -60.0, 6.0, 0.1, 0.0, -6.0, "-6 dB"},
        {AppSection::studio, "Cue Mix", 0.0, 1.0, 0.001, 0.0, 0.25, "0.25"},
        {AppSection::studio, "Phones", -60.0, 6.0, 0.1, 0.0, -12.5, "-12.5 dB"},
        // The effects scene's master rack: an echo (mix 35 %, time in beats), a low-pass, a reverb
        // and a compressor.
        {AppSection::effects, "Mix", 0.0, 100.0, 1.0, 35.0, 55.0, "55 %"},
        {AppSection::effects, "Time", 0.0625, 4.0, 0.0, 0.75, 1.0, ""},
        {AppSection::effects, "Pre-delay", 0.0, 200.0, 1.0, 15.0, 40.0, "40 ms"},
        {AppSection::effects, "Threshold", -60.0, 0.0, 0.1, -18.0, -24.5, "-24.5 dB"},
        {AppSection::autoDJ, "Largest tempo change", 1.0, 20.0, 1.0, 8.0, 9.0, "9 percent"},
    };
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio, {"-KOVAScene", "effects"}));
    std::optional<AppSection> shown = AppSection::studio;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        if (shown != c.section) {
            ASSERT_NO_FATAL_FAILURE(choose(c.section));
            shown = c.section;
        }
        const auto control = waitFor([&](const Seen& s) {
            return s.name == c.name && (s.role == QLatin1String("slider") || s.role == QLatin1String("spin box"));
        });
        ASSERT_TRUE(control);
        ASSERT_TRUE(atspi_.interfaces(control->element).contains(valueInterface)) << control->role.toStdString();
        EXPECT_DOUBLE_EQ(atspi_.value(control->element, "MinimumValue"), c.minimum);
        EXPECT_DOUBLE_EQ(atspi_.value(control->element, "MaximumValue"), c.maximum);
        EXPECT_DOUBLE_EQ(atspi_.value(control->element, "MinimumIncrement"), c.step);
        const double near = std::isnan(c.current) ? 3.0 : c.step > 0 ? c.step / 2 : 1e-6;
        if (!std::isnan(c.current)) {
            EXPECT_NEAR(atspi_.value(control->element), c.current, near);
        }
        ASSERT_TRUE(atspi_.setValue(control->element, c.set));
        EXPECT_TRUE(eventually([&] { return std::abs(atspi_.value(control->element) - c.set) < near; }))
            << atspi_.value(control->element);
        EXPECT_TRUE(eventually([&] { return atspi_.description(control->element).startsWith(c.reads); }))
            << atspi_.description(control->element).toStdString();
    }
}

// The trim handles read and take their time in seconds into the take, within its length, in the
// step the keyboard moves them by.
TEST_F(AccessibilityBridgeTest, trimHandlesReadAndTakeSecondsOfTheTake) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::recording));
    ASSERT_NO_FATAL_FAILURE(recordASecond());
    const auto handle = [&](const char* name) {
        return waitFor([&](const Seen& s) { return s.name == QLatin1String(name) && s.role == "slider"; });
    };
    const auto start = handle("Trim start");
    const auto end = handle("Trim end");
    ASSERT_TRUE(start && end);
    for (const Seen& h : {*start, *end}) {
        SCOPED_TRACE(h.name.toStdString());
        ASSERT_TRUE(atspi_.interfaces(h.element).contains(valueInterface));
        const double length = atspi_.value(h.element, "MaximumValue");
        EXPECT_GE(length, 1.0);
        EXPECT_DOUBLE_EQ(atspi_.value(h.element, "MinimumValue"), 0.0);
        EXPECT_DOUBLE_EQ(atspi_.value(h.element, "MinimumIncrement"), std::max(length / 200, 0.05));
        EXPECT_DOUBLE_EQ(atspi_.value(h.element), h.name == "Trim start" ? 0.0 : length);
    }
    ASSERT_TRUE(atspi_.setValue(start->element, 0.5));
    EXPECT_TRUE(eventually([&] { return std::abs(atspi_.value(start->element) - 0.5) < 1e-6; }))
        << atspi_.value(start->element);
    const QString reads = QString::fromStdString(formatTime(0.5, true));
    EXPECT_TRUE(eventually([&] { return atspi_.description(start->element) == reads; }))
        << atspi_.description(start->element).toStdString();
    // The typed times read their unit with their number.
    for (const char* field : {"Start", "End", "Fade in", "Fade out"}) {
        const auto typed = find([&](const Seen& s) { return s.name == QLatin1String(field) && s.role == "text"; });
        ASSERT_TRUE(typed) << field;
        EXPECT_EQ(typed->description.toStdString(), "seconds") << field;
    }
}

// The settings window's steppers read their number with its range and step, and a number set over
// AT-SPI is stored as the arrows store it.
TEST_F(AccessibilityBridgeTest, settingsSteppersReadAndTakeTheirNumber) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "ai"}));
    ASSERT_TRUE(readWindow("Settings")) << "the settings window never opened";
    const auto stepper = waitFor([](const Seen& s) { return s.name == "Requests per hour" && s.role == "spin box"; });
    ASSERT_TRUE(stepper);
    ASSERT_TRUE(atspi_.interfaces(stepper->element).contains(valueInterface));
    EXPECT_DOUBLE_EQ(atspi_.value(stepper->element, "MinimumValue"), 1.0);
    EXPECT_DOUBLE_EQ(atspi_.value(stepper->element, "MaximumValue"), 600.0);
    EXPECT_DOUBLE_EQ(atspi_.value(stepper->element, "MinimumIncrement"), 5.0);
    EXPECT_DOUBLE_EQ(atspi_.value(stepper->element), 60.0);
    // Its arrows stay buttons of their own.
    EXPECT_TRUE(find([](const Seen& s) { return s.name == "Requests per hour, increase"; }));
    ASSERT_TRUE(atspi_.setValue(stepper->element, 120.0));
    EXPECT_TRUE(eventually([&] { return atspi_.value(stepper->element) == 120.0; }));
    // The stored limit is what the usage line counts against.
    EXPECT_TRUE(waitFor([](const Seen& s) { return s.name == "0 / 120"; })) << "the limit was not stored";
}

// A queue of a hundred thousand tracks hands a screen reader the rows it shows: the list's
// children are those rows, top to bottom from the first row shown, each reached again by its
// index, and asking for them makes no element for the rest.
TEST_F(AccessibilityBridgeTest, autoDJQueueOfAHundredThousandTracksHandsOverTheRowsOnScreen) {
    fillLibrary(100000);
    ASSERT_NO_FATAL_FAILURE(start(AppSection::autoDJ, {}, false));
    // The summary counts the whole queue once it is listed.
    ASSERT_TRUE(eventually([&] {
        return findWithoutLongLists([](const Seen& s) { return s.name.startsWith("100000 tracks \u00b7 "); })
            .has_value();
    })) << "the queue never held the library";
    std::optional<Seen> queue;
    ASSERT_TRUE(eventually([&] {
        queue = findWithoutLongLists([](const Seen& s) { return s.role == "list" && s.name == "Queue"; });
        return queue && atspi_.childCount(queue->element) > 0;
    })) << "no queue list with rows";
    const QRect box = atspi_.extents(queue->element);
    const int count = atspi_.childCount(queue->element);
    // A row is 38 points tall: the list shows its height's worth, and one row more cut at each edge.
    ASSERT_LE(count, box.height() / 38 + 2) << "the list hands over more than the rows on screen";
    // Not scrolled: the first row shown is the queue's first.
    expectRowsOnScreen(queue->element, box, [](int i, const QString& name) {
        EXPECT_TRUE(name.startsWith(QString::number(i + 1) + ". Track ")) << name.toStdString();
    });
}

// A trace of 5,000 lines, as tall as its rows inside the simulator's scroll area, hands a screen
// reader the rows that area shows: the list's children are those rows, top to bottom, each within
// the part of the list on screen, however many the trace holds.
TEST_F(AccessibilityBridgeTest, simulatorTraceOfFiveThousandLinesHandsOverTheRowsOnScreen) {
    const std::filesystem::path script = dir_.path() / "Ticks.kovadj";
    {
        std::ofstream out(script);
        out << "automation \"Ticks\" {\n    repeat 5000 {\n        print(\"tick\")\n    }\n}\n";
    }
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation,
                                  {"-KOVAAutomationTab", "simulator", "-KOVAAutomationSourceFile",
                                   QString::fromStdString(script.string())},
                                  false));
    std::optional<Seen> trace;
    ASSERT_TRUE(eventually([&] {
        trace = findWithoutLongLists([](const Seen& s) { return s.role == "list" && s.name == "Trace"; });
        return trace && atspi_.childCount(trace->element) > 0;
    })) << "no trace list named \"Trace\" with rows";
    // The part of the list on screen: every element around it clips it.
    QRect shown = atspi_.extents(trace->element);
    for (Element at = atspi_.parent(trace->element); at.valid() && at.path != window_.path;
         at = atspi_.parent(at))
        shown &= atspi_.extents(at);
    ASSERT_FALSE(shown.isEmpty());
    const int count = atspi_.childCount(trace->element);
    ASSERT_LT(count, 500) << "the list hands over more than the rows on screen";
    const int rowHeight = atspi_.extents(atspi_.childAt(trace->element, 0)).height();
    ASSERT_GT(rowHeight, 0);
    // Each row shown, and one more cut at each edge at most.
    EXPECT_LE(count, shown.height() / rowHeight + 2);
    expectRowsOnScreen(trace->element, shown, [](int, const QString& name) {
        EXPECT_TRUE(name.startsWith("Beat ")) << name.toStdString();
    });
}

// Thirty automations started from the console: on the Perform screen their list scrolls within its
// panel, and a screen reader still reaches every row, each run's name and its Stop, those scrolled
// out of the list's view too; the list's scroll bar, moved to its end over the bus, brings the last
// row into view.
TEST_F(AccessibilityBridgeTest, everyRowOfALongRunListIsReachedAndItsScrollBarScrollsIt) {
    constexpr int runs = 30;
    QStringList lines;
    for (int i = 0; i < runs; ++i) lines << QStringLiteral("wait 64 beats");
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation, {"-KOVAConsoleScript", lines.join(';')}, false));
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::performance));
    std::optional<Seen> list;
    std::vector<Seen> stops;
    int names = 0;
    ASSERT_TRUE(eventually([&] {
        list.reset();
        stops.clear();
        names = 0;
        for (const Seen& s : walk()) {
            if (s.name == QLatin1String("Running automations")) list = s;
            if (s.role == "push button" && s.name == QLatin1String("Stop")) stops.push_back(s);
            if (s.role == "label" && s.name == QLatin1String("console")) ++names;
        }
        return list && stops.size() == static_cast<std::size_t>(runs) && names == runs;
    })) << stops.size() << " Stops and " << names << " names of " << runs << " runs";
    const QRect shown = atspi_.extents(list->element);
    const Element& last = stops.back().element;
    EXPECT_FALSE(shown.contains(atspi_.extents(last))) << "the list needs no scrolling";
    std::optional<Seen> bar;
    for (const Seen& s : walk(list->element))
        if (s.role == "scroll bar") bar = s;
    ASSERT_TRUE(bar) << "no scroll bar on the list";
    ASSERT_TRUE(atspi_.setValue(bar->element, atspi_.value(bar->element, "MaximumValue")));
    EXPECT_TRUE(eventually([&] { return shown.contains(atspi_.extents(last)); }));
    EXPECT_FALSE(shown.contains(atspi_.extents(stops.front().element)));
}

// The lists of the Automation Studio's bottom panel and of the documentation's search read with
// the names their screens give them: the console's output, the problems, both traces (the
// simulator's and the debugger's) and the log, each reached as a screen reader's user reaches it,
// by pressing its tab; the search results found by a search.
TEST_F(AccessibilityBridgeTest, studioAndDocsListsReadTheNamesTheirScreensGiveThem) {
    const std::filesystem::path script = dir_.path() / "Names.kovadj";
    {
        // A print to list, and one after the stop for the problems to warn of.
        std::ofstream out(script);
        out << "automation \"Names\" {\n    print(\"hello\")\n    stop\n    print(\"never\")\n}\n";
    }
    ASSERT_NO_FATAL_FAILURE(start(
        AppSection::automation,
        {"-KOVAAutomationSourceFile", QString::fromStdString(script.string()), "-KOVAConsoleScript", "help"},
        false));
    const auto press = [&](const QString& name) {
        const auto button = waitFor([&](const Seen& s) { return s.name == name && s.role == "push button"; });
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(atspi_.press(button->element)) << name.toStdString();
    };
    const auto listNamed = [&](const QString& name) {
        return waitFor([&](const Seen& s) { return s.role == "list" && s.name == name && s.children > 0; })
            .has_value();
    };
    EXPECT_TRUE(listNamed("Console output"));
    ASSERT_NO_FATAL_FAILURE(press("Problems"));
    EXPECT_TRUE(listNamed("Problems"));
    ASSERT_NO_FATAL_FAILURE(press("Simulator"));
    ASSERT_NO_FATAL_FAILURE(press("Simulate"));
    EXPECT_TRUE(listNamed("Trace")) << "the simulator's trace";
    ASSERT_NO_FATAL_FAILURE(press("Debugger"));
    ASSERT_NO_FATAL_FAILURE(press("Start Debugging"));
    EXPECT_TRUE(listNamed("Trace")) << "the debugger's trace";
    ASSERT_NO_FATAL_FAILURE(press("Run"));
    ASSERT_NO_FATAL_FAILURE(press("Log"));
    EXPECT_TRUE(listNamed("Log"));

    ASSERT_NO_FATAL_FAILURE(choose(AppSection::docs));
    const auto search = waitFor([](const Seen& s) { return s.name == "Search the documentation"; });
    ASSERT_TRUE(search) << "no search field";
    ASSERT_TRUE(atspi_.setText(search->element, "deck"));
    EXPECT_TRUE(listNamed("Search results"));
}

// Each notice is heard as a screen reader on Linux hears one: the notice shows on the bus as a
// notification named by its text, once for every notice posted, the same text posted again while
// it is up included. The listener registers for the event as a screen reader does.
TEST_F(AccessibilityBridgeTest, everyNoticeIsHeardOnTheBusAsANotificationOfItsText) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::effects));
    const auto bypass =
        waitFor([](const Seen& s) { return s.name == "Bypass All" && s.role == "push button"; });
    const auto stop =
        waitFor([](const Seen& s) { return s.name == "Emergency Stop" && s.role == "push button"; });
    ASSERT_TRUE(bypass && stop);
    Signals told;
    ASSERT_TRUE(hear(told, {"object:state-changed:showing"}, "StateChanged"));
    // Asked after the registration, so the application has taken the listener in.
    ASSERT_EQ(atspi_.role(bypass->element).toStdString(), "push button");

    // The notifications shown, in the order heard.
    const QRegularExpression shownSignal(
        "path=(\\S+); interface=org\\.a11y\\.atspi\\.Event\\.Object; "
        "member=StateChanged\\n\\s*string \"showing\"\\n\\s*int32 1");
    std::map<QString, bool> isNotification;
    const auto heard = [&] {
        std::vector<Element> out;
        for (const auto& m : shownSignal.globalMatch(told.read())) {
            const Element e{window_.service, m.captured(1)};
            const auto known = isNotification.find(e.path);
            const bool notification = known != isNotification.end()
                                          ? known->second
                                          : (isNotification[e.path] = atspi_.role(e) == "notification");
            if (notification) out.push_back(e);
        }
        return out;
    };
    const QString bypassed = "Every effect bypassed";
    const QString stopped = "Emergency stop: automations stopped, effects bypassed";
    ASSERT_TRUE(atspi_.press(bypass->element));
    ASSERT_TRUE(eventually([&] { return !heard().empty(); })) << "no notification heard:\n"
                                                              << told.read().right(2000).toStdString();
    const Element notice = heard().front();
    EXPECT_EQ(atspi_.name(notice).toStdString(), bypassed.toStdString());
    // The same text again, while the first is still up, is heard again.
    ASSERT_TRUE(atspi_.press(bypass->element));
    ASSERT_TRUE(eventually([&] { return heard().size() >= 2; })) << "the same notice again was not heard";
    // Another notice. Once the notice reads it, the application has sent all it sends for it; a
    // signal of the test's own sent then is heard after all of it.
    ASSERT_TRUE(atspi_.press(stop->element));
    ASSERT_TRUE(eventually([&] { return atspi_.name(notice) == stopped; })) << "the emergency stop's notice";
    ASSERT_TRUE(atspi_.fence());
    ASSERT_TRUE(eventually([&] { return told.read().contains("member=Fence"); }));
    const std::vector<Element> all = heard();
    EXPECT_EQ(all.size(), 3u) << "each notice is heard once";
    for (const Element& e : all) EXPECT_EQ(e.path.toStdString(), notice.path.toStdString());
}

// The track table's index calls agree for every cell, those of the first rows too: the number
// GetIndexAt gives a cell names that cell again for GetChildAtIndex, GetRowAtIndex,
// GetColumnAtIndex and GetRowColumnExtentsAtIndex, on screen or far below it, and no column
// header or row among the table's children shares it. A column header answers as its column, and
// a row among the children for itself, standing in its row from the first column.
//
// The cell gives that number as its own index in its parent, the row that holds it, which names
// it by that number again: a screen reader, given no cell interface by Qt's bridge, asks the table
// about that index for the cell's row and column, and reads the row's description as the row it
// is on, the track. Given the column instead, it took the cell for a column header.
TEST_F(AccessibilityBridgeTest, trackTableIndexCallsAgreeWithTheCellsTheyName) {
    fillLibrary(300);
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library, {}, false));
    const std::optional<Seen> table = waitForTable(300);
    ASSERT_TRUE(table) << "no table of the 300 tracks";
    const Element t = table->element;
    const int columns = atspi_.property(t, tableInterface, "NColumns").toInt();
    ASSERT_GT(columns, 3);
    const int children = atspi_.childCount(t);
    // The column headers, then the rows on screen from the first.
    const Element lastShown = atspi_.childAt(t, children - 1);
    ASSERT_EQ(atspi_.role(lastShown).toStdString(), "row");
    const int onScreen = children - 1 - columns;
    ASSERT_GT(onScreen, 3);
    ASSERT_LT(onScreen, 299) << "the table shows every row";

    struct Case {
        int row;
        bool showing;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, true}, Case{onScreen, true},
                          Case{299, false}}) {
        for (const int column : {0, 2, columns - 1}) {
            SCOPED_TRACE("row " + std::to_string(c.row) + ", column " + std::to_string(column));
            const Element cell = atspi_.cellAt(t, c.row, column);
            ASSERT_TRUE(cell.valid());
            EXPECT_EQ(atspi_.has(cell, stateShowing), c.showing);
            const std::optional<int> index = atspi_.tableNumber(t, "GetIndexAt", {c.row, column});
            ASSERT_TRUE(index) << "GetIndexAt failed";
            EXPECT_GE(*index, children) << "a cell shares its number with a header or a row";
            EXPECT_EQ(atspi_.childAt(t, *index).path.toStdString(), cell.path.toStdString());
            EXPECT_EQ(atspi_.tableNumber(t, "GetRowAtIndex", {*index}), std::optional<int>(c.row));
            EXPECT_EQ(atspi_.tableNumber(t, "GetColumnAtIndex", {*index}), std::optional<int>(column));
            EXPECT_EQ(atspi_.extentsAtIndex(t, *index),
                      (std::optional<std::array<int, 5>>{{1, c.row, column, 1, 1}}));
            EXPECT_EQ(atspi_.indexInParent(cell), *index);
            const Element holder = atspi_.parent(cell);
            EXPECT_EQ(atspi_.childAt(holder, *index).path.toStdString(), cell.path.toStdString());
            EXPECT_EQ(atspi_.rowDescription(t, c.row).toStdString(), atspi_.name(holder).toStdString());
            EXPECT_TRUE(atspi_.name(holder).startsWith("Track ")) << atspi_.name(holder).toStdString();
        }
    }
    // The last row shown, among the table's children, holds the cell on screen and answers for
    // itself; a column header answers as its column, in no row.
    EXPECT_EQ(atspi_.parent(atspi_.cellAt(t, onScreen, 2)).path, lastShown.path);
    EXPECT_EQ(atspi_.tableNumber(t, "GetRowAtIndex", {children - 1}), std::optional<int>(onScreen));
    EXPECT_EQ(atspi_.tableNumber(t, "GetColumnAtIndex", {children - 1}), std::optional<int>(0));
    for (const int column : {0, 2, columns - 1}) {
        SCOPED_TRACE("header " + std::to_string(column));
        EXPECT_EQ(atspi_.role(atspi_.childAt(t, column)).toStdString(), "column header");
        EXPECT_EQ(atspi_.tableNumber(t, "GetColumnAtIndex", {column}), std::optional<int>(column));
        EXPECT_EQ(atspi_.tableNumber(t, "GetRowAtIndex", {column}), std::optional<int>(-1));
    }
}

// The crossfader moved by keys, as its user moves it: each press of Right is heard once, as a
// change of its value, and the element then reads what the screen shows.
TEST_F(AccessibilityBridgeTest, theCrossfaderMovedByKeysIsHeardOncePerStepWithTheTextShown) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    const auto fader = waitFor([](const Seen& s) { return s.name == "Crossfader" && s.role == "slider"; });
    ASSERT_TRUE(fader);
    Signals told;
    ASSERT_TRUE(hear(told, {"object:property-change:accessible-value"}, "PropertyChange"));
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    ASSERT_TRUE(focusOn(fader->element)) << "the crossfader never took the focus";
    ASSERT_TRUE(atspi_.description(fader->element).startsWith("50 % B"))
        << atspi_.description(fader->element).toStdString();
    int steps = 0;
    for (const char* shown : {"52 % B", "54 % B", "56 % B"}) {
        SCOPED_TRACE(shown);
        ASSERT_TRUE(keys.press(test::XKeyboard::right));
        ++steps;
        ASSERT_TRUE(eventually([&] { return atspi_.description(fader->element).startsWith(shown); }))
            << atspi_.description(fader->element).toStdString();
        EXPECT_DOUBLE_EQ(atspi_.value(fader->element), QString(shown).section(' ', 0, 0).toDouble());
        // A step close behind the one before is told once the fader stands still.
        EXPECT_TRUE(heardSoon(
            told, [&] { return heardFrom(told, fader->element.path, "PropertyChange", "accessible-value"); },
            steps))
            << told.read().right(2000).toStdString();
    }
}

// A channel fader down at -inf dB rises by Up to the next value it shows, heard with its text, and
// goes back by Down: the lowest stretch of its travel all reads -inf dB, where each Up used to land
// again, silent.
TEST_F(AccessibilityBridgeTest, aFaderAtMinusInfinityRisesByUpAndIsHeard) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    const auto fader = waitFor([](const Seen& s) { return s.name == "Channel fader A" && s.role == "slider"; });
    ASSERT_TRUE(fader);
    ASSERT_TRUE(atspi_.setValue(fader->element, -60));
    ASSERT_TRUE(eventually([&] { return atspi_.description(fader->element).startsWith("-inf dB"); }))
        << atspi_.description(fader->element).toStdString();
    Signals told;
    ASSERT_TRUE(hear(told, {"object:property-change:accessible-description"}, "PropertyChange"));
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    ASSERT_TRUE(focusOn(fader->element)) << "the fader never took the focus";
    for (const auto& [key, shown] : {std::pair{test::XKeyboard::up, QStringLiteral("-55.9 dB")},
                                     std::pair{test::XKeyboard::up, QStringLiteral("-48.9 dB")},
                                     std::pair{test::XKeyboard::down, QStringLiteral("-55.9 dB")},
                                     std::pair{test::XKeyboard::down, QStringLiteral("-inf dB")}}) {
        SCOPED_TRACE(shown.toStdString());
        ASSERT_TRUE(heardAllSoFar(told));
        const qsizetype from = told.read().size();
        ASSERT_TRUE(keys.press(key));
        ASSERT_TRUE(eventually([&] { return atspi_.description(fader->element).startsWith(shown); }))
            << atspi_.description(fader->element).toStdString();
        EXPECT_TRUE(eventually([&] {
            const QStringList heard = heardTexts(told.read().mid(from), fader->element.path, "accessible-description");
            return !heard.isEmpty() && heard.back().startsWith(shown);
        })) << told.read().mid(from).toStdString();
    }
}

// The crossfader run over by a held key is heard at its first step and at its last value: the
// steps between, which a reader would still be speaking after the fader had stopped, are not
// sent one by one, and the last the fader tells is its description with the value it ended on.
TEST_F(AccessibilityBridgeTest, aCrossfaderRunEndsHeardAtItsLastValue) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    const auto fader = waitFor([](const Seen& s) { return s.name == "Crossfader" && s.role == "slider"; });
    ASSERT_TRUE(fader);
    Signals told;
    ASSERT_TRUE(hear(
        told, {"object:property-change:accessible-value", "object:property-change:accessible-description"},
        "PropertyChange"));
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    ASSERT_TRUE(focusOn(fader->element)) << "the crossfader never took the focus";
    ASSERT_TRUE(atspi_.description(fader->element).startsWith("50 % B"));
    ASSERT_TRUE(heardAllSoFar(told));
    const qsizetype from = told.read().size();
    // The fader's own events from here on, in order: "value", or the description's text.
    const auto events = [&] {
        const QRegularExpression signal(
            "path=" + QRegularExpression::escape(fader->element.path) +
            "; interface=org\\.a11y\\.atspi\\.Event\\.Object; member=PropertyChange\\n\\s*string "
            "\"accessible-(value|description)\"\\n"
            "\\s*int32 -?\\d+\\n\\s*int32 -?\\d+\\n\\s*variant\\s+(string \"([^\\n]*)\"\\n|)");
        QStringList out;
        for (const auto& m : signal.globalMatch(told.read().mid(from)))
            out << (m.captured(1) == QLatin1String("value") ? QStringLiteral("value") : m.captured(3));
        return out;
    };
    // 25 steps of 2 %, as fast as the keys come.
    for (int step = 0; step < 25; ++step) ASSERT_TRUE(keys.press(test::XKeyboard::right));
    ASSERT_TRUE(eventually([&] { return atspi_.description(fader->element).startsWith("100 % B"); }))
        << atspi_.description(fader->element).toStdString();
    ASSERT_TRUE(eventually([&] { return !events().isEmpty() && events().back().startsWith("100 % B"); }))
        << events().join(" | ").toStdString();
    ASSERT_TRUE(heardAllSoFar(told));
    const QStringList heard = events();
    EXPECT_TRUE(heard.back().startsWith("100 % B")) << heard.join(" | ").toStdString();
    const QStringList texts = heard.filter(QStringLiteral("% B"));
    // The run's start and its end; a busy machine, which may handle the keys in two runs, one more.
    EXPECT_LE(texts.size(), 3) << "the steps between were told one by one: "
                               << heard.join(" | ").toStdString();
    int previous = 0;
    for (const QString& text : texts) {
        const int percent = text.section(' ', 0, 0).toInt();
        EXPECT_GT(percent, previous) << "an older value after a newer one: "
                                     << heard.join(" | ").toStdString();
        previous = percent;
    }
}

// An on/off chip reads as a check box, checked while it is on; Space on it and its Toggle action
// each turn it over once, and each turn is heard as its checked state.
TEST_F(AccessibilityBridgeTest, aChipReadsCheckedAndEachToggleIsHeard) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    // Quantize is on for a deck from the start.
    const auto chip = waitFor([](const Seen& s) { return s.name == "Quantize, deck A" && s.sensitive; });
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->role.toStdString(), "check box");
    EXPECT_TRUE(atspi_.has(chip->element, stateChecked));
    EXPECT_EQ(actionNames(atspi_, chip->element).count("Toggle"), 1)
        << actionNames(atspi_, chip->element).join(",").toStdString();
    Signals told;
    ASSERT_TRUE(hear(told, {"object:state-changed:checked"}, "StateChanged"));
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    ASSERT_TRUE(focusOn(chip->element));
    struct Turn {
        bool byKey;
        bool on;  // after the turn
    };
    int turns = 0;
    for (const Turn turn : {Turn{true, false}, Turn{true, true}, Turn{false, false}}) {
        SCOPED_TRACE(std::string(turn.byKey ? "Space" : "Toggle") + (turn.on ? " on" : " off"));
        ASSERT_TRUE(turn.byKey ? keys.press(test::XKeyboard::space) : atspi_.press(chip->element));
        ++turns;
        ASSERT_TRUE(eventually([&] { return atspi_.has(chip->element, stateChecked) == turn.on; }));
        EXPECT_TRUE(atspi_.description(chip->element).startsWith(turn.on ? "on" : "off"))
            << atspi_.description(chip->element).toStdString();
        ASSERT_TRUE(heardAllSoFar(told));
        EXPECT_EQ(heardFrom(told, chip->element.path, "StateChanged", "checked"), turns)
            << told.read().right(2000).toStdString();
        EXPECT_EQ(heardFrom(told, chip->element.path, "StateChanged", "checked", turn.on ? 1 : 0),
                  turn.on ? turns / 2 : (turns + 1) / 2);
    }
}

// A control that folds something open or shut, or one choice of a few, tells each change as its
// state, both ways: a category of presets and the Script Explorer's toggle as the pair of
// expanded and collapsed states a reader keeps (a state whose change Qt's bridge does not pass
// on), so that what the reader keeps reads "expanded" once it opens and "collapsed" again once it
// shuts; a tab of the bottom panel as selected, and the tab it replaces as no longer selected.
TEST_F(AccessibilityBridgeTest, foldsAndChoicesAreHeardAsTheirStateChanges) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation));
    Signals told;
    ASSERT_TRUE(hear(told,
                     {"object:state-changed:expanded", "object:state-changed:collapsed", "object:state-changed:selected"},
                     "StateChanged"));
    struct Fold {
        QString name;
        bool open;  // at first
    };
    for (const Fold& c : {Fold{"Echo", false}, Fold{"Open (Script Explorer)", true}}) {
        SCOPED_TRACE(c.name.toStdString());
        const auto control =
            waitFor([&](const Seen& s) { return s.name == c.name && s.role == "push button"; });
        ASSERT_TRUE(control);
        EXPECT_TRUE(atspi_.has(control->element, stateExpandable));
        ASSERT_EQ(atspi_.has(control->element, stateExpanded), c.open);
        EXPECT_EQ(atspi_.has(control->element, stateCollapsed), !c.open);
        ReaderStates kept{atspi_.states(control->element)};
        std::size_t before = heardStates(told, control->element.path).size();
        // Pressed twice: opened and shut again, or shut and opened again.
        for (const bool open : {!c.open, c.open}) {
            SCOPED_TRACE(open ? "opened" : "shut");
            ASSERT_TRUE(atspi_.press(control->element));
            ASSERT_TRUE(eventually([&] { return atspi_.has(control->element, stateExpanded) == open; }));
            EXPECT_TRUE(heardSoon(told, [&] { return static_cast<int>(heardStates(told, control->element.path).size()); },
                                  static_cast<int>(before) + 2));
            const auto states = heardStates(told, control->element.path);
            const std::vector<std::pair<std::string, bool>> now(states.begin() + static_cast<std::ptrdiff_t>(before),
                                                                states.end());
            const std::vector<std::pair<std::string, bool>> pair{{"collapsed", !open}, {"expanded", open}};
            EXPECT_EQ(now, pair) << told.read().right(2000).toStdString();
            before = states.size();
            for (const auto& [state, on] : now) kept.hear(state, on);
            EXPECT_EQ(kept.has(stateExpanded), open) << "the reader keeps the wrong expanded state";
            EXPECT_EQ(kept.has(stateCollapsed), !open) << "the reader keeps the wrong collapsed state";
        }
    }
    // A tab of the bottom panel: the one chosen selected, the one it replaces not.
    const auto logTab = waitFor([](const Seen& s) { return s.name == "Log" && s.role == "push button"; });
    ASSERT_TRUE(logTab);
    const std::optional<Element> log = logTab->element;
    std::optional<Element> shown;
    for (const Element& tab : atspi_.children(atspi_.parent(*log)))
        if (atspi_.has(tab, stateSelected)) shown = tab;
    ASSERT_TRUE(shown) << "no tab of the bottom panel reads as selected";
    ASSERT_FALSE(atspi_.has(*log, stateSelected));
    ReaderStates keptLog{atspi_.states(*log)};
    ReaderStates keptShown{atspi_.states(*shown)};
    ASSERT_TRUE(atspi_.press(*log));
    ASSERT_TRUE(eventually([&] { return atspi_.has(*log, stateSelected) && !atspi_.has(*shown, stateSelected); }));
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, log->path, "StateChanged", "selected", 1); }, 1))
        << told.read().right(2000).toStdString();
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, shown->path, "StateChanged", "selected", 0); }, 1));
    for (const auto& [state, on] : heardStates(told, log->path)) keptLog.hear(state, on);
    for (const auto& [state, on] : heardStates(told, shown->path)) keptShown.hear(state, on);
    EXPECT_TRUE(keptLog.has(stateSelected));
    EXPECT_FALSE(keptShown.has(stateSelected));
}

// The appearance chosen in the settings is heard as the choice selected, and the one it replaces
// as no longer selected; each reads its state ("selected", "not selected") as the other choices
// do, so a reader speaks it on arriving at the choice ("Light push button, not selected"). The new
// state is told once, as the state: a reader that also heard the description that reads it said
// "selected selected" (the studio's 2 Decks / 4 Decks).
TEST_F(AccessibilityBridgeTest, theAppearanceChosenIsHeardAsSelected) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "appearance"}, false));
    ASSERT_TRUE(readWindow("Settings")) << "the settings window never opened";
    Signals told;
    ASSERT_TRUE(hear(told, {"object:state-changed:selected"}, "StateChanged"));
    Signals described;
    ASSERT_TRUE(hear(described, {"object:property-change:accessible-description"}, "PropertyChange"));
    std::vector<Element> choices;
    for (const char* name : {"System", "Dark", "Light"}) {
        const auto choice =
            waitFor([&](const Seen& s) { return s.name == QLatin1String(name) && s.role == "push button"; });
        ASSERT_TRUE(choice) << name;
        choices.push_back(choice->element);
    }
    const auto chosen = std::find_if(choices.begin(), choices.end(),
                                     [&](const Element& e) { return atspi_.has(e, stateSelected); });
    ASSERT_NE(chosen, choices.end()) << "no appearance reads as selected";
    const Element before = *chosen;
    const Element after = chosen == choices.begin() ? choices.back() : choices.front();
    EXPECT_TRUE(atspi_.description(before).startsWith("selected")) << atspi_.description(before).toStdString();
    EXPECT_TRUE(atspi_.description(after).startsWith("not selected")) << atspi_.description(after).toStdString();
    ASSERT_TRUE(atspi_.press(after));
    ASSERT_TRUE(
        eventually([&] { return atspi_.has(after, stateSelected) && !atspi_.has(before, stateSelected); }));
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, after.path, "StateChanged", "selected", 1); }, 1))
        << told.read().right(2000).toStdString();
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, before.path, "StateChanged", "selected", 0); }, 1));
    EXPECT_TRUE(atspi_.description(after).startsWith("selected")) << atspi_.description(after).toStdString();
    EXPECT_TRUE(atspi_.description(before).startsWith("not selected")) << atspi_.description(before).toStdString();
    ASSERT_TRUE(heardAllSoFar(described));
    for (const Element& choice : {after, before}) {
        const QStringList again = heardTexts(described, choice.path, "accessible-description");
        EXPECT_TRUE(again.isEmpty()) << "told again as its description: " << again.join(" | ").toStdString();
    }
}

// What a control tells as a new description or name reaches the bus with the new text as the
// event's data, which is what Orca 43 speaks (Qt's bridge sends the element itself there, and
// Orca says nothing): a hot cue stored by Space is heard as its time, the crossfader stepped by
// Right as "52 % B", the record button as "Stop recording" once pressed and "Record" again.
TEST_F(AccessibilityBridgeTest, aChangeIsHeardWithItsNewTextAsTheEventsData) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    Signals told;
    ASSERT_TRUE(hear(told, {"object:property-change:accessible-description", "object:property-change:accessible-name"},
                     "PropertyChange"));
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    AppSection section = AppSection::studio;
    struct Case {
        AppSection section;
        QString name;      // of the control, before the key
        QString detail;    // the property it tells
        QString heard;     // the text it then reads, a regular expression
    };
    for (const Case& c : {Case{AppSection::studio, "Hot cue 3, deck A", "accessible-description",
                               "^\\d+:\\d\\d\\. Jump to hot cue 3\\."},
                          Case{AppSection::studio, "Crossfader", "accessible-description", "^52 % B"},
                          Case{AppSection::recording, "Record", "accessible-name", "^Stop recording$"},
                          Case{AppSection::recording, "Stop recording", "accessible-name", "^Record$"}}) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.section != section) {
            ASSERT_NO_FATAL_FAILURE(choose(c.section));
            section = c.section;
        }
        const auto control = waitFor([&](const Seen& s) {
            return s.name == c.name && s.sensitive && (s.role == "push button" || s.role == "slider");
        });
        ASSERT_TRUE(control);
        ASSERT_TRUE(focusOn(control->element)) << "the control never took the focus";
        ASSERT_TRUE(heardAllSoFar(told));
        const qsizetype before = heardTexts(told, control->element.path, c.detail).size();
        ASSERT_TRUE(keys.press(c.name == "Crossfader" ? test::XKeyboard::right : test::XKeyboard::space));
        const QRegularExpression shown(c.heard);
        const auto reads = [&] {
            return c.detail == "accessible-name" ? atspi_.name(control->element) : atspi_.description(control->element);
        };
        ASSERT_TRUE(eventually([&] { return shown.match(reads()).hasMatch(); })) << reads().toStdString();
        // Told once the control stands still, with the text it then reads.
        const auto texts = [&] { return heardTexts(told, control->element.path, c.detail).mid(before); };
        EXPECT_TRUE(eventually([&] { return !texts().isEmpty() && texts().back() == reads(); }))
            << texts().join(" | ").toStdString();
        ASSERT_TRUE(heardAllSoFar(told));
        ASSERT_FALSE(texts().isEmpty()) << "the change was never told";
        EXPECT_FALSE(texts().contains("<not a text>")) << texts().join(" | ").toStdString();
        EXPECT_EQ(texts().back().toStdString(), reads().toStdString());
    }
}

// An automation moving four shown controls (the crossfader, channel fader A and two of the EQ
// knobs) sends the screen reader no more than the bound that holds every change nobody asked
// for: a burst, then a few a second, rather than one per control per refresh (thirty a second
// each, which kept Orca seconds behind every key). The bound counts the time the ramp takes here;
// the test asserts no duration. A control the user goes to meanwhile is heard at once as the
// focus, and its own changes are told with their text while the others wait. The ramp's first
// half waits for trigger 2, fired once the window of the count opens: until then nothing moves,
// so no change made before the count waits in the gate to be told inside it. Its second half
// waits for trigger 1, fired once the focus is heard, so the fader moves under the focus however
// long the focus takes to land.
TEST_F(AccessibilityBridgeTest, controlsMovedByAnAutomationAreToldWithinTheBoundAndTheFocusFirst) {
    const std::filesystem::path script = dir_.path() / "Ramp.kovadj";
    {
        std::ofstream out(script);
        out << "automation \"Ramp\" {\n"
               "    on trigger(1) once {\n"
               "        over 8 beats {\n"
               "            mixer.crossfader -> 1\n"
               "            deck.A.volume -> -20dB\n"
               "            deck.B.eq.low -> -20dB\n"
               "            deck.A.eq.high -> -20dB\n"
               "        }\n"
               "    }\n"
               "    on trigger(2) once {\n"
               "        over 12 beats {\n"
               "            mixer.crossfader -> 0.8\n"
               "            deck.A.volume -> -10dB\n"
               "            deck.B.eq.low -> -10dB\n"
               "            deck.A.eq.high -> -10dB\n"
               "        }\n"
               "    }\n"
               "}\n";
    }
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation,
                                  {"-KOVAAutomationSourceFile", QString::fromStdString(script.string())}));
    const Element main = window_;
    const auto editor = waitFor([](const Seen& s) { return s.name == "Script editor" && s.role == "text"; });
    ASSERT_TRUE(editor);
    ASSERT_TRUE(eventually([&] { return atspi_.text(editor->element).contains("\"Ramp\""); }))
        << "the script never opened";
    // The demo plays its first track on deck A; the script then runs on the live mix.
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::studio));
    ASSERT_TRUE(waitFor([](const Seen& s) { return s.name == "Pause deck A"; })) << "deck A never played";
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::automation));
    ASSERT_TRUE(waitFor([](const Seen& s) { return s.name == "Valid"; })) << "the script never validated";
    // A reader listens for every event of the elements.
    for (const char* event : {"object:", "focus:"}) ASSERT_TRUE(atspi_.listenFor(event));
    Signals told;
    ASSERT_TRUE(told.listen(atspi_.address(), QStringList{"type='signal',interface='org.a11y.atspi.Event.Object'",
                                                          "type='signal',interface='org.kova.test'"}));
    // Run on the live mix: deck A plays, so the studio asks first.
    const auto run = waitFor([](const Seen& s) { return s.name == "Run" && s.role == "push button" && s.sensitive; });
    ASSERT_TRUE(run);
    ASSERT_TRUE(atspi_.press(run->element));
    const auto confirm = waitForInAnyWindow([](const Seen& s) { return s.name == "Run on the Live Mix"; });
    ASSERT_TRUE(confirm) << "the studio never asked";
    ASSERT_TRUE(atspi_.press(confirm->element));
    // The button is pressed as a click is shown, a moment later; the question closes then.
    ASSERT_TRUE(eventually([&] { return !atspi_.has(confirm->element, stateShowing); })) << "the question stayed";
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::studio));
    const auto crossfader = waitFor([](const Seen& s) { return s.name == "Crossfader" && s.role == "slider"; });
    const auto faderA = waitFor([](const Seen& s) { return s.name == "Channel fader A" && s.role == "slider"; });
    ASSERT_TRUE(crossfader && faderA);
    const auto percentB = [&] {
        return atspi_.description(crossfader->element).section(QLatin1Char(' '), 0, 0).toInt();
    };
    ASSERT_EQ(percentB(), 50) << "the crossfader moved before the ramp was fired";
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    // From here on the screen stands: what the application sends is the ramp's.
    ASSERT_TRUE(heardAllSoFar(told));
    const qsizetype from = told.read().size();
    const auto counted = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        keys.press(0x32, test::XKeyboard::control | test::XKeyboard::alt));  // Ctrl+Alt+2: Fire Trigger 2
    ASSERT_TRUE(eventually([&] { return percentB() > 50; })) << "the ramp never moved the crossfader";
    // A third of the way, the user goes to channel fader A: its focus is heard before the
    // application answers, never after the changes that wait.
    ASSERT_TRUE(eventually([&] { return percentB() >= 65; }));
    ASSERT_TRUE(atspi_.grabFocus(faderA->element));
    ASSERT_TRUE(heardAllSoFar(told));
    EXPECT_EQ(heardFrom(told, faderA->element.path, "StateChanged", "focused", 1), 1) << "the focus waited";
    const qsizetype focused = told.read().size();
    // The first half over, the second moves the controls on under the focus.
    ASSERT_TRUE(eventually([&] { return percentB() == 80; })) << "the first half never ended";
    ASSERT_TRUE(
        keys.press(0x31, test::XKeyboard::control | test::XKeyboard::alt));  // Ctrl+Alt+1: Fire Trigger 1
    ASSERT_TRUE(eventually([&] { return percentB() == 100; })) << "the ramp never ended";
    ASSERT_TRUE(heardAllSoFar(told));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - counted).count();
    const QString during = told.read().mid(from);
    const QRegularExpression sent("sender=" + QRegularExpression::escape(main.service) +
                                  " [^\\n]*interface=org\\.a11y\\.atspi\\.Event\\.Object;");
    const int events = matches(sent, during);
    // A burst of each kind, then each kind's rate; the focus change and the notices pass at once.
    const double bound = AccessibleEventRate::burst + AccessibleEventRate::focusBurst +
                         (AccessibleEventRate::perSecond + AccessibleEventRate::focusPerSecond) * seconds + 12;
    EXPECT_LE(events, bound) << events << " events in " << seconds << " s";
    // The focused fader's own changes were told, with their text, while it moved.
    const QStringList faderTexts = heardTexts(told.read().mid(focused), faderA->element.path, "accessible-description");
    EXPECT_FALSE(faderTexts.isEmpty()) << "the focused fader's changes were held back";
    EXPECT_FALSE(faderTexts.contains("<not a text>")) << faderTexts.join(" | ").toStdString();
}

// A section's screen, built anew as the section is chosen, is told to a listening reader in a
// few events: the screen shown (not each of its hundreds of widgets shown one by one), its focus
// and its name, not every name its controls were given while it was built, which no reader could
// have met yet.
TEST_F(AccessibilityBridgeTest, aSectionBuiltAnewIsToldInAFewEvents) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    for (const char* event : {"object:", "focus:"}) ASSERT_TRUE(atspi_.listenFor(event));
    Signals told;
    ASSERT_TRUE(told.listen(atspi_.address(), QStringList{"type='signal',interface='org.a11y.atspi.Event.Object'",
                                                          "type='signal',interface='org.kova.test'"}));
    const QRegularExpression sent("sender=" + QRegularExpression::escape(window_.service) +
                                  " [^\\n]*interface=org\\.a11y\\.atspi\\.Event\\.Object;");
    for (const AppSection section : {AppSection::library, AppSection::automation, AppSection::studio}) {
        const QString title = QString::fromStdString(std::string(AppSections::title(section)));
        SCOPED_TRACE(title.toStdString());
        ASSERT_TRUE(heardAllSoFar(told));
        const qsizetype from = told.read().size();
        ASSERT_NO_FATAL_FAILURE(choose(section));
        // Built once its name is announced, which comes after the screen and its focus.
        ASSERT_TRUE(eventually([&] { return heardNotice(told, from, title).has_value(); }))
            << "the section was never announced";
        ASSERT_TRUE(heardAllSoFar(told));
        const int events = matches(sent, told.read().mid(from));
        EXPECT_LE(events, 120) << told.read().mid(from).right(3000).toStdString();
    }
}

// A settings picker moved by the arrow keys tells its new item once, and only the new one: its
// tooltip, which repeats the item, is told after it has changed too, not with the item it left.
TEST_F(AccessibilityBridgeTest, aSettingsPickersChangeIsToldWithItsNewItemOnly) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "audio"}));
    ASSERT_TRUE(readWindow("Settings")) << "the settings window never opened";
    const auto picker =
        waitFor([](const Seen& s) { return s.name == "Buffer size" && s.role == "combo box"; });
    ASSERT_TRUE(picker);
    Signals told;
    ASSERT_TRUE(hear(told, {"object:property-change:accessible-description"}, "PropertyChange"));
    test::XKeyboard keys;
    ASSERT_TRUE(keys.focus(QStringLiteral("Settings")));
    ASSERT_TRUE(focusOn(picker->element)) << "the picker never took the focus";
    const auto items = [&] { return heardTexts(told, picker->element.path, "accessible-description"); };
    for (const std::uint32_t key : {test::XKeyboard::down, test::XKeyboard::up, test::XKeyboard::down}) {
        const QString left = atspi_.description(picker->element);
        SCOPED_TRACE(left.toStdString());
        ASSERT_TRUE(heardAllSoFar(told));
        const qsizetype before = items().size();
        ASSERT_TRUE(keys.press(key));
        ASSERT_TRUE(eventually([&] { return atspi_.description(picker->element) != left; }))
            << "the item never changed";
        const QString shown = atspi_.description(picker->element);
        EXPECT_FALSE(shown.contains(left)) << shown.toStdString();
        EXPECT_TRUE(heardSoon(
            told, [&] { return static_cast<int>(items().size() - before); }, 1))
            << items().mid(before).join(" | ").toStdString();
        EXPECT_EQ(items().mid(before).join(" | ").toStdString(), shown.toStdString());
    }
}

// Settings → Audio's running figures (the last render's time and the load, which change with
// every render) are read whenever a reader asks for them and never told: a reader resting on
// the page is not made to speak them thirty times a second.
TEST_F(AccessibilityBridgeTest, theAudioPagesRunningFiguresAreReadNotTold) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "audio"}));
    ASSERT_TRUE(readWindow("Settings")) << "the settings window never opened";
    Signals told;
    ASSERT_TRUE(hear(told, {"object:property-change:accessible-description", "object:property-change:accessible-name",
                            "object:property-change:accessible-value"},
                     "PropertyChange"));
    for (const char* name : {"Render time, last", "Load"}) {
        SCOPED_TRACE(name);
        const auto figure = waitFor([&](const Seen& s) { return s.name == QLatin1String(name) && s.role == "label"; });
        ASSERT_TRUE(figure);
        // It moves: the demo plays on deck A, and each render's time differs.
        const QString first = atspi_.description(figure->element);
        if (QLatin1String(name) == QLatin1String("Render time, last")) {
            ASSERT_TRUE(eventually([&] { return atspi_.description(figure->element) != first; })) << "it never moved";
        }
        ASSERT_TRUE(heardAllSoFar(told));
        EXPECT_EQ(heardFrom(told, figure->element.path, "PropertyChange", "accessible-description"), 0)
            << told.read().right(2000).toStdString();
        for (const Element& line : atspi_.children(figure->element))
            EXPECT_EQ(heardFrom(told, line.path, "PropertyChange", "accessible-name"), 0);
    }
}

// Text set in the script editor over the bus goes in as typed text does, within the limits
// typing keeps: more than 8 accents on a letter, a line over 2,000 characters or a script over
// its size is refused, with the refusal typing gives, and the text stays as it was; text within
// them goes in.
TEST_F(AccessibilityBridgeTest, textSetInTheScriptEditorOverTheBusKeepsTheLimitsOfTyping) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation, {}, false));
    const auto editor = waitFor([](const Seen& s) { return s.name == "Script editor" && s.role == "text"; });
    ASSERT_TRUE(editor);
    Signals told;
    ASSERT_TRUE(hear(told, {"object:state-changed:showing"}, "StateChanged"));
    const QString before = atspi_.text(editor->element);
    ASSERT_FALSE(before.isEmpty());
    QString longScript;
    while (longScript.size() < 300000) longScript += QStringLiteral("// ") + QString(56, QLatin1Char('x')) + '\n';
    struct Case {
        const char* what;
        QString text;
    };
    for (const Case& c : {Case{"nine accents on a letter", "// e" + QString(9, QChar(0x0301)) + '\n'},
                          Case{"a line of 2,001 characters", "// " + QString(1998, QLatin1Char('x'))},
                          Case{"300,000 characters", longScript}}) {
        SCOPED_TRACE(c.what);
        const qsizetype heardBefore = told.read().size();
        ASSERT_TRUE(atspi_.setText(editor->element, c.text));
        // The refusal typing gives, heard as a notice.
        EXPECT_TRUE(eventually([&] { return heardNotice(told, heardBefore, "Not typed: ").has_value(); }))
            << "no refusal was heard";
        const QString after = atspi_.text(editor->element);
        EXPECT_TRUE(after == before) << "the text went in: " << after.size() << " characters, "
                                     << after.left(80).toStdString() << "…";
    }
    const QString within = QStringLiteral("automation \"Within\" {\n    mixer.crossfader = 0.5\n}\n");
    ASSERT_TRUE(atspi_.setText(editor->element, within));
    EXPECT_TRUE(eventually([&] { return atspi_.text(editor->element) == within; }))
        << atspi_.text(editor->element).toStdString();
}

// A screen reader speaks a line as the attribute runs along it give it, run by run (Orca 43 does):
// every line of the script editor and a line field's text read whole that way, and the run around
// a line's last character holds it.
TEST_F(AccessibilityBridgeTest, aLineIsReadWholeThroughItsAttributeRuns) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation, {}, false));
    const auto editor = waitFor([](const Seen& s) { return s.name == "Script editor" && s.role == "text"; });
    ASSERT_TRUE(editor);
    const auto field = waitFor([](const Seen& s) { return s.name == "Search scripts" && s.role == "text"; });
    ASSERT_TRUE(field);
    struct Case {
        const char* what;
        Element element;
        QString text;
    };
    for (const Case& c : {Case{"the script editor", editor->element,
                               "// Bass Swap\nautomation \"Swap\" {\n    mixer.crossfader = 0.5\n}\n"},
                          Case{"a line field", field->element, "128"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(atspi_.setText(c.element, c.text));
        ASSERT_TRUE(eventually([&] { return atspi_.text(c.element) == c.text; })) << atspi_.text(c.element).toStdString();
        int lineStart = 0;
        for (const QString& line : c.text.split(QLatin1Char('\n'))) {
            const int lineEnd = lineStart + static_cast<int>(line.size());
            for (const bool withDefaults : {false, true}) {
                SCOPED_TRACE(line.toStdString() + (withDefaults ? " (with defaults)" : ""));
                QString read;
                for (int at = lineStart; at < lineEnd;) {
                    const auto run = atspi_.attributeRun(c.element, at, withDefaults);
                    ASSERT_TRUE(run) << "no attribute run at " << at;
                    if (run->first > at || run->second <= at) break;
                    read += c.text.mid(at, std::min(run->second, lineEnd) - at);
                    at = run->second;
                }
                EXPECT_EQ(read.toStdString(), line.toStdString());
                if (line.isEmpty()) continue;
                const auto last = atspi_.attributeRun(c.element, lineEnd - 1, withDefaults);
                ASSERT_TRUE(last);
                EXPECT_TRUE(last->first <= lineEnd - 1 && lineEnd - 1 < last->second)
                    << "the run around the last character: " << last->first << "-" << last->second;
            }
            lineStart = lineEnd + 1;
        }
    }
}

// The editor's document tabs read as page tabs of one list, "Open scripts", the active
// document's selected; when a new document comes, its tab reads as selected and the one it
// replaces is heard as no longer selected, and pressing a tab selects it again, heard both ways.
TEST_F(AccessibilityBridgeTest, theActiveDocumentsTabReadsAsSelected) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation, {}, false));
    const auto first = waitFor([](const Seen& s) { return s.role == "page tab" && s.name.startsWith("Untitled"); });
    ASSERT_TRUE(first) << "no document tab reads as a page tab";
    EXPECT_TRUE(atspi_.has(first->element, stateSelected));
    const Element list = atspi_.parent(first->element);
    EXPECT_EQ(atspi_.role(list).toStdString(), "page tab list");
    EXPECT_EQ(atspi_.name(list).toStdString(), "Open scripts");
    Signals told;
    ASSERT_TRUE(hear(told, {"object:state-changed:selected"}, "StateChanged"));
    const auto create = waitFor([](const Seen& s) { return s.name == "New" && s.role == "push button" && s.sensitive; });
    ASSERT_TRUE(create);
    ASSERT_TRUE(atspi_.press(create->element));
    std::optional<Element> second;
    ASSERT_TRUE(eventually([&] {
        for (const Element& tab : atspi_.children(list))
            if (tab.path != first->element.path && atspi_.role(tab) == "page tab" && atspi_.has(tab, stateSelected))
                second = tab;
        return second.has_value() && !atspi_.has(first->element, stateSelected);
    })) << "the new document's tab never read as selected";
    // The tab left is told; the new one, which no reader has met yet, is read as it shows.
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, first->element.path, "StateChanged", "selected", 0); }, 1))
        << told.read().right(2000).toStdString();
    ASSERT_TRUE(atspi_.press(first->element));
    EXPECT_TRUE(eventually([&] { return atspi_.has(first->element, stateSelected) && !atspi_.has(*second, stateSelected); }));
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, first->element.path, "StateChanged", "selected", 1); }, 1));
    EXPECT_TRUE(heardSoon(told, [&] { return heardFrom(told, second->path, "StateChanged", "selected", 0); }, 1));
}

// Text set in the console's field through the bus is taken as typed: Return then runs it, and
// its line shows in the output.
TEST_F(AccessibilityBridgeTest, textSetInTheConsoleThroughTheBusRunsOnReturn) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation));
    const auto tab = waitFor([](const Seen& s) { return s.name == "Console" && s.role == "push button"; });
    ASSERT_TRUE(tab);
    ASSERT_TRUE(atspi_.press(tab->element));
    const auto field = waitFor([](const Seen& s) { return s.name == "Console input"; });
    ASSERT_TRUE(field);
    ASSERT_TRUE(atspi_.setText(field->element, "version"));
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    ASSERT_TRUE(focusOn(field->element));
    ASSERT_TRUE(keys.press(test::XKeyboard::enter));
    EXPECT_TRUE(waitFor([](const Seen& s) { return s.name == "> version"; })) << "the line never ran";
}

// No element tells a value change it cannot give: Qt's bridge passes a value change on only for
// an element that offers its number, and logs a warning for any other. The studio plays the
// demo's track, whose readouts change many times a second, while a screen reader listens for
// value changes and the crossfader, the deck's pads and its chips are moved.
TEST_F(AccessibilityBridgeTest, noElementTellsAValueChangeItCannotGive) {
    app_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    ASSERT_TRUE(atspi_.listenFor("object:property-change:accessible-value"));
    const auto deck =
        waitFor([](const Seen& s) { return s.name == QLatin1String("Deck A") && s.children > 0; });
    ASSERT_TRUE(deck) << "no container for deck A";
    std::optional<Seen> time;
    for (const Seen& s : walk(deck->element))
        if (s.name == "Time" && s.role == "label") time = s;
    const auto fader = waitFor([](const Seen& s) { return s.name == "Crossfader" && s.role == "slider"; });
    const auto pad = waitFor([](const Seen& s) { return s.name == "Hot cue 1, deck A" && s.sensitive; });
    const auto chip = waitFor([](const Seen& s) { return s.name == "Quantize, deck A" && s.sensitive; });
    ASSERT_TRUE(time && fader && pad && chip);
    // The deck plays: its time and every meter and readout beside it move.
    const QString started = atspi_.description(time->element);
    ASSERT_TRUE(eventually([&] { return atspi_.description(time->element) != started; }))
        << "deck A never played";
    ASSERT_TRUE(atspi_.setValue(fader->element, 30));
    ASSERT_TRUE(perform(atspi_, pad->element, "Press"));
    ASSERT_TRUE(atspi_.press(chip->element));
    ASSERT_TRUE(eventually([&] { return !atspi_.has(chip->element, stateChecked); }));
    ASSERT_TRUE(eventually([&] { return !atspi_.description(pad->element).startsWith("empty"); }));
    const QString moved = atspi_.description(time->element);
    ASSERT_TRUE(eventually([&] { return atspi_.description(time->element) != moved; }));
    const QString log = QString::fromLocal8Bit(app_.readAllStandardError());
    EXPECT_FALSE(log.contains("ValueChanged event and no ValueInterface")) << log.toStdString();
}

// The settings window's page button, pressed as a screen reader presses it (its Toggle action),
// shows its page and is the only one checked.
TEST_F(AccessibilityBridgeTest, settingsPageButtonToggledShowsItsPage) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "ai"}));
    ASSERT_TRUE(readWindow("Settings")) << "the settings window never opened";
    const QStringList pages{"Audio", "Mixer", "Library", "Appearance", "AI", "Automation", "About"};
    const auto pageButtons = [&] {
        std::map<QString, Element> out;
        for (const Seen& s : walk())
            if (pages.contains(s.name) &&
                (s.role == "push button" || s.role == "check box" || s.role == "toggle button"))
                out[s.name] = s.element;
        return out;
    };
    std::map<QString, Element> buttons;
    ASSERT_TRUE(eventually([&] { return (buttons = pageButtons()).size() == 7; })) << buttons.size();
    ASSERT_TRUE(atspi_.has(buttons["AI"], stateChecked));
    ASSERT_TRUE(atspi_.press(buttons["Mixer"]));
    // The mixer page's switch shows, the AI page's field does not, and only Mixer is checked.
    EXPECT_TRUE(eventually([&] {
        return find([](const Seen& s) { return s.name == "Master limiter"; }).has_value();
    })) << "the mixer page never showed";
    EXPECT_FALSE(find([](const Seen& s) { return s.name == "Requests per hour"; }))
        << "the AI page still shows";
    for (const QString& page : pages)
        EXPECT_EQ(atspi_.has(buttons[page], stateChecked), page == "Mixer") << page.toStdString();
    // Toggling the page shown leaves it shown and checked.
    ASSERT_TRUE(atspi_.press(buttons["Mixer"]));
    EXPECT_TRUE(eventually([&] { return atspi_.has(buttons["Mixer"], stateChecked); }));
    EXPECT_TRUE(find([](const Seen& s) { return s.name == "Master limiter"; }));
}

// While the export normalises, its gain slider is disabled: it offers no value to set over AT-SPI,
// as it takes no drag, and no Increase or Decrease, still reading the stored gain; with
// normalising off again, it reads its gain as a number and a set takes.
TEST_F(AccessibilityBridgeTest, disabledExportGainRefusesAValueSetOverAtSpi) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::recording));
    ASSERT_NO_FATAL_FAILURE(recordASecond());
    const auto gain =
        waitFor([](const Seen& s) { return s.name == QLatin1String("Gain") && s.role == "slider"; });
    const auto normalise = waitFor(
        [](const Seen& s) { return s.name.startsWith("Normalise the peak") && s.role == "check box"; });
    ASSERT_TRUE(gain && normalise);
    ASSERT_TRUE(atspi_.setValue(gain->element, 3.0));
    ASSERT_TRUE(eventually([&] { return atspi_.value(gain->element) == 3.0; }));
    ASSERT_TRUE(atspi_.press(normalise->element));
    ASSERT_TRUE(eventually([&] { return !atspi_.has(gain->element, stateSensitive); }))
        << "the gain never disabled";
    EXPECT_FALSE(atspi_.setValue(gain->element, -12.0));
    EXPECT_FALSE(atspi_.interfaces(gain->element).contains(valueInterface));
    EXPECT_EQ(actionNames(atspi_, gain->element), QStringList());
    EXPECT_EQ(atspi_.description(gain->element).toStdString(), "+3.0 decibels");
    ASSERT_TRUE(atspi_.press(normalise->element));
    ASSERT_TRUE(eventually([&] { return atspi_.has(gain->element, stateSensitive); }));
    EXPECT_EQ(atspi_.value(gain->element), 3.0);
    ASSERT_TRUE(atspi_.setValue(gain->element, -12.0));
    EXPECT_TRUE(eventually([&] { return atspi_.value(gain->element) == -12.0; }));
}

// Text set whole in "Search the library" over AT-SPI searches as typing does, and a crate in the
// sidebar is a focusable list item chosen by its action, which lists its tracks and marks it
// selected, as a click does.
TEST_F(AccessibilityBridgeTest, librarySearchSetOverAtSpiAndASidebarCratePressedActAsTheMouse) {
    const std::vector<Track> tracks = fillLibrary(40);
    {
        LibraryStore store(dir_.path() / "Library.sqlite");
        const Crate crate = store.createCrate("Warm-up");
        store.addTracksToCrate({tracks[3].id, tracks[5].id, tracks[8].id}, crate.id);
    }
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library, {}, false));
    const std::optional<Seen> table = waitForTable(40);
    ASSERT_TRUE(table) << "no table of the 40 tracks";
    const auto rows = [&] { return atspi_.property(table->element, tableInterface, "NRows").toInt(); };

    const auto field = waitFor([](const Seen& s) { return s.name == QLatin1String("Search the library"); });
    ASSERT_TRUE(field);
    ASSERT_TRUE(atspi_.interfaces(field->element).contains(editableTextInterface));
    ASSERT_TRUE(atspi_.setText(field->element, "Track 37"));
    EXPECT_TRUE(eventually([&] { return rows() == 1; })) << rows();
    ASSERT_TRUE(atspi_.setText(field->element, ""));
    EXPECT_TRUE(eventually([&] { return rows() == 40; })) << rows();

    const auto source = [&](const char* title) {
        return waitFor(
            [&](const Seen& s) { return s.name == QLatin1String(title) && s.role == "list item"; });
    };
    const auto crate = source("Warm-up");
    ASSERT_TRUE(crate) << "the crate is no list item";
    EXPECT_TRUE(atspi_.has(crate->element, stateFocusable));
    EXPECT_TRUE(atspi_.has(crate->element, stateSelectable));
    EXPECT_FALSE(atspi_.has(crate->element, stateSelected));
    EXPECT_EQ(crate->description.toStdString(), "3 tracks");
    const auto all = source("All Tracks");
    ASSERT_TRUE(all);
    EXPECT_TRUE(atspi_.has(all->element, stateSelected));
    ASSERT_TRUE(atspi_.press(crate->element));
    EXPECT_TRUE(eventually([&] { return rows() == 3; })) << rows();
    // The rows are made anew with the new counts: read again.
    EXPECT_TRUE(eventually([&] {
        const auto chosen = find([](const Seen& s) { return s.name == "Warm-up" && s.role == "list item"; });
        const auto other =
            find([](const Seen& s) { return s.name == "All Tracks" && s.role == "list item"; });
        return chosen && other && atspi_.has(chosen->element, stateSelected) &&
               !atspi_.has(other->element, stateSelected);
    })) << "the crate never read as the source selected";
}

// A painted note (a symbol beside wrapped text) reads as the text it shows: the inspector's
// warning about a track whose file is missing, chosen over AT-SPI. Before, it read as an unnamed
// kind of panel a screen reader passes over.
TEST_F(AccessibilityBridgeTest, theInspectorsMissingFileNoteReadsAsItsText) {
    const std::vector<Track> tracks = fillLibrary(3);
    {
        LibraryStore store(dir_.path() / "Library.sqlite");
        store.markMissing({tracks[0].id, tracks[1].id, tracks[2].id}, true);
    }
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library, {}, false));
    std::optional<Seen> table;
    ASSERT_TRUE(eventually([&] {
        table = find([&](const Seen& s) {
            return s.role == "table" && atspi_.interfaces(s.element).contains(tableInterface);
        });
        return table && atspi_.property(table->element, tableInterface, "NRows").toInt() == 3;
    })) << "no table of the 3 tracks";
    ASSERT_TRUE(atspi_.selectRow(table->element, 0));
    const auto note = waitFor([](const Seen& s) { return s.name.startsWith("The audio file is missing."); });
    ASSERT_TRUE(note) << "the note is never heard";
    EXPECT_EQ(note->role.toStdString(), "label");
    EXPECT_EQ(note->children, 0);
}

// The settings' library page paints where the library, the recordings and the demo tracks are
// kept: each path reads as a label of the whole path, as a screen reader reads shown text.
TEST_F(AccessibilityBridgeTest, theSettingsLibraryPathsReadAsLabelsOfTheWholePath) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "library"}, false));
    ASSERT_TRUE(readWindow("Settings"));
    const QString root = QString::fromStdString(dir_.path().string());
    for (const QString& path : {root + "/Library.sqlite", root + "/Recordings", root + "/Demo Tracks"}) {
        SCOPED_TRACE(path.toStdString());
        const auto shown = waitFor([&](const Seen& s) { return s.name == path; });
        ASSERT_TRUE(shown) << "the path is never heard";
        EXPECT_EQ(shown->role.toStdString(), "label");
    }
}

// The studio with the demo's first track on deck A: the deck's container holds the title and
// artist as text a screen reader reads like any shown text, and each read-out of the header and
// of the rows below it is one element reading its label and its value.
TEST_F(AccessibilityBridgeTest, aLoadedDeckReadsItsTrackAndEveryReadoutInItsContainer) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    const auto deck = waitFor([](const Seen& s) { return s.name == QLatin1String("Deck A") && s.children > 0; });
    ASSERT_TRUE(deck) << "no container for deck A";
    struct Case {
        QString name;         // a pattern of the whole name
        QString description;  // a pattern of its start
    };
    // The demo loads "Night Drive" by KOVA DJ, analysed at 124 BPM in A minor, and plays it.
    const std::vector<Case> cases{
        {"Night Drive", "$"},
        {"KOVA DJ", "$"},
        {"Key", "A minor\\. Estimated key \\(confidence \\d+ %\\)"},
        {"Tempo", "124\\.0 BPM$"},
        {"Time", "\\d+:\\d\\d elapsed, \\d+:\\d\\d remaining$"},
        {"TEMPO ±8 %", "$"},
        {"0 st", "Key shift in semitones"},
        {"124\\.00 BPM · confidence \\d+ %", "$"},
    };
    std::vector<Seen> inDeck;
    ASSERT_TRUE(eventually([&] {
        inDeck = walk(deck->element);
        return std::any_of(inDeck.begin(), inDeck.end(), [](const Seen& s) { return s.name == "Night Drive"; });
    })) << "deck A's title is never heard in its container";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QRegularExpression name(QRegularExpression::anchoredPattern(c.name));
        const QRegularExpression description("^" + c.description);
        std::vector<Seen> found;
        for (const Seen& s : inDeck)
            if (name.match(s.name).hasMatch()) found.push_back(s);
        ASSERT_EQ(found.size(), 1u) << "heard " << found.size() << " times";
        EXPECT_EQ(found[0].role.toStdString(), "label");
        EXPECT_EQ(found[0].children, 0) << "its texts are one element";
        EXPECT_TRUE(eventually([&] { return description.match(atspi_.description(found[0].element)).hasMatch(); }))
            << atspi_.description(found[0].element).toStdString();
    }
}

// The recording screen's facts, idle and while a take runs: each is one element, its title the
// name and what it shows the value, never the value alone; the export's format picker is named
// "Format" and reads the format chosen as its value.
TEST_F(AccessibilityBridgeTest, recordingFactsReadTitleThenValueAndTheFormatPickerReadsItsLabel) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::recording));
    // A size as the screen's locale writes it: its decimal separator, its word for bytes.
    const QLocale locale;
    const QString byteUnit = locale.formattedDataSize(2).section(QLatin1Char(' '), 1);
    const QRegularExpression bytes("^\\d+(" + QRegularExpression::escape(locale.decimalPoint()) + "\\d+)? (" +
                                   QRegularExpression::escape(byteUnit) + "|kB|MB|GB|TB)$");
    const auto fact = [&](const char* title) {
        std::optional<Seen> only;
        EXPECT_TRUE(eventually([&] {
            std::vector<Seen> named;
            for (const Seen& s : walk())
                if (s.name == QLatin1String(title)) named.push_back(s);
            only = named.size() == 1 ? std::optional<Seen>(named[0]) : std::nullopt;
            return only.has_value();
        })) << title << " is not heard exactly once";
        if (only) {
            EXPECT_EQ(only->role.toStdString(), "label") << title;
            EXPECT_EQ(only->children, 0) << title;
        }
        return only;
    };
    const auto size = fact("File size");
    const auto free = fact("Free disk space");
    const auto gaps = fact("Gaps");
    ASSERT_TRUE(size && free && gaps);
    EXPECT_EQ(size->description.toStdString(), "–");
    EXPECT_TRUE(gaps->description.startsWith("–. Blocks the audio thread")) << gaps->description.toStdString();
    EXPECT_TRUE(bytes.match(free->description).hasMatch()) << free->description.toStdString();
    for (const Seen& s : walk()) EXPECT_NE(s.name.toStdString(), "–") << "a value heard apart from its title";

    const auto record = waitFor([](const Seen& s) { return s.name == QLatin1String("Record") && s.role == "push button"; });
    ASSERT_TRUE(record);
    ASSERT_TRUE(atspi_.press(record->element));
    // The same elements, now reading what the take has written.
    EXPECT_TRUE(eventually([&] { return bytes.match(atspi_.description(size->element)).hasMatch(); }))
        << atspi_.description(size->element).toStdString();
    EXPECT_TRUE(eventually([&] { return QRegularExpression("^\\d+\\. ").match(atspi_.description(gaps->element)).hasMatch(); }))
        << atspi_.description(gaps->element).toStdString();
    EXPECT_EQ(atspi_.name(size->element).toStdString(), "File size");
    EXPECT_EQ(atspi_.name(gaps->element).toStdString(), "Gaps");
    const auto recording = waitFor([](const Seen& s) {
        return s.name == QLatin1String("Stop recording") && QRegularExpression("^recording, \\d+:(0[1-9]|[1-5]\\d)").match(s.description).hasMatch();
    });
    ASSERT_TRUE(recording) << "never recorded a second";
    ASSERT_TRUE(atspi_.press(recording->element));

    const auto format = waitFor([](const Seen& s) { return s.role == QLatin1String("combo box") && s.name == "Format"; });
    ASSERT_TRUE(format) << "no drop-down reads \"Format\"";
    EXPECT_TRUE(format->description.startsWith("WAV 24-bit")) << format->description.toStdString();
}

// Small elements, each read as the screen shows it: the analysis bars (the status strip's and the
// library's) with a name, the decks' loading bars while idle, figures that change while they are
// read (the DSP load, the Auto DJ state, a performance deck's time left) as the value of a name
// that stays, level meters as levels in decibels, and the Cue Mix knob keeping its help after a
// value is set. The bars and meters only read their figure, in the description: they offer no
// value to set, for Qt's bridge would then list Increase and Decrease that move nothing.
TEST_F(AccessibilityBridgeTest, smallElementsReadTheirNameAndValueAsTheScreenShowsThem) {
    struct Case {
        AppSection section;
        QString name;  // a pattern of the whole name
        QString role;
        bool readsOnly;       // a figure shown, with no value interface and no steps
        QString description;  // a pattern of its start
        std::size_t atLeast;  // elements of that name
    };
    const std::vector<Case> cases{
        {AppSection::library, "Analysis progress", "progress bar", true, "", 2},
        {AppSection::studio, "Loading deck [AB]", "progress bar", true, "", 2},
        {AppSection::studio, "DSP", "label", false, "\\d+ %\\. Share of each audio buffer", 1},
        {AppSection::studio, "Level, deck [AB]|Master (left|right)", "progress bar", true,
         "(-?\\d+ decibels|clipping)$", 4},
        {AppSection::autoDJ, "Auto DJ state", "label", false, "Off$", 1},
        {AppSection::performance, "Time remaining", "label", false, "-\\d+:\\d\\d$", 2},
    };
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library));
    AppSection shown = AppSection::library;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.section != shown) {
            ASSERT_NO_FATAL_FAILURE(choose(c.section));
            shown = c.section;
        }
        const QRegularExpression name(QRegularExpression::anchoredPattern(c.name));
        std::vector<Seen> found;
        EXPECT_TRUE(eventually([&] {
            found.clear();
            for (const Seen& s : walk(std::nullopt, true))
                if (name.match(s.name).hasMatch()) found.push_back(s);
            return found.size() >= c.atLeast;
        })) << found.size() << " found";
        for (const Seen& s : found) {
            SCOPED_TRACE(s.name.toStdString());
            EXPECT_EQ(s.role.toStdString(), c.role.toStdString());
            EXPECT_TRUE(QRegularExpression("^" + c.description).match(s.description).hasMatch()) << s.description.toStdString();
            if (!c.readsOnly) continue;
            EXPECT_FALSE(atspi_.interfaces(s.element).contains(valueInterface));
            EXPECT_EQ(actionNames(atspi_, s.element), QStringList()) << actionNames(atspi_, s.element).join(",").toStdString();
        }
    }
    // A value set on Cue Mix leaves its help in the description after the value.
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::studio));
    const auto cueMix = waitFor([](const Seen& s) { return s.name == QLatin1String("Cue Mix") && s.role == "slider"; });
    ASSERT_TRUE(cueMix);
    ASSERT_TRUE(atspi_.setValue(cueMix->element, 0.25));
    EXPECT_TRUE(eventually([&] {
        return atspi_.description(cueMix->element) ==
               QLatin1String("0.25. Headphones: cue only at the left, master only at the right.");
    })) << atspi_.description(cueMix->element).toStdString();
}

// Drop-downs read the label their screen gives them as their name and the item they show as their
// value: the settings window's deck mode, Auto DJ's transition style and length.
TEST_F(AccessibilityBridgeTest, dropDownsReadTheLabelTheirScreenGivesAndShowTheirItem) {
    struct Case {
        QString window;
        std::optional<AppSection> section;
        QString role;
        QString name;
        QString value;  // how the description starts
    };
    const std::vector<Case> cases{
        {"Settings", std::nullopt, "combo box", "Deck mode", "Standard"},
        {"KOVA DJ", AppSection::autoDJ, "combo box", "Transition style", "Bass swap"},
        {"KOVA DJ", AppSection::autoDJ, "combo box", "Transition length", "8 bars"},
    };
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "mixer"}));
    std::optional<AppSection> shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_TRUE(readWindow(c.window)) << c.window.toStdString();
        if (c.section && c.section != shown) {
            ASSERT_NO_FATAL_FAILURE(choose(*c.section));
            shown = c.section;
        }
        const auto element = waitFor([&](const Seen& s) { return s.role == c.role && s.name == c.name; });
        EXPECT_TRUE(element) << "no " << c.role.toStdString() << " named so";
        if (element) {
            EXPECT_TRUE(element->description.startsWith(c.value)) << element->description.toStdString();
        }
    }
}

// ---- Actions, roles and pairs, as a screen reader meets them

// The keyboard as a blind DJ uses it: keys typed through the accessibility registry, which makes
// them with the X server's test extension, so that they reach the window holding the input focus
// as typed keys do; where the focus goes and what is announced is heard from the bus, as a screen
// reader hears it.
class KeyboardFocusTest : public AccessibilityBridgeTest {
protected:
    static constexpr int stateActive = 1, stateEditable = 7, stateFocused = 12, stateMultiLine = 17;
    static constexpr uint tab = 0xff09, backTab = 0xfe20;  // X key symbols: Tab, and Shift+Tab's
    static constexpr uint control = 1u << 2;                // the X modifier mask of Ctrl
    static constexpr uint shift = 1u << 0;                  // and of Shift

    void SetUp() override {
        AccessibilityBridgeTest::SetUp();
        // The registry types through the X server, and the accessibility bus it runs on is
        // started from this session bus, which was started before the X server: it is told the
        // display before anything starts the accessibility bus.
        using Environment = QMap<QString, QString>;
        qDBusRegisterMetaType<Environment>();
        Environment display;
        for (const char* name : {"DISPLAY", "XAUTHORITY"})
            display.insert(name, QProcessEnvironment::systemEnvironment().value(name));
        QDBusMessage update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "UpdateActivationEnvironment");
        update.setArguments({QVariant::fromValue(display)});
        ASSERT_EQ(QDBusConnection::sessionBus().call(update, QDBus::Block, test::hangLimitMs()).type(),
                  QDBusMessage::ReplyMessage);
    }

    // Starts on `section`, hears where the focus goes and what shows from then on, and gives the
    // window the input focus, as a window manager gives it to the window a user goes to.
    void startHearing(AppSection section, const QStringList& options = {}) {
        ASSERT_NO_FATAL_FAILURE(start(section, options));
        for (const char* event : {"object:state-changed:focused", "object:state-changed:showing"})
            ASSERT_TRUE(atspi_.listenFor(event));
        ASSERT_TRUE(heard_.listen(atspi_.address(), QStringList{"type='signal',interface='org.a11y.atspi.Event.Object',"
                                                                "member='StateChanged'",
                                                                "type='signal',interface='org.kova.test'"}));
        // This private X server runs no window manager: a click on the application's mark, which
        // does nothing else, gives the window the focus as one would.
        const auto mark = waitFor([](const Seen& s) { return s.name == "KOVA DJ" && s.role == "label"; });
        ASSERT_TRUE(mark);
        const QPoint at = atspi_.extents(mark->element).center();
        ASSERT_EQ(atspi_.call(keyboard, "org.a11y.atspi.DeviceEventController", "GenerateMouseEvent",
                              {at.x(), at.y(), QStringLiteral("b1c")})
                      .type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_TRUE(eventually([&] { return atspi_.has(window_, stateActive); })) << "the window never took the focus";
        ASSERT_TRUE(quiet());
    }

    // The registry's ways of typing (AT-SPI's key synthesis types).
    enum Synth : uint { keyPress = 0, keyRelease = 1, keySym = 3, lockModifiers = 5, unlockModifiers = 6 };
    bool generate(uint code, Synth how) const {
        return atspi_.call(keyboard, "org.a11y.atspi.DeviceEventController", "GenerateKeyboardEvent",
                           {int(code), QString(), uint(how)})
                   .type() == QDBusMessage::ReplyMessage;
    }
    // Types the key of an X key symbol with the modifiers of `held` held down through it.
    bool type(uint keysym, uint held = 0) const {
        if (held != 0 && !generate(held, lockModifiers)) return false;
        const bool typed = generate(keysym, keySym);
        return (held == 0 || generate(held, unlockModifiers)) && typed;
    }
    // Chooses a section by its Alt+digit, the keys pressed and let go one at a time, Alt let go
    // first or last: a screen reader passes on such keys together, once it has read them. The
    // private X server's keys are numbered as the evdev keyboard's: Alt on 64, 1 to 0 on 10 to 19.
    bool chooseByKeys(AppSection section, bool altLetGoFirst) const {
        const auto at = std::find(AppSections::allCases.begin(), AppSections::allCases.end(), section);
        const uint digit = 10 + static_cast<uint>(at - AppSections::allCases.begin());
        constexpr uint alt = 64;
        return generate(alt, keyPress) && generate(digit, keyPress) &&
               generate(altLetGoFirst ? alt : digit, keyRelease) && generate(altLetGoFirst ? digit : alt, keyRelease);
    }

    // What the bus carried, in order: each element that took the focus or showed.
    struct Heard {
        QString what;  // "focused" or "showing"
        Element element;
    };
    std::vector<Heard> heard() {
        static const QRegularExpression signal(
            "sender=(\\S+) [^\\n]*path=(\\S+); interface=org\\.a11y\\.atspi\\.Event\\.Object; "
            "member=StateChanged\\n\\s*string \"(focused|showing)\"\\n\\s*int32 1\\n");
        std::vector<Heard> out;
        for (const auto& m : signal.globalMatch(heard_.read()))
            out.push_back(Heard{m.captured(3), Element{m.captured(1), m.captured(2)}});
        return out;
    }
    // Waits until the application has sent all it sends for what it has done so far, and all of
    // it is heard: its answer to a question comes after, and a signal of the test's own sent then
    // is heard after that.
    bool quiet() {
        atspi_.role(window_);
        const int fences = heard_.read().count(QLatin1String("member=Fence"));
        return atspi_.fence() && eventually([&] { return heard_.read().count(QLatin1String("member=Fence")) > fences; });
    }
    // Types the key (with the modifiers of `held`) and returns the element the focus went to once
    // all is heard; none when no focus was heard.
    std::optional<Element> focusAfter(uint keysym, uint held = 0) {
        const std::size_t before = heard().size();
        if (!type(keysym, held)) return std::nullopt;
        const bool moved = eventually([&] {
            const std::vector<Heard> all = heard();
            return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                               all.end(), [](const Heard& h) { return h.what == QLatin1String("focused"); });
        });
        if (!moved || !quiet()) return std::nullopt;
        return lastFocused();
    }
    // The element that took the focus last, as heard.
    std::optional<Element> lastFocused() {
        const std::vector<Heard> all = heard();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->what == QLatin1String("focused")) return it->element;
        return std::nullopt;
    }

    // The Tab stop an element stands for: the list or table it is an item, a row or a cell of
    // (or is painted in), else itself.
    Element stopOf(const Element& e) const {
        static const std::set<QString> items{"list item", "row", "table row", "cell", "table cell", "tree item"};
        static const std::set<QString> views{"list", "table", "tree", "tree table"};
        bool inItem = false;
        for (Element at = e; at.valid() && at.path != window_.path; at = atspi_.parent(at)) {
            const QString role = atspi_.role(at);
            if (inItem && views.count(role) != 0) return at;
            inItem = inItem || items.count(role) != 0;
        }
        return e;
    }
    // The element that holds `e` among the children of `whole` (`e` itself when it is one); none
    // when `e` is not inside `whole`.
    std::optional<QString> partOf(const QString& whole, const Element& e) const {
        std::optional<QString> below;
        for (Element at = e; at.valid() && at.path != window_.path; at = atspi_.parent(at)) {
            if (at.path == whole) return below;
            below = at.path;
        }
        return std::nullopt;
    }
    QString described(const Element& e) const {
        const QRect r = atspi_.extents(e);
        return atspi_.role(e) + " \"" + atspi_.name(e) + "\" at " + QString::number(r.x()) + "," +
               QString::number(r.y()) + " " + QString::number(r.width()) + "x" + QString::number(r.height());
    }
    // The Object events in `heard` of each of `elements` and of what is inside it, in order: each
    // as the element's index, the signal's name, its detail and its number. Inside counts the
    // element's children and any element whose parent it is without listing it (a spin box's line
    // field, which sends the box's caret and selection).
    QStringList eventsOf(const QString& heard, const std::vector<Element>& elements) const {
        QHash<QString, int> indexOf;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            indexOf.insert(elements[i].path, int(i));
            for (const Element& inside : atspi_.children(elements[i])) indexOf.insert(inside.path, int(i));
        }
        static const QRegularExpression signal("sender=(\\S+) [^\\n]*path=(\\S+); interface=org\\.a11y\\.atspi\\.Event\\.Object; "
                                               "member=(\\w+)\\n\\s*string \"([^\"]*)\"\\n\\s*int32 (-?\\d+)");
        QStringList events;
        for (const auto& m : signal.globalMatch(heard)) {
            auto at = indexOf.constFind(m.captured(2));
            if (at == indexOf.cend()) {
                auto parent = parentOf_.constFind(m.captured(2));
                if (parent == parentOf_.cend())
                    parent = parentOf_.insert(m.captured(2), atspi_.parent(Element{m.captured(1), m.captured(2)}).path);
                at = indexOf.constFind(*parent);
            }
            if (at == indexOf.cend()) continue;
            events << QString::number(*at) + ' ' + m.captured(3) + ' ' + m.captured(4) + ' ' + m.captured(5);
        }
        return events;
    }
    // Starts hearing on the automation screen with its console open, registered for the caret and
    // selection events of text besides the states, as a screen reader is: `told` hears them all
    // and the test's own fences.
    void startHearingTextWithTheConsoleOpen(Signals& told) {
        ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::automation));
        for (const char* event : {"object:text-caret-moved", "object:text-selection-changed"})
            ASSERT_TRUE(atspi_.listenFor(event));
        QStringList rules{"type='signal',interface='org.kova.test'"};
        for (const char* member : {"StateChanged", "TextCaretMoved", "TextSelectionChanged"})
            rules << QStringLiteral("type='signal',interface='org.a11y.atspi.Event.Object',member='%1'").arg(member);
        ASSERT_TRUE(told.listen(atspi_.address(), rules));
        const auto console = waitFor([](const Seen& s) { return s.name == "Console" && s.role == "push button"; });
        ASSERT_TRUE(console);
        ASSERT_TRUE(atspi_.press(console->element));
    }
    // A multi-line text editor that keeps Tab for its text: Ctrl+Tab leaves it.
    bool keepsTab(const Element& e) const {
        return atspi_.role(e) == QLatin1String("text") && atspi_.has(e, stateEditable) && atspi_.has(e, stateMultiLine);
    }

    const Element keyboard{"org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller"};
    Signals heard_;
    mutable QHash<QString, QString> parentOf_;
};

// Each section chosen by its Alt+digit, from the one before, is announced by its name and then the
// name of the control the focus went to (a reader speaks the notice over the control it was
// speaking, which would be cut short otherwise), and the focus is then on a named control inside
// its screen: never on the screen's own nameless pane, and never on the menu bar's "File", where
// Alt let go before the digit used to leave it.
TEST_F(KeyboardFocusTest, aSectionChosenByItsKeysIsAnnouncedAndHasTheFocusInsideItsScreen) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::performance));
    const auto studioButton = waitFor([](const Seen& s) { return s.name == "Studio" && s.role == "check box"; });
    const auto stopButton = waitFor([](const Seen& s) { return s.name == "Emergency Stop" && s.role == "push button"; });
    ASSERT_TRUE(studioButton && stopButton);
    // The window's content: the section bar, the screen and the status strip.
    const QString bar = atspi_.parent(studioButton->element).path;
    const QString content = atspi_.parent(atspi_.parent(studioButton->element)).path;
    const std::optional<QString> strip = partOf(content, stopButton->element);
    ASSERT_TRUE(strip);
    bool altFirst = true;
    for (const AppSection section : AppSections::allCases) {
        const QString title = QString::fromStdString(std::string(AppSections::title(section)));
        SCOPED_TRACE(title.toStdString() + (altFirst ? ", Alt let go first" : ", Alt let go last"));
        const std::size_t before = heard().size();
        ASSERT_TRUE(chooseByKeys(section, altFirst));
        altFirst = !altFirst;
        // Heard as a notification named by the screen's name.
        std::optional<Element> notice;
        const auto announced = [&] {
            const std::vector<Heard> all = heard();
            int count = 0;
            for (std::size_t i = before; i < all.size(); ++i)
                if (all[i].what == QLatin1String("showing") && atspi_.role(all[i].element) == "notification" &&
                    atspi_.name(all[i].element).startsWith(title + ", ")) {
                    ++count;
                    notice = all[i].element;
                }
            return count;
        };
        EXPECT_TRUE(eventually([&] { return announced() > 0; })) << "the section's name was never announced";
        ASSERT_TRUE(quiet());
        EXPECT_EQ(announced(), 1) << "announced more than once";
        // Where the focus is now: the control heard last, which says it has the focus.
        const std::optional<Element> focus = lastFocused();
        ASSERT_TRUE(focus) << "no focus heard";
        EXPECT_TRUE(atspi_.has(*focus, stateFocused)) << described(*focus).toStdString() << " was heard last but has no focus";
        EXPECT_FALSE(atspi_.name(*focus).trimmed().isEmpty()) << "the focus is on a nameless " << described(*focus).toStdString();
        // The notice names the control the focus is on (or, in a list or table, the list).
        ASSERT_TRUE(notice);
        QStringList focusNames;
        for (Element at = *focus; at.valid() && focusNames.size() < 4; at = atspi_.parent(at))
            focusNames << atspi_.name(at).trimmed();
        EXPECT_TRUE(focusNames.contains(atspi_.name(*notice).mid(title.size() + 2)))
            << atspi_.name(*notice).toStdString() << " does not name the focus, " << described(*focus).toStdString();
        const std::optional<QString> part = partOf(content, *focus);
        ASSERT_TRUE(part) << "the focus is outside the window's content: " << described(*focus).toStdString();
        EXPECT_NE(*part, bar) << "the focus is in the section bar";
        EXPECT_NE(*part, *strip) << "the focus is in the status strip";
        // The screen itself, the content's part, is a pane, not a control.
        EXPECT_NE(*part, focus->path) << "the focus is on the screen's own pane: " << described(*focus).toStdString();
    }
}

// Every screen, reached by its Alt+digit from the one before: Tab goes round every control of the
// window once, each a stop with a name, and comes back to where it started, and Shift+Tab goes
// round the other way; the arrows, not Tab, move inside a table or a list, which is one stop. A
// text editor that keeps Tab for its text (the script editor indents with it) is left by Ctrl+Tab
// and Ctrl+Shift+Tab. The controls counted are the window's elements that can take the focus,
// are enabled and show, and are no text, no pane and no item of a list or table.
TEST_F(KeyboardFocusTest, tabGoesRoundEveryControlOfEveryScreenOnceAndShiftTabGoesBack) {
    static const std::set<QString> notControls{"label",  "heading", "paragraph",   "filler", "static",
                                               "panel",  "section", "layered pane", "menu bar", "menu item",
                                               "menu",   "scroll pane", "viewport", "document frame"};
    // The demo's tracks on decks A and B, and the effects scene's racks, so that the decks' and
    // the racks' controls are enabled and counted.
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::performance, {"-KOVAScene", "effects"}));
    ASSERT_TRUE(waitFor([](const Seen& s) { return s.name == "Pause deck A" && s.sensitive; })) << "deck A never played";
    ASSERT_TRUE(waitFor([](const Seen& s) { return s.name == "Play deck B" && s.sensitive; })) << "deck B never loaded";
    constexpr int mostStops = 400;
    for (const AppSection section : AppSections::allCases) {
        SCOPED_TRACE(std::string(AppSections::id(section)));
        ASSERT_TRUE(chooseByKeys(section, false));
        const QString title = QString::fromStdString(std::string(AppSections::title(section)));
        ASSERT_TRUE(eventually([&] {
            const auto button = find([&](const Seen& s) { return s.name == title && s.role == "check box"; });
            return button && atspi_.has(button->element, stateChecked);
        }));
        ASSERT_TRUE(quiet());
        QStringList problems;
        // Presses Tab (Shift+Tab when not `forward`) and returns the stop the focus went to; none
        // when it went to no other stop.
        const auto press = [&](const Element& from, bool forward) -> std::optional<Element> {
            const std::size_t before = heard().size();
            const bool leaves = keepsTab(from);
            if (!type(forward ? tab : backTab, leaves ? control : 0)) return std::nullopt;
            const bool moved = eventually([&] {
                const std::vector<Heard> all = heard();
                return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end(),
                                   [](const Heard& h) { return h.what == QLatin1String("focused"); });
            });
            if (!moved) {
                problems << QStringLiteral("%1 from %2 moved the focus nowhere").arg(forward ? "Tab" : "Shift+Tab", described(from));
                return std::nullopt;
            }
            if (!quiet()) return std::nullopt;
            const Element stop = stopOf(*lastFocused());
            if (stop.path == from.path) {
                problems << QStringLiteral("%1 kept the focus inside it").arg(described(from));
                return std::nullopt;
            }
            return stop;
        };
        const std::optional<Element> arrived = lastFocused();
        ASSERT_TRUE(arrived);
        // Round with Tab, from the control the section's arrival focused.
        std::vector<Element> round;
        Element at = stopOf(*arrived);
        bool closed = false;
        for (int presses = 0; presses < mostStops && !closed; ++presses) {
            const std::optional<Element> next = press(at, true);
            if (!next) break;
            const auto seen = std::find_if(round.begin(), round.end(), [&](const Element& e) { return e.path == next->path; });
            closed = seen == round.begin() && !round.empty();
            if (seen != round.end() && !closed) {
                problems << QStringLiteral("Tab came to %1 again before going round").arg(described(*next));
                break;
            }
            if (!closed) round.push_back(*next);
            at = *next;
        }
        if (!closed) {
            if (problems.isEmpty()) problems << QStringLiteral("Tab never came round in %1 presses").arg(mostStops);
            EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
            continue;
        }
        std::set<QString> reached;
        for (const Element& e : round) {
            reached.insert(e.path);
            if (atspi_.name(e).trimmed().isEmpty()) problems << QStringLiteral("a nameless stop: %1").arg(described(e));
        }
        for (const Seen& s : walk()) {
            if (!atspi_.has(s.element, stateFocusable) || !s.sensitive || notControls.count(s.role) != 0) continue;
            if (s.role == "text" && !atspi_.has(s.element, stateEditable)) continue;
            if (stopOf(s.element).path != s.element.path || reached.count(s.element.path) != 0) continue;
            problems << QStringLiteral("not reached by Tab: %1").arg(described(s.element));
        }
        // Round the other way with Shift+Tab, through the same stops backwards.
        for (std::size_t k = 1; k <= round.size(); ++k) {
            const Element& expected = round[(round.size() - k) % round.size()];
            const std::optional<Element> back = press(at, false);
            if (!back) break;
            if (back->path != expected.path) {
                problems << QStringLiteral("Shift+Tab went from %1 to %2, not to %3")
                                .arg(described(at), described(*back), described(expected));
                break;
            }
            at = *back;
        }
        EXPECT_TRUE(problems.isEmpty()) << round.size() << " stops:\n" << problems.join("\n").toStdString();
    }
}

// A preset group folded shut and open again by Space keeps its presets where they are shown in the
// Tab order: Tab from its header reaches its first preset, and Shift+Tab from there the header,
// not the next group's header (the presets, made anew, used to sit after the script editor).
TEST_F(KeyboardFocusTest, aPresetGroupFoldedAndUnfoldedKeepsItsPresetsInTheTabOrder) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::automation));
    const auto header =
        waitFor([](const Seen& s) { return s.name == "Transitions" && s.role == "push button"; });
    ASSERT_TRUE(header);
    ASSERT_TRUE(atspi_.has(header->element, stateExpanded));
    const auto first =
        std::find_if(PresetLibrary::all().begin(), PresetLibrary::all().end(),
                     [](const ScriptPreset& p) { return p.category == PresetCategory::transitions; });
    ASSERT_NE(first, PresetLibrary::all().end());
    const QString firstName = QString::fromStdString(first->name);
    ASSERT_TRUE(focusOn(header->element)) << "the header never took the focus";
    for (const bool open : {false, true}) {
        ASSERT_TRUE(type(0x20));  // Space
        ASSERT_TRUE(eventually([&] { return atspi_.has(header->element, stateExpanded) == open; }));
    }
    ASSERT_TRUE(quiet());
    const std::optional<Element> preset = focusAfter(tab);
    ASSERT_TRUE(preset) << "Tab moved the focus nowhere";
    EXPECT_EQ(atspi_.name(*preset).toStdString(), firstName.toStdString())
        << described(*preset).toStdString();
    const std::optional<Element> back = focusAfter(backTab);
    ASSERT_TRUE(back) << "Shift+Tab moved the focus nowhere";
    EXPECT_EQ(back->path.toStdString(), header->element.path.toStdString()) << described(*back).toStdString();
}

// The names of the element and of every element it is inside, up to the window.
QStringList namesAround(const Atspi& atspi, const Element& e, const Element& window) {
    QStringList names;
    for (Element at = e; at.valid() && at.path != window.path; at = atspi.parent(at)) names << atspi.name(at);
    return names;
}

// Space on a control that the screen makes anew or removes leaves the focus on the same control
// made anew, or its neighbour, and never lets it run on down the window to the status bar's
// "Emergency Stop", where a second Space (to check the first took) would stop every automation.
// The documentation's contents, reached as a user does (Alt+6, Tab, Tab): Space on "Language
// Tour" opens it and keeps the focus on its row; Space on a chapter's "Show the pages of …" keeps
// it on that button, now "Hide the pages of …", not on the reader's toolbar.
TEST_F(KeyboardFocusTest, spaceOnADocsChapterOrItsPagesButtonLeavesTheFocusThere) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::studio));
    ASSERT_TRUE(chooseByKeys(AppSection::docs, true));
    ASSERT_TRUE(waitFor([](const Seen& s) { return s.name == "Language Tour" && s.role == "push button"; }))
        << "the contents never showed";
    ASSERT_TRUE(eventually([&] {
        const std::optional<Element> focus = lastFocused();
        return focus && atspi_.name(*focus) == "Search the documentation";
    })) << "the arrival did not put the focus in the search";
    ASSERT_TRUE(quiet());
    ASSERT_TRUE(focusAfter(tab));
    const std::optional<Element> chapter = focusAfter(tab);
    ASSERT_TRUE(chapter) << "Tab moved the focus nowhere";
    ASSERT_EQ(atspi_.name(*chapter).toStdString(), "Language Tour") << described(*chapter).toStdString();

    const std::optional<Element> opened = focusAfter(0x20);  // Space
    ASSERT_TRUE(opened) << "no focus heard after Space";
    EXPECT_EQ(atspi_.name(*opened).toStdString(), "Language Tour") << described(*opened).toStdString();
    EXPECT_EQ(atspi_.role(*opened).toStdString(), "push button");
    EXPECT_TRUE(atspi_.has(*opened, stateFocused)) << described(*opened).toStdString();
    EXPECT_TRUE(atspi_.has(*opened, stateSelected)) << "the chapter opened does not read as the current one";

    const auto pages = waitFor([](const Seen& s) { return s.name.startsWith("Show the pages of "); });
    ASSERT_TRUE(pages) << "no chapter with pages";
    const QString title = pages->name.mid(QStringLiteral("Show the pages of ").size());
    ASSERT_TRUE(focusOn(pages->element));
    ASSERT_TRUE(quiet());
    const std::optional<Element> folded = focusAfter(0x20);
    ASSERT_TRUE(folded) << "no focus heard after Space";
    EXPECT_EQ(atspi_.name(*folded).toStdString(), ("Hide the pages of " + title).toStdString())
        << described(*folded).toStdString();
    EXPECT_TRUE(atspi_.has(*folded, stateFocused)) << described(*folded).toStdString();
}

// "Remove the effect" by Space on the master rack of four cards: of a middle card, the focus goes
// to the next card; of the last card, to the card before; of the only card left, to "Add Effect".
TEST_F(KeyboardFocusTest, spaceOnRemoveTheEffectLeavesTheFocusOnTheNextCardOrAddEffect) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::effects, {"-KOVAScene", "effects"}));
    const auto name = [](EffectKind kind) { return QString::fromStdString(EffectCatalog::descriptor(kind).displayName); };
    ASSERT_TRUE(waitFor([&](const Seen& s) { return s.name == name(EffectKind::compressor); }))
        << "the master rack's cards never showed";
    struct Case {
        EffectKind removed;
        std::optional<EffectKind> focusIn;  // none: on "Add Effect"
    };
    for (const Case& c : {Case{EffectKind::lowpass, EffectKind::reverb}, Case{EffectKind::compressor, EffectKind::reverb},
                          Case{EffectKind::echo, EffectKind::reverb}, Case{EffectKind::reverb, std::nullopt}}) {
        SCOPED_TRACE(name(c.removed).toStdString());
        const auto remove = waitFor([&](const Seen& s) {
            return s.name == "Remove the effect" && atspi_.name(atspi_.parent(s.element)) == name(c.removed);
        });
        ASSERT_TRUE(remove);
        ASSERT_TRUE(focusOn(remove->element));
        ASSERT_TRUE(quiet());
        const std::optional<Element> after = focusAfter(0x20);  // Space
        ASSERT_TRUE(after) << "no focus heard after Space";
        const QStringList around = namesAround(atspi_, *after, window_);
        if (c.focusIn) {
            EXPECT_TRUE(around.contains(name(*c.focusIn)))
                << described(*after).toStdString() << " in " << around.join(" < ").toStdString();
        } else {
            EXPECT_EQ(atspi_.name(*after).toStdString(), "Add Effect") << described(*after).toStdString();
        }
        EXPECT_TRUE(atspi_.has(*after, stateFocused)) << described(*after).toStdString();
    }
}

// "Remove trigger" by Space in the simulation settings of three triggers: of the middle trigger,
// the focus goes to the next trigger's row; of the last, to the row before; of the only one left,
// to "Add Trigger". Rows are told apart by their elements: a trigger that stays keeps its row.
TEST_F(KeyboardFocusTest, spaceOnRemoveTriggerLeavesTheFocusOnTheNextTriggerOrAddTrigger) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::automation));
    const auto add = waitFor([](const Seen& s) { return s.name == "Add Trigger" && s.role == "push button"; });
    ASSERT_TRUE(add) << "the simulation settings never showed";
    ASSERT_TRUE(focusOn(add->element));
    ASSERT_TRUE(quiet());
    // The triggers' rows, top to bottom.
    const auto rows = [&] {
        std::vector<Element> found;
        const auto remove = findWithoutLongLists([](const Seen& s) { return s.name == "Remove trigger"; });
        if (!remove) return found;
        for (const Element& row : atspi_.children(atspi_.parent(atspi_.parent(remove->element)))) {
            const std::vector<Element> controls = atspi_.children(row);
            if (std::any_of(controls.begin(), controls.end(),
                            [&](const Element& c) { return atspi_.name(c) == "Remove trigger"; }))
                found.push_back(row);
        }
        std::sort(found.begin(), found.end(), [&](const Element& a, const Element& b) {
            return atspi_.extents(a).top() < atspi_.extents(b).top();
        });
        return found;
    };
    const auto removeIn = [&](const Element& row) -> std::optional<Element> {
        for (const Element& c : atspi_.children(row))
            if (atspi_.name(c) == "Remove trigger") return c;
        return std::nullopt;
    };
    const auto inside = [&](Element e, const Element& row) {
        for (; e.valid() && e.path != window_.path; e = atspi_.parent(e))
            if (e.path == row.path) return true;
        return false;
    };
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(type(0x20));  // Space
        ASSERT_TRUE(quiet());
    }
    std::vector<Element> shown;
    ASSERT_TRUE(eventually([&] { return (shown = rows()).size() == 3; })) << shown.size() << " trigger rows";
    const Element first = shown[0], third = shown[2];

    struct Case {
        const char* what;
        Element removedRow;
        std::optional<Element> focusIn;  // none: on "Add Trigger"
    };
    for (const Case& c : {Case{"the middle trigger", shown[1], third}, Case{"the last trigger", third, first},
                          Case{"the only trigger", first, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        const std::optional<Element> remove = removeIn(c.removedRow);
        ASSERT_TRUE(remove);
        ASSERT_TRUE(focusOn(*remove));
        ASSERT_TRUE(quiet());
        const std::optional<Element> after = focusAfter(0x20);  // Space
        ASSERT_TRUE(after) << "no focus heard after Space";
        if (c.focusIn)
            EXPECT_TRUE(inside(*after, *c.focusIn)) << described(*after).toStdString();
        else
            EXPECT_EQ(atspi_.name(*after).toStdString(), "Add Trigger") << described(*after).toStdString();
        EXPECT_TRUE(atspi_.has(*after, stateFocused)) << described(*after).toStdString();
    }
    EXPECT_TRUE(rows().empty());
}

// The smart crate editor opened by Space on the sidebar's "New" of "Smart Crates", or on the
// toolbar's "Edit Rules" (which hides as the editor opens), takes the focus on its name, and the
// focus goes nowhere else on the way; closed by Escape, it gives the focus back to what opened it.
TEST_F(KeyboardFocusTest, theSmartCrateEditorTakesTheFocusWhenItOpensAndGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::library));
    const auto smartNew = waitFor([&](const Seen& s) {
        if (s.name != "New" || s.role != "push button") return false;
        for (const Element& beside : atspi_.children(atspi_.parent(s.element)))
            if (atspi_.name(beside) == "Smart Crates") return true;
        return false;
    });
    ASSERT_TRUE(smartNew) << "no New button under Smart Crates";
    const auto opensTheEditor = [&](const Element& from) {
        ASSERT_TRUE(focusOn(from));
        ASSERT_TRUE(quiet());
        const std::size_t before = heard().size();
        const std::optional<Element> name = focusAfter(0x20);  // Space
        ASSERT_TRUE(name) << "no focus heard after Space";
        EXPECT_EQ(atspi_.name(*name).toStdString(), "Smart crate name") << described(*name).toStdString();
        EXPECT_TRUE(atspi_.has(*name, stateFocused)) << described(*name).toStdString();
        const std::vector<Heard> all = heard();
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].what != QLatin1String("focused")) continue;
            EXPECT_EQ(all[i].element.path.toStdString(), name->path.toStdString())
                << "the focus passed " << described(all[i].element).toStdString();
        }
    };
    ASSERT_NO_FATAL_FAILURE(opensTheEditor(smartNew->element));
    const std::optional<Element> back = focusAfter(0xff1b);  // Escape
    ASSERT_TRUE(back) << "no focus heard after Escape";
    EXPECT_EQ(back->path.toStdString(), smartNew->element.path.toStdString()) << described(*back).toStdString();

    // A smart crate made (Space, Return) is the source shown, with its "Edit Rules"; the focus is
    // back on New, and the sources listing the new smart crate leave it there.
    ASSERT_NO_FATAL_FAILURE(opensTheEditor(smartNew->element));
    ASSERT_TRUE(type(0xff0d));  // Return
    const auto editRules = waitFor([](const Seen& s) { return s.name == "Edit Rules" && s.role == "push button"; });
    ASSERT_TRUE(editRules) << "the smart crate made is not the source shown";
    ASSERT_TRUE(quiet());
    const std::optional<Element> made = lastFocused();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path.toStdString(), smartNew->element.path.toStdString()) << described(*made).toStdString();
    ASSERT_NO_FATAL_FAILURE(opensTheEditor(editRules->element));
    const std::optional<Element> again = focusAfter(0xff1b);  // Escape
    ASSERT_TRUE(again) << "no focus heard after Escape";
    EXPECT_EQ(atspi_.name(*again).toStdString(), "Edit Rules") << described(*again).toStdString();
}

// Ctrl+PageDown in the script editor with three documents open: the focus goes from the editor
// to the editor of the next document (round from the last to the first), never to another
// control on the way, and the reader hears the document's name.
TEST_F(KeyboardFocusTest, ctrlPageDownKeepsTheFocusInTheEditorOfTheNextDocumentAndTellsItsName) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::automation));
    std::vector<const ScriptPreset*> opened;
    for (const ScriptPreset& preset : PresetLibrary::all())
        if (preset.category == PresetCategory::transitions && opened.size() < 3) opened.push_back(&preset);
    ASSERT_EQ(opened.size(), 3u);
    std::optional<Seen> lastTab;
    for (const ScriptPreset* preset : opened) {
        const QString name = QString::fromStdString(preset->name);
        const auto button = waitFor([&](const Seen& s) { return s.name == name && s.role == "push button"; });
        ASSERT_TRUE(button) << preset->name;
        ASSERT_TRUE(atspi_.press(button->element));
        // A preset opens as an unsaved copy: its tab reads "…, edited".
        lastTab = waitFor([&](const Seen& s) { return s.name.startsWith(name) && s.role == "page tab"; });
        ASSERT_TRUE(lastTab) << preset->name;
    }
    // The document tabs in their order; the last opened is the active one, and the next one round
    // from it the first.
    const std::vector<Element> tabs = atspi_.children(atspi_.parent(lastTab->element));
    ASSERT_GE(tabs.size(), 3u);
    ASSERT_EQ(tabs.back().path, lastTab->element.path);
    ASSERT_TRUE(eventually([&] { return atspi_.has(lastTab->element, stateSelected); }));
    const Element next = tabs.front();
    const QString nextName = atspi_.name(next);
    const auto editor = waitFor([&](const Seen& s) {
        return s.name == "Script editor" && s.role == "text" &&
               atspi_.text(s.element).contains(QString::fromStdString(opened[2]->name));
    });
    ASSERT_TRUE(editor) << "the last document's editor never showed";
    ASSERT_TRUE(focusOn(editor->element));
    ASSERT_TRUE(quiet());
    const std::size_t before = heard().size();
    const std::optional<Element> focus = focusAfter(0xff56, control);  // Ctrl+Page Down
    ASSERT_TRUE(focus) << "the focus went nowhere";
    EXPECT_TRUE(atspi_.has(next, stateSelected)) << "the next document was not switched to";
    EXPECT_EQ(atspi_.role(*focus).toStdString(), "text") << described(*focus).toStdString();
    EXPECT_EQ(atspi_.name(*focus).toStdString(), "Script editor") << described(*focus).toStdString();
    EXPECT_NE(focus->path.toStdString(), editor->element.path.toStdString())
        << "the focus stayed on the editor left";
    EXPECT_TRUE(atspi_.has(*focus, stateShowing));
    const auto toldName = [&] {
        const std::vector<Heard> all = heard();
        return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), [&](const Heard& h) {
            return h.what == QLatin1String("showing") && atspi_.role(h.element) == "notification" &&
                   atspi_.name(h.element) == nextName;
        });
    };
    EXPECT_TRUE(eventually(toldName)) << "the document's name was never told: " << nextName.toStdString();
    const std::vector<Heard> all = heard();
    for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i].what != QLatin1String("focused")) continue;
        EXPECT_EQ(all[i].element.path.toStdString(), focus->path.toStdString())
            << "the focus passed " << described(all[i].element).toStdString();
    }
}

// Tab forward into a text field, empty or holding text, tells the field's focus before any caret
// or selection event of it or of the field inside it (a spin box's): a reader that hears the
// field's caret or selection first takes it as its focus unspoken, and then says nothing when the
// focus comes (Shift+Tab was heard).
TEST_F(KeyboardFocusTest, tabForwardIntoALineFieldTellsItsFocusBeforeItsCaretOrSelection) {
    Signals told;
    ASSERT_NO_FATAL_FAILURE(startHearingTextWithTheConsoleOpen(told));
    struct Case {
        AppSection section;
        const char* name;
        const char* role;
        std::optional<QString> text;
    };
    for (const Case& c : {Case{AppSection::automation, "Search scripts", "text", "128"},
                          Case{AppSection::automation, "Console input", "text", ""},
                          Case{AppSection::autoDJ, "Largest tempo change", "spin box", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        if (c.section != AppSection::automation) {
            ASSERT_NO_FATAL_FAILURE(choose(c.section));
        }
        const auto field = waitFor([&](const Seen& s) { return s.name == c.name && s.role == c.role; });
        ASSERT_TRUE(field);
        if (c.text) {
            ASSERT_TRUE(atspi_.setText(field->element, *c.text));
            ASSERT_TRUE(eventually([&] { return atspi_.text(field->element) == *c.text; }));
        }
        ASSERT_TRUE(focusOn(field->element));
        ASSERT_TRUE(quiet());  // its own focus heard before the keys that move it on
        const std::optional<Element> before = focusAfter(backTab);
        ASSERT_TRUE(before) << "Shift+Tab moved the focus nowhere";
        ASSERT_NE(before->path.toStdString(), field->element.path.toStdString());
        ASSERT_TRUE(heardAllSoFar(told));
        const qsizetype from = told.read().size();
        const std::optional<Element> reached = focusAfter(tab, keepsTab(*before) ? control : 0);
        ASSERT_TRUE(reached) << "Tab moved the focus nowhere";
        ASSERT_EQ(reached->path.toStdString(), field->element.path.toStdString()) << described(*reached).toStdString();
        ASSERT_TRUE(heardAllSoFar(told));
        const QStringList events = eventsOf(told.read().mid(from), {field->element});
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.front().toStdString(), "0 StateChanged focused 1") << events.join("; ").toStdString();
    }
}

// Tab or Shift+Tab out of a text field holding selected text tells the next control's focus, and
// no caret or selection change of the field left ahead of it: the field drops its selection as the
// focus leaves, and a reader told that first says "Text unselected." of a field its user has left.
// A selection changed while the field keeps the focus is still told.
TEST_F(KeyboardFocusTest, tabOutOfALineFieldTellsTheNextFocusAndNoSelectionOfTheFieldLeft) {
    Signals told;
    ASSERT_NO_FATAL_FAILURE(startHearingTextWithTheConsoleOpen(told));
    struct Case {
        const char* name;
        uint leaveBy;
    };
    for (const Case& c : {Case{"Search scripts", tab}, Case{"Search scripts", backTab}, Case{"Console input", tab}}) {
        SCOPED_TRACE(std::string(c.name) + (c.leaveBy == tab ? " left by Tab" : " left by Shift+Tab"));
        const auto field = waitFor([&](const Seen& s) { return s.name == c.name && s.role == "text"; });
        ASSERT_TRUE(field);
        ASSERT_TRUE(atspi_.setText(field->element, "128"));
        ASSERT_TRUE(eventually([&] { return atspi_.text(field->element) == "128"; }));
        // Reached by Tab, the field selects its text; Shift+Left keeps all but its last character.
        ASSERT_TRUE(focusOn(field->element));
        ASSERT_TRUE(quiet());  // its own focus heard before the keys that move it on
        const std::optional<Element> before = focusAfter(backTab);
        ASSERT_TRUE(before) << "Shift+Tab moved the focus nowhere";
        const std::optional<Element> reached = focusAfter(tab, keepsTab(*before) ? control : 0);
        ASSERT_TRUE(reached && reached->path == field->element.path) << "Tab did not come back to the field";
        ASSERT_TRUE(heardAllSoFar(told));
        qsizetype from = told.read().size();
        ASSERT_TRUE(type(0xff51, shift));  // Shift+Left
        ASSERT_TRUE(eventually([&] {
            const QStringList events = eventsOf(told.read().mid(from), {field->element});
            return std::any_of(events.begin(), events.end(),
                               [](const QString& e) { return e.startsWith("0 TextSelectionChanged"); });
        })) << "a selection changed in the focused field was not told";
        ASSERT_TRUE(heardAllSoFar(told));
        from = told.read().size();
        const std::optional<Element> left = focusAfter(c.leaveBy);
        ASSERT_TRUE(left) << "the key moved the focus nowhere";
        ASSERT_NE(left->path.toStdString(), field->element.path.toStdString());
        ASSERT_TRUE(heardAllSoFar(told));
        const QStringList events = eventsOf(told.read().mid(from), {field->element, *left});
        const qsizetype focus = events.indexOf("1 StateChanged focused 1");
        ASSERT_GE(focus, 0) << events.join("; ").toStdString();
        EXPECT_TRUE(std::none_of(events.begin(), events.begin() + focus, [](const QString& e) {
            return e.startsWith("0 TextSelectionChanged") || e.startsWith("0 TextCaretMoved");
        })) << events.join("; ").toStdString();
    }
}

// A spin box is heard as a line field is: Tab into "Largest tempo change" tells its focus before
// any caret or selection of the field inside it (a reader said "9", "selected" before the box's
// name), Up from 9 is heard as the new value and its text alone (not "0 selected" first: the step
// selects the new text), and Tab out tells the next control's focus with no selection dropped by
// the field left ahead of it ("Text unselected.").
TEST_F(KeyboardFocusTest, aSpinBoxIsHeardInOrderAndAStepAsItsValueAlone) {
    ASSERT_NO_FATAL_FAILURE(startHearing(AppSection::autoDJ));
    for (const char* event :
         {"object:text-caret-moved", "object:text-selection-changed", "object:property-change:accessible-description"})
        ASSERT_TRUE(atspi_.listenFor(event));
    Signals told;
    QStringList rules{"type='signal',interface='org.kova.test'"};
    for (const char* member : {"StateChanged", "TextCaretMoved", "TextSelectionChanged", "PropertyChange"})
        rules << QStringLiteral("type='signal',interface='org.a11y.atspi.Event.Object',member='%1'").arg(member);
    ASSERT_TRUE(told.listen(atspi_.address(), rules));
    const auto spin = waitFor([](const Seen& s) { return s.name == "Largest tempo change" && s.role == "spin box"; });
    ASSERT_TRUE(spin);
    ASSERT_TRUE(atspi_.setValue(spin->element, 9));
    ASSERT_TRUE(eventually([&] { return atspi_.description(spin->element).startsWith("9 percent"); }))
        << atspi_.description(spin->element).toStdString();
    ASSERT_TRUE(focusOn(spin->element));
    ASSERT_TRUE(quiet());  // its own focus heard before the keys that move it on
    const std::optional<Element> before = focusAfter(backTab);
    ASSERT_TRUE(before && before->path != spin->element.path) << "Shift+Tab did not leave the spin box";
    const auto caretOrSelection = [](const QString& e) {
        return e.startsWith("0 TextSelectionChanged") || e.startsWith("0 TextCaretMoved");
    };

    ASSERT_TRUE(heardAllSoFar(told));
    qsizetype from = told.read().size();
    const std::optional<Element> reached = focusAfter(tab);
    ASSERT_TRUE(reached && reached->path == spin->element.path) << "Tab did not come back to the spin box";
    ASSERT_TRUE(heardAllSoFar(told));
    QStringList events = eventsOf(told.read().mid(from), {spin->element});
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.front().toStdString(), "0 StateChanged focused 1") << events.join("; ").toStdString();

    from = told.read().size();
    ASSERT_TRUE(type(0xff52));  // Up
    ASSERT_TRUE(eventually([&] { return atspi_.description(spin->element).startsWith("10 percent"); }))
        << atspi_.description(spin->element).toStdString();
    ASSERT_TRUE(eventually([&] {
        const QStringList heard = heardTexts(told.read().mid(from), spin->element.path, "accessible-description");
        return !heard.isEmpty() && heard.back().startsWith("10 percent");
    })) << told.read().mid(from).toStdString();
    ASSERT_TRUE(heardAllSoFar(told));
    events = eventsOf(told.read().mid(from), {spin->element});
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), caretOrSelection)) << events.join("; ").toStdString();

    from = told.read().size();
    const std::optional<Element> left = focusAfter(tab);
    ASSERT_TRUE(left && left->path != spin->element.path) << "Tab did not leave the spin box";
    ASSERT_TRUE(heardAllSoFar(told));
    events = eventsOf(told.read().mid(from), {spin->element, *left});
    const qsizetype focus = events.indexOf("1 StateChanged focused 1");
    ASSERT_GE(focus, 0) << events.join("; ").toStdString();
    EXPECT_TRUE(std::none_of(events.begin(), events.begin() + focus, caretOrSelection))
        << events.join("; ").toStdString();
}

class AccessibleActionsTest : public AccessibilityBridgeTest {
protected:
    // The menu an element holds as its child once it is open, with its items by name; none if
    // it never opens there.
    struct OpenMenu {
        Element menu;
        std::map<QString, Element> items;
    };
    std::optional<OpenMenu> menuOf(const Element& e) const {
        std::optional<OpenMenu> open;
        eventually([&] {
            for (const Element& child : atspi_.children(e)) {
                if (atspi_.role(child) != QLatin1String("popup menu") || !atspi_.has(child, stateShowing)) continue;
                OpenMenu found{child, {}};
                for (const Element& item : atspi_.children(child))
                    if (atspi_.role(item) == QLatin1String("menu item")) found.items[atspi_.name(item)] = item;
                if (!found.items.empty()) open = found;
            }
            return open.has_value();
        });
        return open;
    }

    // Performs `action` on `e`, then presses the item of that name in the menu it opens there.
    void chooseFromMenu(const Element& e, const QString& action, const QString& item) {
        ASSERT_TRUE(perform(atspi_, e, action)) << actionNames(atspi_, e).join(",").toStdString();
        const auto menu = menuOf(e);
        ASSERT_TRUE(menu) << "no menu opened under " << atspi_.name(e).toStdString();
        ASSERT_EQ(menu->items.count(item), 1u) << item.toStdString();
        ASSERT_TRUE(perform(atspi_, menu->items.at(item), "Press"));
    }

    // The one showing element of that name (and role, when given), once it is the only one.
    std::optional<Seen> only(const QString& name, const QString& role = {}, std::optional<Element> from = std::nullopt) {
        std::optional<Seen> one;
        eventually([&] {
            std::vector<Seen> named;
            for (const Seen& s : walk(from))
                if (s.name == name && (role.isEmpty() || s.role == role)) named.push_back(s);
            one = named.size() == 1 ? std::optional<Seen>(named[0]) : std::nullopt;
            return one.has_value();
        });
        return one;
    }
};

// Press does what a click or Space does: a hot cue pad stores the playhead, CUE returns the
// playing deck to its cue point and pauses it, and Add Effect and Chains open their menus, whose
// items a screen reader then finds under the button and presses: Echo goes into the rack, and
// Save Chain… asks for the chain's name.
TEST_F(AccessibleActionsTest, pressOnAHotCuePadCueAddEffectAndChainsDoesWhatAClickDoes) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    // The demo plays its first track on deck A.
    const auto playing = waitFor([](const Seen& s) { return s.name == "Pause deck A"; });
    ASSERT_TRUE(playing) << "deck A never played";

    const auto pad = waitFor([](const Seen& s) { return s.name == "Hot cue 1, deck A" && s.sensitive; });
    ASSERT_TRUE(pad);
    EXPECT_TRUE(pad->description.startsWith("empty")) << pad->description.toStdString();
    ASSERT_TRUE(perform(atspi_, pad->element, "Press")) << actionNames(atspi_, pad->element).join(",").toStdString();
    const QRegularExpression stored("^\\d+:\\d\\d\\.");
    EXPECT_TRUE(eventually([&] { return stored.match(atspi_.description(pad->element)).hasMatch(); }))
        << "the pad stored nothing: " << atspi_.description(pad->element).toStdString();

    const auto cue = waitFor([](const Seen& s) { return s.name == "Cue, deck A" && s.sensitive; });
    ASSERT_TRUE(cue);
    ASSERT_TRUE(perform(atspi_, cue->element, "Press")) << actionNames(atspi_, cue->element).join(",").toStdString();
    EXPECT_TRUE(eventually([&] { return atspi_.name(playing->element) == "Play deck A"; }))
        << "deck A still plays: " << atspi_.name(playing->element).toStdString();

    ASSERT_NO_FATAL_FAILURE(choose(AppSection::effects));
    const auto add = waitFor([](const Seen& s) { return s.name == "Add Effect"; });
    ASSERT_TRUE(add);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(add->element, "Press", "Echo"));
    EXPECT_TRUE(waitFor([](const Seen& s) { return s.name == "Echo power"; })) << "no echo in the rack";

    const auto chains = waitFor([](const Seen& s) { return s.name == "Chains"; });
    ASSERT_TRUE(chains);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(chains->element, "Press", "Save Chain\u2026"));
    EXPECT_TRUE(readWindow("Save effect chain")) << "the chain's name was never asked for";
}

// What an element offers acts: a disabled control offers nothing, no action is listed twice, a
// meter or a progress bar (a number only read) offers no Increase or Decrease and no value to
// set, every button can be pressed, a menu button also shows its menu, and text that only shows
// a state (the editor's caret position, a code block's language) is a label with nothing to press.
TEST_F(AccessibleActionsTest, noElementOffersAnActionThatDoesNothing) {
    static const std::set<QString> pressed{"push button", "check box", "toggle button", "button menu"};
    struct Shown {
        AppSection section;
        QString name;  // shown text that is no control
    };
    const std::vector<Shown> labels{{AppSection::automation, "Ln 1, Col 1"}, {AppSection::docs, "KOVA Script"}};
    ASSERT_NO_FATAL_FAILURE(start(AppSection::performance));
    for (const AppSection section : AppSections::allCases) {
        SCOPED_TRACE(std::string(AppSections::id(section)));
        ASSERT_NO_FATAL_FAILURE(choose(section));
        // The section's screen is built once its controls are on the bus.
        ASSERT_TRUE(waitFor([](const Seen& s) { return s.role == "push button" && s.parentRole != "menu bar"; }));
        QStringList problems;
        for (const Seen& s : walk()) {
            // The screen changes while it is read (a deck's track loads and enables its
            // controls, the sidebar refills): an element is judged on what it offers while its
            // state holds, and one gone since the walk, which answers nothing, is not judged.
            QStringList actions;
            bool value = false;
            bool sensitive = false;
            ASSERT_TRUE(eventually([&] {
                const bool before = atspi_.has(s.element, stateSensitive);
                actions = actionNames(atspi_, s.element);
                value = atspi_.interfaces(s.element).contains(valueInterface);
                sensitive = atspi_.has(s.element, stateSensitive);
                return sensitive == before;
            })) << s.name.toStdString() << " never held its state";
            const QString what = s.role + " \"" + s.name + "\" offers " + actions.join(",");
            if (QStringList once = actions; once.removeDuplicates() > 0) problems << what + ": one twice";
            if (!sensitive && !actions.isEmpty()) problems << what + " while disabled";
            const bool steps = actions.contains("Increase") || actions.contains("Decrease");
            if ((s.role == "progress bar" || s.role == "label") && (steps || value))
                problems << what + (value ? " and a value to set" : "") + ", but only reads";
            if (sensitive && pressed.count(s.role) != 0 && !actions.contains("Press") && !actions.contains("Toggle"))
                problems << what + ", but no Press";
            if (sensitive && s.role == "button menu" && !actions.contains("ShowMenu"))
                problems << what + ", but no ShowMenu";
        }
        for (const Shown& shown : labels) {
            if (shown.section != section) continue;
            const auto text = waitFor([&](const Seen& s) { return s.name == shown.name; });
            if (!text) {
                problems << "\"" + shown.name + "\" is not shown";
            } else if (text->role != "label" || !actionNames(atspi_, text->element).isEmpty()) {
                problems << text->role + " \"" + shown.name + "\" offers " + actionNames(atspi_, text->element).join(",");
            }
        }
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
    }
}

// A control whose context menu holds commands offers them by ShowMenu, and the menu is then its
// child, where a screen reader reads and presses its items: a crate in the sidebar, a row of the
// track table, and a saved script, whose Duplicate makes its copy. The library screen is left
// with both its menus open, which takes them with it.
TEST_F(AccessibleActionsTest, rowsAndSourcesWithAMenuShowItByShowMenu) {
    fillLibrary(20);
    {
        LibraryStore store(dir_.path() / "Library.sqlite");
        store.createCrate("Warm-up");
        store.createScript("Warm Up", "automation \"Warm Up\" {\n    print(\"hello\")\n}\n");
    }
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library, {}, false));
    const auto crate = waitFor([](const Seen& s) { return s.name == "Warm-up" && s.role == "list item"; });
    ASSERT_TRUE(crate);
    ASSERT_TRUE(perform(atspi_, crate->element, "ShowMenu")) << actionNames(atspi_, crate->element).join(",").toStdString();
    const auto crateMenu = menuOf(crate->element);
    ASSERT_TRUE(crateMenu) << "no menu under the crate";
    EXPECT_EQ(crateMenu->items.count("Rename\u2026"), 1u);
    EXPECT_EQ(crateMenu->items.count("Delete\u2026"), 1u);

    const std::optional<Seen> table = waitForTable(20);
    ASSERT_TRUE(table);
    const int columns = atspi_.property(table->element, tableInterface, "NColumns").toInt();
    const Element row = atspi_.childAt(table->element, columns);
    ASSERT_EQ(atspi_.role(row).toStdString(), "row");
    ASSERT_TRUE(perform(atspi_, row, "ShowMenu")) << actionNames(atspi_, row).join(",").toStdString();
    const auto rowMenu = menuOf(row);
    ASSERT_TRUE(rowMenu) << "no menu under the row";
    EXPECT_EQ(rowMenu->items.count("Load to Deck A"), 1u);

    ASSERT_NO_FATAL_FAILURE(choose(AppSection::automation));
    ASSERT_EQ(app_.state(), QProcess::Running) << "leaving with the menus open ended the application";
    const auto script = waitFor([](const Seen& s) { return s.name == "Warm Up" && s.role == "push button"; });
    ASSERT_TRUE(script);
    EXPECT_TRUE(actionNames(atspi_, script->element).contains("Press"));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(script->element, "ShowMenu", "Duplicate"));
    EXPECT_TRUE(waitFor([](const Seen& s) { return s.name == "Warm Up 2" && s.role == "push button"; }))
        << "the script was not duplicated";
}

// What a line run in the console answers, and a track loaded on a deck from the library's menu,
// is heard as the reader's announcement (a notification shown with the text), as a notice is: the
// value, an error marked as one, and the deck with the track's title once it has loaded. Nothing
// is told for a line before it has run.
TEST_F(AccessibleActionsTest, aConsoleAnswerAndADeckLoadAreToldAsTheReadersAnnouncement) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::automation));
    Signals told;
    ASSERT_TRUE(hear(told, {"object:state-changed:showing"}, "StateChanged"));
    const auto tab = waitFor([](const Seen& s) { return s.name == "Console" && s.role == "push button"; });
    ASSERT_TRUE(tab);
    ASSERT_TRUE(atspi_.press(tab->element));
    const auto field = waitFor([](const Seen& s) { return s.name == "Console input"; });
    ASSERT_TRUE(field);
    test::XKeyboard keys;
    ASSERT_TRUE(activate(keys)) << "the window never became active";
    ASSERT_TRUE(focusOn(field->element));
    struct Line {
        QString typed;
        QString heard;  // the beginning of what is told
    };
    for (const Line& line : {Line{"1 + 1", "2"}, Line{"deck.A.volume = ", "Error: "}}) {
        SCOPED_TRACE(line.typed.toStdString());
        ASSERT_TRUE(heardAllSoFar(told));
        const qsizetype from = told.read().size();
        ASSERT_TRUE(atspi_.setText(field->element, line.typed));
        ASSERT_TRUE(heardAllSoFar(told));
        EXPECT_FALSE(heardNotice(told, from, line.heard)) << "told before the line ran";
        ASSERT_TRUE(keys.press(test::XKeyboard::enter));
        std::optional<QString> notice;
        EXPECT_TRUE(eventually([&] { return (notice = heardNotice(told, from, line.heard)).has_value(); }))
            << "the answer was never told";
        if (line.heard == QLatin1String("2")) {
            EXPECT_EQ(notice.value_or(QString()).toStdString(), "2");
        }
    }

    // A demo track loaded on deck B from the library's row menu, once the demo's own load of
    // deck B is over (a load started meanwhile would be superseded by it).
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::studio));
    ASSERT_TRUE(waitFor([](const Seen& s) { return s.name == "Play deck B" && s.sensitive; }))
        << "deck B never loaded";
    ASSERT_NO_FATAL_FAILURE(choose(AppSection::library));
    const std::optional<Seen> table = waitFor([&](const Seen& s) {
        return s.role == "table" && atspi_.interfaces(s.element).contains(tableInterface) &&
               atspi_.property(s.element, tableInterface, "NRows").toInt() > 0;
    });
    ASSERT_TRUE(table);
    const QString title = atspi_.name(atspi_.cellAt(table->element, 0, 0));
    ASSERT_FALSE(title.isEmpty());
    const int columns = atspi_.property(table->element, tableInterface, "NColumns").toInt();
    const Element row = atspi_.childAt(table->element, columns);
    ASSERT_TRUE(heardAllSoFar(told));
    const qsizetype from = told.read().size();
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(row, "ShowMenu", "Load to Deck B"));
    EXPECT_TRUE(eventually([&] { return heardNotice(told, from, "Deck B: " + title).has_value(); }))
        << "the load was never told: " << told.read().mid(from).right(2000).toStdString();
}

// Each fact is one element read as its title, then what it shows, as the screen pairs them: the
// Auto DJ status, a performance deck's key and tempo (read as the studio's deck reads them) and
// the side panel's status lines, and the MIDI counters. None is heard again as loose text.
TEST_F(AccessibleActionsTest, factsReadTheirTitleThenWhatTheyShow) {
    struct Case {
        AppSection section;
        QString title;
        QString value;  // a pattern of the whole description
    };
    const std::vector<Case> cases{
        {AppSection::autoDJ, "Playing deck", "–"},
        {AppSection::autoDJ, "Next track", "–"},
        {AppSection::autoDJ, "Transitions done", "0"},
        {AppSection::autoDJ, "Still queued", "\\d+"},
        // The demo's deck A plays "Night Drive", analysed at 124 BPM in A minor.
        {AppSection::performance, "Key", "A minor"},
        {AppSection::performance, "Tempo", "124\\.0 BPM"},
        {AppSection::performance, "Limiter", "on, GR -?\\d+\\.\\d dB|off"},
        {AppSection::midi, "Received", "0"},
    };
    ASSERT_NO_FATAL_FAILURE(start(AppSection::studio));
    std::optional<AppSection> shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        if (c.section != shown) {
            ASSERT_NO_FATAL_FAILURE(choose(c.section));
            shown = c.section;
        }
        // A performance deck's facts are read in its own card.
        std::optional<Element> within;
        if (c.section == AppSection::performance && c.title != "Limiter") {
            const auto deck = waitFor([](const Seen& s) { return s.name == "Deck A" && s.children > 0; });
            ASSERT_TRUE(deck);
            within = deck->element;
        }
        const auto fact = only(c.title, "label", within);
        ASSERT_TRUE(fact) << "not heard exactly once as a label";
        EXPECT_EQ(fact->children, 0) << "its texts are heard again on their own";
        const QRegularExpression value(QRegularExpression::anchoredPattern(c.value));
        EXPECT_TRUE(eventually([&] { return value.match(atspi_.description(fact->element)).hasMatch(); }))
            << atspi_.description(fact->element).toStdString();
    }
}

// The settings window is a window to a screen reader, titled Settings, and each readout of its
// audio page is one element, its label the name and its figure the value, heard once.
TEST_F(AccessibleActionsTest, theSettingsWindowIsAWindowWhoseReadoutsAreHeardOnce) {
    ASSERT_NO_FATAL_FAILURE(start(AppSection::claude, {"-KOVAOpenSettings", "audio"}, false));
    ASSERT_TRUE(readWindow("Settings"));
    EXPECT_EQ(atspi_.role(window_).toStdString(), "frame");
    const auto latency = only("Buffer latency", "label");
    ASSERT_TRUE(latency) << "the readout is not heard exactly once";
    EXPECT_EQ(latency->children, 0);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d ms$").match(latency->description).hasMatch())
        << latency->description.toStdString();
    for (const Seen& s : walk()) EXPECT_NE(s.name.toStdString(), "BUFFER LATENCY") << "the caption is heard apart";
}

// The library's sources are a list of its sources, and the smart crate preview reads each rating
// in words as the track table does ("3 of 5"), not as the stars it shows.
TEST_F(AccessibleActionsTest, theSourcesAreAListAndThePreviewReadsRatingsAsTheTableDoes) {
    const std::vector<Track> tracks = fillLibrary(6);
    {
        LibraryStore store(dir_.path() / "Library.sqlite");
        for (std::size_t i = 0; i < tracks.size(); ++i) store.setRating(tracks[i].id, static_cast<int>(i));
    }
    ASSERT_NO_FATAL_FAILURE(start(AppSection::library, {}, false));
    const auto all = waitFor([](const Seen& s) { return s.name == "All Tracks" && s.role == "list item"; });
    ASSERT_TRUE(all);
    const Element sources = atspi_.parent(all->element);
    EXPECT_EQ(atspi_.role(sources).toStdString(), "list");
    EXPECT_EQ(atspi_.name(sources).toStdString(), "Library sources");

    const auto newSmart = waitFor([](const Seen& s) { return s.name == "New" && s.description == "Smart Crates"; });
    ASSERT_TRUE(newSmart);
    ASSERT_TRUE(atspi_.press(newSmart->element));
    // The preview lists every track while the new crate has no rule.
    std::optional<Seen> preview;
    ASSERT_TRUE(eventually([&] {
        preview = find([&](const Seen& s) {
            return s.role == "table" && atspi_.property(s.element, tableInterface, "NColumns").toInt() == 6 &&
                   atspi_.columnDescription(s.element, 5) == "Rating";
        });
        return preview && atspi_.property(preview->element, tableInterface, "NRows").toInt() == 6;
    })) << "no preview of the six tracks";
    std::set<QString> ratings;
    for (int r = 0; r < 6; ++r) ratings.insert(atspi_.name(atspi_.cellAt(preview->element, r, 5)));
    EXPECT_EQ(ratings, (std::set<QString>{"0 of 5", "1 of 5", "2 of 5", "3 of 5", "4 of 5", "5 of 5"}));
}

}  // namespace
}  // namespace kova

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
