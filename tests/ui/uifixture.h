#pragma once
// Shared by the window tests: a small case library whose people and words the tests name, and a
// harness that shows the real window (the same QML modules, style and wiring as the application)
// over an AppState on that library, with helpers to find, click and type.

#include "app/uisetup.h"
#include "common/appbridge.h"
#include "common/updater.h"

#include "../core/corefixture.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWindow>

#include <cstdlib>

namespace uitest {

using namespace coretest;

// Every window test runs in a private runtime folder, in the core tests' time zone and in the
// window's own Controls style, all set before the application object exists.
inline void prepareProcess()
{
    static QByteArray runtime = [] {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/trovane-ui-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        return made ? QByteArray(made) : QByteArray();
    }();
    qputenv("XDG_RUNTIME_DIR", runtime);
    setZone(testZone);
    trovane::ui::pinStyle();
}
Q_CONSTRUCTOR_FUNCTION(prepareProcess)

// The people of the UI fixture. One person writes from three spellings of one number; a group
// holds everyone; one chat has no participants at all.
struct UiFacts
{
    qint64 alexChat = 0, bookClub = 0, bobChat = 0, carolChat = 0;
};

inline constexpr const char* alexPlus = "+15551234567";
inline constexpr const char* alexParens = "(555) 123-4567";
inline constexpr const char* alexDots = "555.123.4567";

// Writes the UI fixture as `relative`/chat.db inside the library's temporary folder.
inline QString writeUiSource(Library& library, const QString& relative, UiFacts* facts = nullptr)
{
    UiFacts written;
    const QString db = library.writeSource(relative, [&](FixtureBuilder& b) {
        const qint64 plus = b.addHandle(handleRow(QString::fromLatin1(alexPlus)));
        const qint64 parens = b.addHandle(handleRow(QString::fromLatin1(alexParens), QStringLiteral("SMS")));
        const qint64 dots = b.addHandle(handleRow(QString::fromLatin1(alexDots), QStringLiteral("SMS")));
        const qint64 bob = b.addHandle(handleRow(QStringLiteral("bob@example.com")));
        const qint64 carol = b.addHandle(handleRow(QStringLiteral("carol@example.com")));
        const auto chat = [&](int style, QString name, std::optional<QString> identifier, QList<qint64> who) {
            ChatRow row;
            row.style = style;
            row.displayName = std::move(name);
            row.chatIdentifier = std::move(identifier);
            row.participants = std::move(who);
            return b.addChat(row);
        };
        written.alexChat = chat(45, QString(), std::nullopt, {plus});
        const qint64 parensChat = chat(45, QString(), std::nullopt, {parens});
        const qint64 dotsChat = chat(45, QString(), std::nullopt, {dots});
        written.bookClub =
            chat(43, QStringLiteral("Book Club"), QStringLiteral("chat100"), {bob, carol, plus});
        written.bobChat = chat(45, QString(), std::nullopt, {bob});
        written.carolChat = chat(45, QString(), QStringLiteral("carol@example.com"), {carol});
        qint64 date = appleNanos(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        const auto say = [&](qint64 chat, qint64 from, const QString& text) {
            MessageRow m;
            m.chats = {chat};
            m.handle = from;
            m.fromMe = from == 0;
            m.date = date += 60 * nanosPerSecond;
            m.text = text;
            b.addMessage(m);
        };
        say(written.alexChat, plus, QStringLiteral("Dinner on Friday?"));
        say(written.alexChat, 0, QStringLiteral("Yes, dinner at eight"));
        say(parensChat, parens, QStringLiteral("Running late"));
        say(dotsChat, dots, QStringLiteral("Old number, texting from here"));
        say(written.bookClub, bob, QStringLiteral("Chapter five for next week"));
        say(written.bookClub, carol, QStringLiteral("I brought <b>snacks</b> & tea"));
        say(written.bobChat, bob, QStringLiteral("Lunch tomorrow?"));
        say(written.carolChat, carol, QStringLiteral("See you at the dinner party"));
    });
    if (facts)
        *facts = written;
    return db;
}

// The real window over a state of its own. Members are destroyed in reverse order: the engine
// (and every QML object) before the bridge and the state it reads.
class Harness
{
public:
    explicit Harness(std::shared_ptr<Updater> updater = std::make_shared<PackageManagerUpdater>())
        : state(library.manager())
        , bridge(&state)
        , updates(std::move(updater))
    {
    }

    // The fixture as this machine's Messages ("Use this Mac's Messages" imports it).
    QString writeLocalMessages(UiFacts* facts = nullptr)
    {
        return writeUiSource(library, QStringLiteral("home/Library/Messages"), facts);
    }

    // Loads the window and waits until it is on screen.
    bool show()
    {
        AppBridge::setInstance(&bridge);
        UpdaterViewModel::setInstance(&updates);
        engine = std::make_unique<QQmlApplicationEngine>();
        trovane::ui::prepareEngine(*engine);
        engine->load(trovane::ui::mainUrl());
        if (engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
        return window && QTest::qWaitForWindowExposed(static_cast<QWindow*>(window));
    }

    // The object of this name inside the window (items, popups, actions); null when there is none
    // (yet). Delegates are found too: they hang in the visual tree, not among QObject children.
    template <class T = QQuickItem> T* find(const char* name) const
    {
        for (QObject* object : all(QLatin1String(name))) {
            if (auto* typed = qobject_cast<T*>(object))
                return typed;
        }
        return nullptr;
    }
    // The item of this name that is visible on screen; null when none is.
    QQuickItem* visible(const char* name) const
    {
        for (QObject* object : all(QLatin1String(name))) {
            auto* item = qobject_cast<QQuickItem*>(object);
            if (item && item->isVisible() && item->window())
                return item;
        }
        return nullptr;
    }
    // Every visible item of this name.
    QList<QQuickItem*> visibleAll(const char* name) const
    {
        QList<QQuickItem*> items;
        for (QObject* object : all(QLatin1String(name))) {
            auto* item = qobject_cast<QQuickItem*>(object);
            if (item && item->isVisible() && item->window())
                items.append(item);
        }
        return items;
    }
    // Whether the popup (sheet, dialog, popover) of this name is open.
    bool isOpen(const char* name) const
    {
        QObject* popup = find<QObject>(name);
        return popup && popup->property("visible").toBool();
    }
    bool waitVisible(const char* name, int ms = waitMs) const
    {
        return QTest::qWaitFor([&] { return visible(name) != nullptr; }, ms);
    }
    bool waitGone(const char* name, int ms = waitMs) const
    {
        return QTest::qWaitFor([&] { return visible(name) == nullptr; }, ms);
    }

    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item) const
    {
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(item));
    }
    void type(QQuickItem* field, const QString& text) const
    {
        field->forceActiveFocus();
        for (const QChar c : text) // QTest types into windows one Latin-1 key at a time
            QTest::keyClick(window, c.toLatin1());
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(window, Qt::Key(key), modifiers);
    }

    QList<QObject*> all(const QString& name) const
    {
        QList<QObject*> found;
        if (!window)
            return found;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == name)
                found.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        for (QObject* object : window->findChildren<QObject*>(name)) {
            if (!found.contains(object))
                found.append(object);
        }
        return found;
    }

    // Imports this machine's Messages by the welcome screen's button and waits for the main window
    // with the list loaded and the index ready.
    bool importFromWelcome()
    {
        QQuickItem* button = visible("useLocalButton");
        if (!button)
            return false;
        click(button);
        return waitVisible("mainView") && waitOpened(state) &&
               QTest::qWaitFor([&] { return state.searchReady(); }, waitMs);
    }

    Library library;
    AppState state;
    AppBridge bridge;
    UpdaterViewModel updates;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
};

} // namespace uitest
