// The window's costs, each against the work it stands on, measured in one run; prints JSON.
//   trovane-bench-ui filter        typing into the conversation filter over 5,000 conversations:
//                                  each keystroke's model update against one frame (1/60 s)
//   trovane-bench-ui launch DB [INDEX]  loading the window until its first frame and until the
//                                  conversation list is shown, against the bare reopenMostRecent()
//                                  work (until the list is set) and the bare read of DB
//   trovane-bench-ui group         loading the window until the conversation list is shown with a
//                                  group of 100,001 people at its top (its title built and drawn)
//                                  against the same case with a group of 3 in its place
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "benchcase.h"
#include "benchtiming.h"

#include "app/uisetup.h"
#include "common/appbridge.h"
#include "common/updater.h"
#include "conversations/conversationlistmodel.h"
#include "fixturebuilder.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QThreadPool>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace trovane;

namespace {

constexpr double frameSeconds = 1.0 / 60;

template <class Object, class Signal> void waitFor(Object* object, Signal signal)
{
    QEventLoop loop;
    QObject::connect(object, signal, &loop, &QEventLoop::quit);
    loop.exec();
}

// 5,000 one-to-one conversations with a message each; every tenth has a display name.
void writeManyConversations(const QString& path, int count)
{
    using namespace testsupport;
    FixtureBuilder::write(path, FixtureBuilder::Options{}, [&](FixtureBuilder& b) {
        qint64 date = appleNanos(QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC));
        for (int i = 0; i < count; ++i) {
            const QString number = QStringLiteral("+1555%1").arg(i, 7, 10, QLatin1Char('0'));
            const qint64 handle = b.addHandle(handleRow(number));
            ChatRow chat;
            chat.participants = {handle};
            if (i % 10 == 0)
                chat.displayName = QStringLiteral("Project group %1").arg(i);
            const qint64 id = b.addChat(chat);
            MessageRow m;
            m.chats = {id};
            m.handle = handle;
            m.date = date += nanosPerSecond;
            m.text = QStringLiteral("hello");
            b.addMessage(m);
        }
    });
}

int filterBenchmark()
{
    constexpr int conversations = 5000;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("many.db"));
    writeManyConversations(db, conversations);
    const QString support = dir.filePath(QStringLiteral("support"));
    const ImportManager manager({[support] { return support; }, [&dir] { return dir.path(); }});
    bench::linkCase(manager, db);
    AppState state(manager);
    state.reopenMostRecent();
    waitFor(&state, &AppState::conversationsChanged);

    ConversationListModel model(&state);
    // Type a query letter by letter, then delete it again, as a user narrowing and widening.
    const QString query = QStringLiteral("555000123");
    std::vector<double> keystrokes;
    for (int round = 0; round < 6; ++round) {
        if (round == 1)
            keystrokes.clear(); // the first round pays for loading ICU's case data once
        for (int n = 1; n <= query.size(); ++n)
            keystrokes.push_back(bench::secondsOf([&] { model.setFilterText(query.left(n)); }));
        for (int n = query.size() - 1; n >= 0; --n)
            keystrokes.push_back(bench::secondsOf([&] { model.setFilterText(query.left(n)); }));
    }
    const double worst = *std::max_element(keystrokes.begin(), keystrokes.end());
    std::vector<double> sorted = keystrokes;
    std::sort(sorted.begin(), sorted.end());
    // The worst single keystroke on a shared machine is often a descheduling; the 95th percentile
    // is what typing feels like.
    const double p95 = sorted[sorted.size() * 95 / 100];
    const double typical = bench::median(keystrokes);
    const QJsonObject result{
        {"benchmark", "ui-filter"},
        {"conversations", int(state.conversations().size())},
        {"keystrokes", int(keystrokes.size())},
        {"medianKeystrokeSeconds", typical},
        {"p95KeystrokeSeconds", p95},
        {"worstKeystrokeSeconds", worst},
        {"p95ToFrameRatio", p95 / frameSeconds},
        {"frameSeconds", frameSeconds},
        {"worstToFrameRatio", worst / frameSeconds},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}

struct LaunchTimes
{
    double bare = 0, firstFrame = 0, listShown = 0, listShownCpu = 0;
};

