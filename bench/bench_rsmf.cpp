// trovane-bench-rsmf DB: the RSMF export of the largest conversation of DB, sliced by day, against
// reading its messages (fetchMessages) as the reference, in one run: CPU and wall time, files, total
// size, and peak memory.
//
// Memory must not grow with the number of days, nor with the events of one day: each export below
// runs in a process of its own (the program starts itself with --part), and its memory is the
// growth of the peak live heap (counted exactly, heapcount.h) over what the process holds once the
// messages are loaded and a one-day export has run (so that what the export loads once, such as
// time-zone data, is not counted); the resident size's peak growth is shown beside it:
//   quarter, all      the first quarter of the days, and all of them;
//   day-10000, day-100000   the first 10,000 and 100,000 messages moved onto one day (parts of at
//                     most 10,000 events: one file, and ten).
// It prints the ratios all / quarter and 100,000 / 10,000 of the heap's peak growth (1.0 is flat),
// the peak's growth per extra day file and what the finished export still holds per file, in bytes.

#include "benchtiming.h"
#include "heapcount.h"

#include "export/rsmf.h"
#include "messages/messagestore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <stdexcept>

using namespace trovane;

namespace {

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    double wall = 0, cpu = 0;
    qint64 files = 0, bytes = 0, events = 0, days = 0;
    qint64 peakHeapGrowth = 0;   // bytes: the highest live heap during the export over the heap before it
    qint64 retainedHeap = 0;     // bytes still held after it (the result: one entry per file)
    qint64 peakResidentGrowthKiB = 0;
};

Run exportRsmf(const ExportDocument& document)
{
    QTemporaryDir dir;
    {
        // The warm-up: the first day alone (at most 1,000 of its messages), so that the measure
        // below is the export's own memory, not the code and libraries it loads the first time.
        ExportDocument first = document;
        const auto dayOf = [](const Message& m) {
            return m.date ? m.date->toDateTime().toTimeZone(QTimeZone::systemTimeZone()).date() : QDate();
        };
        const QDate day = first.messages.isEmpty() ? QDate() : dayOf(first.messages.first());
        first.messages.removeIf([&](const Message& m) { return dayOf(m) != day; });
        first.messages.resize(std::min<qsizetype>(first.messages.size(), 1000));
        RSMFExporter::write(first, dir.filePath(QStringLiteral("warm-up")), RsmfSettings{});
    }

    const QString folder = dir.filePath(QStringLiteral("rsmf"));
    const qint64 held = statusKiB("VmRSS:");
    const qint64 heldHeap = bench::heapLiveBytes();
    resetPeak();
    bench::resetHeapPeak();
    RSMFExporter::Result result;
    const double cpu0 = cpuSeconds();
    Run run;
    run.wall = bench::secondsOf([&] { result = RSMFExporter::write(document, folder, RsmfSettings{}); });
    run.cpu = cpuSeconds() - cpu0;
    run.peakResidentGrowthKiB = statusKiB("VmHWM:") - held;
    run.peakHeapGrowth = bench::heapPeakBytes() - heldHeap;
    run.retainedHeap = bench::heapLiveBytes() - heldHeap;
    run.files = result.files.size();
    run.bytes = result.bytes;
    run.events = result.events;
    return run;
}

