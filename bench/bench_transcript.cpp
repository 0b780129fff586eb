// The transcript screen on generated cases, each figure against a reference measured in one run:
//
//   open    selecting a 100,000-message conversation until the transcript's first frame with rows
//           vs. MessageStore::fetchMessages + AppState::groupByDay alone (target: at most 1.5×)
//   scroll  frame times while a scripted flick runs through 1,500 rows that each show a large
//           picture vs. the same flick through 1,500 rows of text; decoding stays off the UI thread
//   memory  resident memory while paging back through 20,000 messages with pictures, a page at a
//           time, scrolling each page to its top; the thumbnail cache's share
//   hostile selecting a group of 100,001 people, and a conversation holding one 50 MB message,
//           until the transcript's first frame with rows vs. selecting an ordinary conversation of
//           ten messages in the same case; the 50 MB one also vs. MessageStore::fetchMessages of it
//           alone (the bare read of the message)
//
//   trovane-bench-transcript [open|scroll|memory|hostile]…   (the first three when none is named)
//
// Prints one JSON object per figure. Cases are built in a temporary folder; nothing else is read.

#include "benchtiming.h"

#include "app/uisetup.h"
#include "core/appstate.h"
#include "messages/messagestore.h"
#include "ui/transcript/thumbnailloader.h"
#include "ui/transcript/thumbnailprovider.h"
#include "ui/transcript/transcriptmodel.h"

#include "fixturebuilder.h"
#include "testimages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Trovane_TranscriptPlugin)

using namespace trovane;
using namespace trovane::testsupport;

