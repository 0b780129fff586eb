// trovane-bench-rsmf DB: the RSMF export of the largest conversation of DB, sliced by day, against
// reading its messages (fetchMessages) as the reference, in one run: CPU and wall time, files, total
// size, and peak memory. Memory must not grow with the number of days: the export of the first
// quarter of the days and of all of them each run in a process of their own (the program starts
// itself with --part quarter and --part all), each measured as the growth of the peak over the
// memory held once the messages are loaded.

#include "benchtiming.h"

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
    qint64 files = 0, bytes = 0, events = 0, days = 0, peakGrowthKiB = 0;
};

Run exportRsmf(const ExportDocument& document)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rsmf"));
    const qint64 held = statusKiB("VmRSS:");
    resetPeak();
    RSMFExporter::Result result;
    const double cpu0 = cpuSeconds();
    Run run;
    run.wall = bench::secondsOf([&] { result = RSMFExporter::write(document, folder, RsmfSettings{}); });
    run.cpu = cpuSeconds() - cpu0;
    run.peakGrowthKiB = statusKiB("VmHWM:") - held;
    run.files = result.files.size();
    run.bytes = result.bytes;
    run.events = result.events;
    return run;
}

QJsonObject json(const Run& r)
{
    return QJsonObject{{"seconds", r.wall},          {"cpuSeconds", r.cpu},   {"files", r.files},
                       {"bytes", r.bytes},           {"events", r.events},    {"days", r.days},
                       {"peakGrowthKiB", r.peakGrowthKiB}};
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
        // Each part in a fresh process, so that neither inherits the other's heap.
        QJsonObject parts;
        for (const QString& part : {QStringLiteral("quarter"), QStringLiteral("all")}) {
            QProcess child;
            child.start(app.applicationFilePath(), {args[0], QStringLiteral("--part"), part});
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                std::fputs(child.readAllStandardError().constData(), stderr);
                return 1;
            }
            parts.insert(part, QJsonDocument::fromJson(child.readAllStandardOutput()).object());
        }
        const QJsonObject all = parts.value("all").toObject();
        const QJsonObject quarter = parts.value("quarter").toObject();
        const QJsonObject allRun = all.value("export").toObject();
        const QJsonObject quarterRun = quarter.value("export").toObject();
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
            {"peakGrowthRatioAllToQuarter", allRun.value("peakGrowthKiB").toDouble() /
                                                std::max(1.0, quarterRun.value("peakGrowthKiB").toDouble())},
        };
        std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    const bool wholeRun = args[2] == u"all";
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

        // The first quarter of the days, or all of them.
        const QTimeZone zone = QTimeZone::systemTimeZone();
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