// Medians of `rounds` launches of the window over the case of `db`.
std::optional<LaunchTimes> launchTimes(const QString& db, const QString& index, int rounds)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    const ImportManager manager({[support] { return support; }, [&dir] { return dir.path(); }});
    bench::linkCase(manager, db, index);
    static const bool prepared = (ui::prepareApplication(), true);
    (void)prepared;

    std::vector<double> bare, firstFrame, listShown, listShownCpu;
    // Each measure starts with no work of the one before still running: opening a case also checks
    // its fingerprint and its index in the background, which outlive the measure that started them.
    const auto quiet = [] { AppState::workPool().waitForDone(); };
    for (int i = 0; i < rounds; ++i) {
        {
            quiet();
            AppState state(manager);
            bare.push_back(bench::secondsOf([&] {
                state.reopenMostRecent();
                waitFor(&state, &AppState::conversationsChanged);
            }));
        }
        quiet();
        AppState state(manager);
        AppBridge bridge(&state);
        AppBridge::setInstance(&bridge);
        UpdaterViewModel updates(std::make_shared<PackageManagerUpdater>());
        UpdaterViewModel::setInstance(&updates);
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = bench::cpuSeconds();
        QQmlApplicationEngine engine;
        ui::prepareEngine(engine);
        engine.load(ui::mainUrl());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window)
            return std::nullopt;
        waitFor(window, &QQuickWindow::frameSwapped);
        firstFrame.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (state.conversations().isEmpty())
            waitFor(&state, &AppState::conversationsChanged);
        waitFor(window, &QQuickWindow::frameSwapped);
        listShown.push_back(double(timer.nsecsElapsed()) / 1e9);
        listShownCpu.push_back(bench::cpuSeconds() - cpuBefore);
    }
    return LaunchTimes{bench::median(bare), bench::median(firstFrame), bench::median(listShown),
                       bench::median(listShownCpu)};
}

int launchBenchmark(const QString& db, const QString& index)
{
    const auto times = launchTimes(db, index, 5);
    if (!times)
        return 1;
    const double readFile = bench::secondsToReadFile(db);
    const QJsonObject result{
        {"benchmark", "ui-launch"},
        // The target: the list within half a second of the window, on this machine's figures.
        {"listAfterFirstFrameSeconds", times->listShown - times->firstFrame},
        {"readFileSeconds", readFile},
        {"listShownVsReadFileRatio", times->listShown / readFile},
        {"listShownCpuSeconds", times->listShownCpu},
        {"firstFrameSeconds", times->firstFrame},
        {"reopenMostRecentSeconds", times->bare},
        {"firstFrameRatio", times->firstFrame / times->bare},
        {"listShownSeconds", times->listShown},
        {"listShownRatio", times->listShown / times->bare},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}

// 50 one-to-one conversations and, newest of all so at the list's top, a group of `people`.
void writeGroupCase(const QString& path, int people)
{
    using namespace testsupport;
    FixtureBuilder::write(path, FixtureBuilder::Options{}, [&](FixtureBuilder& b) {
        qint64 date = appleNanos(QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC));
        const auto chatOf = [&](const QList<qint64>& handles) {
            ChatRow chat;
            chat.participants = handles;
            const qint64 id = b.addChat(chat);
            MessageRow m;
            m.chats = {id};
            m.handle = handles.first();
            m.date = date += nanosPerSecond;
            m.text = QStringLiteral("hello");
            b.addMessage(m);
        };
        for (int i = 0; i < 50; ++i)
            chatOf({b.addHandle(handleRow(QStringLiteral("+1555%1").arg(i, 7, 10, QLatin1Char('0'))))});
        QList<qint64> group;
        for (int i = 0; i < people; ++i)
            group.append(b.addHandle(handleRow(QStringLiteral("+1556%1").arg(i, 7, 10, QLatin1Char('0')))));
        chatOf(group);
    });
}

int groupBenchmark()
{
    constexpr int people = 100001;
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("group.db"));
    const QString small = dir.filePath(QStringLiteral("reference.db"));
    writeGroupCase(large, people);
    writeGroupCase(small, 3);
    const auto reference = launchTimes(small, {}, 5);
    const auto group = launchTimes(large, {}, 5);
    if (!reference || !group)
        return 1;
    const QJsonObject result{
        {"benchmark", "ui-group-title"},
        {"reference", "the same window and case with a group of 3 in place of the large one"},
        {"people", people},
        {"listShownSeconds", group->listShown},
        {"listShownCpuSeconds", group->listShownCpu},
        {"referenceListShownSeconds", reference->listShown},
        {"referenceListShownCpuSeconds", reference->listShownCpu},
        {"ratio", group->listShown / reference->listShown},
        {"cpuRatio", group->listShownCpu / reference->listShownCpu},
        {"reopenMostRecentSeconds", group->bare},
        {"referenceReopenMostRecentSeconds", reference->bare},
    };
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == u"filter" && args.size() == 1)
            return filterBenchmark();
        if (args.value(0) == u"launch" && (args.size() == 2 || args.size() == 3))
            return launchBenchmark(args[1], args.value(2));
        if (args.value(0) == u"group" && args.size() == 1)
            return groupBenchmark();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trovane-bench-ui: %s\n", e.what());
        return 1;
    }
    std::fputs("usage: trovane-bench-ui filter | launch DB [INDEX] | group\n", stderr);
    return 2;
}