QJsonObject json(const Run& r)
{
    return QJsonObject{{"seconds", r.wall},          {"cpuSeconds", r.cpu},   {"files", r.files},
                       {"bytes", r.bytes},           {"events", r.events},    {"days", r.days},
                       {"peakHeapGrowthBytes", r.peakHeapGrowth}, {"retainedHeapBytes", r.retainedHeap},
                       {"peakResidentGrowthKiB", r.peakResidentGrowthKiB}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 && !(args.size() == 3 && args[1] == u"--part")) {
        std::fputs("usage: trovane-bench-rsmf DB [--part quarter|all]\n", stderr);
        return 2;
    }
    if (args.size() == 1) {
        // Each part in a fresh process, so that none inherits another's heap.
        QJsonObject parts;
        for (const char* part : {"quarter", "all", "day-10000", "day-100000"}) {
            QProcess child;
            child.start(app.applicationFilePath(), {args[0], QStringLiteral("--part"), QString::fromLatin1(part)});
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                std::fputs(child.readAllStandardError().constData(), stderr);
                return 1;
            }
            parts.insert(QLatin1String(part), QJsonDocument::fromJson(child.readAllStandardOutput()).object());
        }
        const QJsonObject all = parts.value("all").toObject();
        const QJsonObject allRun = all.value("export").toObject();
        const QJsonObject quarterRun = parts.value("quarter").toObject().value("export").toObject();
        const QJsonObject smallDay = parts.value("day-10000").toObject().value("export").toObject();
        const QJsonObject largeDay = parts.value("day-100000").toObject().value("export").toObject();
        const auto peak = [](const QJsonObject& run) { return std::max(1.0, run.value("peakHeapGrowthBytes").toDouble()); };
        const double extraFiles = allRun.value("files").toDouble() - quarterRun.value("files").toDouble();
        const QJsonObject out{
            {"benchmark", "RSMF export, sliced by day"},
            {"messages", all.value("messages")},
            {"fetchMessagesSeconds", all.value("fetchMessagesSeconds")},
            {"fetchMessagesCpuSeconds", all.value("fetchMessagesCpuSeconds")},
            {"allDays", allRun},
            {"quarterOfTheDays", quarterRun},
            {"ratioToFetch", allRun.value("seconds").toDouble() / all.value("fetchMessagesSeconds").toDouble()},
            {"cpuRatioToFetch",
             allRun.value("cpuSeconds").toDouble() / all.value("fetchMessagesCpuSeconds").toDouble()},
            // 1.0: the peak does not grow with the number of days.
            {"peakGrowthRatioAllToQuarter", peak(allRun) / peak(quarterRun)},
            {"peakGrowthPerExtraDayFileBytes",
             extraFiles > 0 ? (peak(allRun) - peak(quarterRun)) / extraFiles : 0.0},
            // The same without what the result keeps for the caller (one entry per file): the
            // export's working memory, 1.0 when flat.
            {"workingHeapRatioAllToQuarter",
             std::max(1.0, peak(allRun) - allRun.value("retainedHeapBytes").toDouble()) /
                 std::max(1.0, peak(quarterRun) - quarterRun.value("retainedHeapBytes").toDouble())},
            {"retainedPerDayFileBytes", allRun.value("retainedHeapBytes").toDouble() / std::max(1.0, allRun.value("files").toDouble())},
            {"oneDay10000Events", smallDay},
            {"oneDay100000Events", largeDay},
            // 1.0: ten parts of a day need no more than one.
            {"peakGrowthRatioOneDay100000To10000", peak(largeDay) / peak(smallDay)},
        };
        std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    const QString part = args[2];
    const bool wholeRun = part == u"all";
    const qsizetype oneDay = part.startsWith(u"day-") ? part.mid(4).toLongLong() : 0;
    try {
        MessageStore store(args[0]);
        const auto list = store.fetchConversations();
        const auto largest = std::max_element(list.begin(), list.end(), [](const Conversation& a, const Conversation& b) {
            return a.messageCount < b.messageCount;
        });
        if (largest == list.end())
            throw std::runtime_error("the database has no conversations");

        ExportDocument document;
        const double cpu0 = cpuSeconds();
        const double fetch = bench::secondsOf([&] { document.messages = store.fetchMessages(largest->chatIDs); });
        const double fetchCpu = cpuSeconds() - cpu0;
        document.conversationTitle = largest->displayName.value_or(largest->chatIdentifier);
        document.conversationGUID = largest->guid;
        document.isGroup = largest->isGroup;
        document.participants = largest->participants;
        document.exportedAt = Instant::now();
        document.options.format = ExportFormat::rsmf;

        // The first quarter of the days, or all of them; or the first messages moved onto one day,
        // two a second from its midnight, in their order.
        const QTimeZone zone = QTimeZone::systemTimeZone();
        if (oneDay > 0) {
            if (document.messages.size() < oneDay || !document.messages.constLast().date)
                throw std::runtime_error("the largest conversation has too few dated messages");
            document.messages.resize(oneDay);
            const double midnight =
                double(QDateTime(document.messages.constLast().date->toDateTime().toTimeZone(zone).date(), QTime(0, 0), zone)
                           .toSecsSinceEpoch());
            for (qsizetype i = 0; i < oneDay; ++i)
                document.messages[i].date = Instant{midnight + double(i) / 2};
            Run run = exportRsmf(document);
            run.days = 1;
            const QJsonObject out{{"messages", qint64(document.messages.size())}, {"export", json(run)}};
            std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
            return 0;
        }
        const auto dayOf = [&](const Message& m) { return m.date ? m.date->toDateTime().toTimeZone(zone).date() : QDate(); };
        QList<QDate> days;
        for (const Message& m : document.messages)
            if (days.isEmpty() || days.last() != dayOf(m))
                days.append(dayOf(m));
        const QSet<QDate> allDays(days.begin(), days.end());
        if (!wholeRun) {
            const QSet<QDate> quarterDays(days.begin(), days.begin() + std::max<qsizetype>(1, days.size() / 4));
            QList<Message> kept;
            for (const Message& m : document.messages)
                if (quarterDays.contains(dayOf(m)))
                    kept.append(m);
            document.messages = kept;
        }
        Run run = exportRsmf(document);
        run.days = wholeRun ? allDays.size() : std::max<qsizetype>(1, days.size() / 4);
        const QJsonObject out{{"messages", qint64(document.messages.size())},
                              {"fetchMessagesSeconds", fetch},
                              {"fetchMessagesCpuSeconds", fetchCpu},
                              {"export", json(run)}};
        std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trovane-bench-rsmf: %s\n", e.what());
        return 1;
    }
}