namespace {

// Runs the event loop until `done`. The main thread sleeps between events (a tick wakes it every
// 2 ms) instead of spinning, so it does not take a core from the background work being measured.
void pump(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(2);
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void print(const QJsonObject& o)
{
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// A case of its own: one conversation per entry of `sizes`; with `pictures`, every message of the
// conversations marked so carries one of `pictures` distinct large JPEG files.
struct Bench
{
    QTemporaryDir dir;
    std::unique_ptr<ImportManager> manager;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;

    QString home() const { return dir.filePath(QStringLiteral("home")); }
    QString attachments() const { return home() + QStringLiteral("/src/Attachments"); }

    // A case of the messages `fill` writes.
    explicit Bench(const std::function<void(FixtureBuilder&)>& fill) { open(fill); }

    Bench(const QList<int>& sizes,
          const QList<bool>& withPictures,
          int pictures,
          QSize pictureSize = {2400, 1800})
    {
        const QString attachments = this->attachments();
        QDir().mkpath(attachments);
        QStringList files;
        for (int i = 0; i < pictures; ++i) {
            const QString relative = QStringLiteral("bb/%1/P%1/IMG_%1.JPG").arg(i);
            QDir().mkpath(QFileInfo(attachments + u'/' + relative).path());
            QFile f(attachments + u'/' + relative);
            f.open(QIODevice::WriteOnly);
            f.write(testimages::jpeg(testimages::picture(pictureSize, i), 1, 85));
            files.append(relative);
        }
        open([&](FixtureBuilder& b) {
                qint64 when = appleNanos(QDateTime(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc()));
                for (int c = 0; c < sizes.size(); ++c) {
                    const qint64 h = b.addHandle(handleRow(QStringLiteral("+1555010%1").arg(1000 + c)));
                    ChatRow chat;
                    chat.participants = {h};
                    const qint64 id = b.addChat(chat);
                    for (int i = 0; i < sizes[c]; ++i) {
                        MessageRow m;
                        m.chats = {id};
                        m.fromMe = i % 3 == 0;
                        m.handle = m.fromMe ? 0 : h;
                        m.date = when += 97 * nanosPerSecond;
                        m.text =
                            QStringLiteral("Message %1, with a few words to lay out in its bubble").arg(i);
                        const qint64 message = b.addMessage(m);
                        if (withPictures.value(c) && pictures > 0) {
                            AttachmentRow a;
                            a.message = message;
                            a.filename = FixtureBuilder::recordedFilename(files[i % pictures]);
                            a.mimeType = QStringLiteral("image/jpeg");
                            a.totalBytes = 900000;
                            b.addAttachment(a);
                        }
                    }
                }
            });
    }

    void open(const std::function<void(FixtureBuilder&)>& fill)
    {
        const QString home = this->home();
        const QString source = home + QStringLiteral("/src");
        QDir().mkpath(attachments());
        FixtureBuilder::write(source + QStringLiteral("/chat.db"), FixtureBuilder::Options{}, fill);
        const QString support = dir.filePath(QStringLiteral("support"));
        manager = std::make_unique<ImportManager>(
            ImportManager::Folders{[support] { return support; }, [home] { return home; }});
        manager->importDatabase(source + QStringLiteral("/chat.db"), attachments());
        state = std::make_unique<AppState>(*manager);
        state->reopenMostRecent();
        pump([&] { return !state->conversations().isEmpty() && !state->isIndexing(); });

        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine);
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        view->setInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Trovane/Transcript/TranscriptView.qml")));
        view->resize(760, 900);
        view->show();
        pump([&] { return view->isExposed(); });
    }

    qint64 conversationWith(int count) const
    {
        for (const Conversation& c : state->conversations()) {
            if (c.messageCount == count)
                return c.id;
        }
        return -1;
    }
    QQuickItem* list() const
    {
        return view->rootObject()->findChild<QQuickItem*>(QStringLiteral("transcriptList"));
    }
    TranscriptModel* model() const
    {
        return view->rootObject()->property("transcript").value<TranscriptModel*>();
    }
    void select(qint64 id)
    {
        state->selectConversation(id);
        pump([&] { return !state->isLoadingMessages(); });
    }
    // Renders one frame and waits for it.
    void frame()
    {
        bool swapped = false;
        auto c = QObject::connect(view.get(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
        view->update();
        pump([&] { return swapped; }, 10000);
        QObject::disconnect(c);
    }
    // Seconds from selecting `id` to the first frame whose transcript shows rows; `afterLoad` gets
    // the share from the messages being set to that frame.
    double selectToFrame(qint64 id, std::vector<double>* afterLoad = nullptr)
    {
        bool framed = false;
        QElapsedTimer since, total;
        auto loaded = QObject::connect(state.get(), &AppState::isLoadingMessagesChanged, [&] {
            if (!state->isLoadingMessages())
                since.start();
        });
        auto c = QObject::connect(view.get(), &QQuickWindow::frameSwapped, [&] {
            framed = framed || (!state->isLoadingMessages() && list()->isVisible() &&
                                list()->property("count").toInt() > 0);
        });
        total.start();
        state->selectConversation(id);
        pump([&] { return framed; });
        const double seconds = double(total.nsecsElapsed()) / 1e9;
        if (afterLoad)
            afterLoad->push_back(double(since.nsecsElapsed()) / 1e9);
        QObject::disconnect(c);
        QObject::disconnect(loaded);
        return seconds;
    }
};

void benchOpen()
{
    constexpr int big = 100000;
    Bench b({big, 10}, {false, false}, 0);
    const qint64 large = b.conversationWith(big);
    const qint64 small = b.conversationWith(10);
    const QList<std::int64_t> chats = b.state->conversationForID(large)->chatIDs;
    MessageStore store(b.state->store()->databaseURL());
    const double reference =
        bench::medianSeconds(5, [&] { AppState::groupByDay(store.fetchMessages(chats)); });
    // The transcript's own share: from the messages being set to the first frame showing them.
    std::vector<double> afterLoad;
    const double ours = bench::medianSeconds(
        5, [&] { b.selectToFrame(large, &afterLoad); },
        [&] {
            b.select(small);
            b.frame();
        });
    // The application state alone: the same selection until its messages are set.
    const double loaded = bench::medianSeconds(
        5,
        [&] {
            b.state->selectConversation(large);
            pump([&] { return !b.state->isLoadingMessages(); });
        },
        [&] {
            b.select(small);
            b.frame();
        });
    print({{"benchmark", "transcript open"},
           {"stateLoadedSeconds", loaded},
           {"loadedToFrameSeconds", bench::median(afterLoad)},
           {"messages", big},
           {"firstFrameSeconds", ours},
           {"fetchAndGroupSeconds", reference},
           {"ratio", ours / reference},
           {"target", 1.5}});
}

// Frame intervals of a flick from the top of the window to its end, `step` pixels per frame.
QJsonObject flick(Bench& b, qint64 conversation)
{
    b.select(conversation);
    b.frame();
    QQuickItem* list = b.list();
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    b.frame();
    std::vector<double> ms;
    QElapsedTimer t;
    t.start();
    qint64 last = t.nsecsElapsed();
    const double step = 60;
    for (int i = 0; i < 100000 && !list->property("atYEnd").toBool(); ++i) {
        list->setProperty("contentY", list->property("contentY").toDouble() + step);
        b.frame();
        const qint64 now = t.nsecsElapsed();
        ms.push_back(double(now - last) / 1e6);
        last = now;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms.empty() ? 0.0 : ms[size_t(q * double(ms.size() - 1))]; };
    return {{"frames", int(ms.size())}, {"medianMs", at(0.5)}, {"p95Ms", at(0.95)}, {"maxMs", at(1.0)}};
}

void benchScroll()
{
    Bench b({1500, 1500}, {true, false}, 60);
    ThumbnailLoader& loader = ThumbnailLoader::shared();
    const int decodesBefore = loader.decodeCount();
    // Chat 1 has the pictures, chat 2 the same rows without them.
    const QJsonObject pictures = flick(b, b.state->conversationForChatID(1)->id);
    const int decodes = loader.decodeCount() - decodesBefore;
    loader.waitForDone();
    const QJsonObject text = flick(b, b.state->conversationForChatID(2)->id);
    print({{"benchmark", "transcript scroll"},
           {"rows", 1500},
           {"withPictures", pictures},
           {"textOnly", text},
           {"decodesStartedWhileScrolling", decodes},
           {"p95Ratio",
            text["p95Ms"].toDouble() > 0 ? pictures["p95Ms"].toDouble() / text["p95Ms"].toDouble() : 0}});
}

void benchMemory()
{
    constexpr int total = 20000;
    Bench b({total}, {true}, 300, QSize(1600, 1200));
    const double before = residentMiB();
    b.select(b.state->conversations().first().id);
    QJsonArray steps;
    double peak = residentMiB();
    TranscriptModel* model = b.model();
    while (true) {
        QMetaObject::invokeMethod(b.list(), "positionViewAtBeginning");
        for (int i = 0; i < 20; ++i)
            b.frame();
        ThumbnailLoader::shared().waitForDone();
        b.frame();
        const double rss = residentMiB();
        peak = std::max(peak, rss);
        steps.append(QJsonObject{{"rows", model->count()}, {"residentMiB", rss}});
        if (model->olderCount() == 0)
            break;
        model->loadEarlier();
    }
    print({{"benchmark", "transcript paging memory"},
           {"messages", total},
           {"residentBeforeMiB", before},
           {"residentPeakMiB", peak},
           {"thumbnailsCached", ThumbnailLoader::shared().cachedCount()},
           {"cacheBudgetMiB", double(ThumbnailLoader::defaultCacheBytes) / (1024 * 1024)},
           {"steps", steps}});
}

void benchHostile()
{
    constexpr int groupSize = 100001;
    constexpr qsizetype longBytes = 50'000'000;
    Bench b([&](FixtureBuilder& f) {
        qint64 when = appleNanos(QDateTime(QDate(2020, 1, 1), QTime(8, 0), QTimeZone::utc()));
        const auto chatOf = [&](const QList<qint64>& people, const QStringList& texts) {
            ChatRow chat;
            chat.participants = people;
            const qint64 id = f.addChat(chat);
            for (int i = 0; i < texts.size(); ++i) {
                MessageRow m;
                m.chats = {id};
                m.handle = people[i % people.size()];
                m.date = when += 97 * nanosPerSecond;
                m.text = texts[i];
                f.addMessage(m);
            }
        };
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten.append(QStringLiteral("Message %1, with a few words to lay out in its bubble").arg(i));
        chatOf({f.addHandle(handleRow(QStringLiteral("+15550100001")))}, ten);
        // Selected between rounds, so that no round pays for leaving a measured conversation.
        chatOf({f.addHandle(handleRow(QStringLiteral("+15550100003")))}, ten.mid(0, 5));
        QList<qint64> crowd;
        for (int i = 0; i < groupSize; ++i)
            crowd.append(f.addHandle(handleRow(QStringLiteral("+1555%1").arg(2000000 + i, 7, 10, QLatin1Char('0')))));
        chatOf(crowd, ten);
        QString body;
        body.reserve(longBytes);
        for (int i = 0; body.size() < longBytes; ++i)
            body += QStringLiteral("word%1 ").arg(i % 1000, 3, 10, QLatin1Char('0'));
        body.truncate(longBytes);
        chatOf({f.addHandle(handleRow(QStringLiteral("+15550100002")))}, {body});
    });
    // The index build of 50 MB runs in the background; the rounds start once it has ended.
    pump([&] { return b.state->searchReady() && !b.state->isIndexing(); }, 600000);
    qint64 ordinary = -1, neutral = -1, group = -1, longOne = -1;
    for (const Conversation& c : b.state->conversations()) {
        if (c.participants.size() == groupSize)
            group = c.id;
        else if (c.messageCount == 10)
            ordinary = c.id;
        else if (c.messageCount == 5)
            neutral = c.id;
        else
            longOne = c.id;
    }
    const auto measure = [&](qint64 id, std::vector<double>* afterLoad, double* cpu) {
        std::vector<double> cpuTimes;
        const double wall = bench::medianSeconds(
            3,
            [&] {
                const double before = bench::cpuSeconds();
                b.selectToFrame(id, afterLoad);
                cpuTimes.push_back(bench::cpuSeconds() - before);
            },
            [&] {
                b.select(neutral);
                b.frame();
            });
        *cpu = bench::median(cpuTimes);
        return wall;
    };
    double ordinaryCpu = 0, groupCpu = 0, longCpu = 0;
    std::vector<double> groupAfterLoad, longAfterLoad;
    const double ordinarySeconds = measure(ordinary, nullptr, &ordinaryCpu);
    const double groupSeconds = measure(group, &groupAfterLoad, &groupCpu);
    const double longSeconds = measure(longOne, &longAfterLoad, &longCpu);
    MessageStore store(b.state->store()->databaseURL());
    const QList<std::int64_t> longChats = b.state->conversationForID(longOne)->chatIDs;
    const double bareRead = bench::medianSeconds(3, [&] { store.fetchMessages(longChats); });
    print({{"benchmark", "transcript hostile"},
           {"reference", "selecting an ordinary conversation of 10 messages, to its first frame"},
           {"ordinarySeconds", ordinarySeconds},
           {"ordinaryCpuSeconds", ordinaryCpu},
           {"group", QJsonObject{{"people", groupSize},
                                 {"firstFrameSeconds", groupSeconds},
                                 {"cpuSeconds", groupCpu},
                                 {"loadedToFrameSeconds", bench::median(groupAfterLoad)},
                                 {"ratio", groupSeconds / ordinarySeconds},
                                 {"cpuRatio", groupCpu / ordinaryCpu}}},
           {"longMessage", QJsonObject{{"characters", longBytes},
                                       {"firstFrameSeconds", longSeconds},
                                       {"cpuSeconds", longCpu},
                                       {"loadedToFrameSeconds", bench::median(longAfterLoad)},
                                       {"ratio", longSeconds / ordinarySeconds},
                                       {"cpuRatio", longCpu / ordinaryCpu},
                                       {"bareReadSeconds", bareRead},
                                       {"ratioToBareRead", longSeconds / bareRead}}}});
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ui::prepareApplication();
    QStringList which = app.arguments().mid(1);
    if (which.isEmpty())
        which = {QStringLiteral("open"), QStringLiteral("scroll"), QStringLiteral("memory")};
    for (const QString& w : which) {
        if (w == u"open")
            benchOpen();
        else if (w == u"scroll")
            benchScroll();
        else if (w == u"memory")
            benchMemory();
        else if (w == u"hostile")
            benchHostile();
        else {
            std::fprintf(stderr, "usage: trovane-bench-transcript [open|scroll|memory|hostile]…\n");
            return 2;
        }
    }
    return 0;
}
