// trovane-interrupted-work: does one piece of the program's work and dies by SIGKILL at a chosen
// point, so that tst_interrupted can check what a crash or a forced quit leaves behind.
//
//   trovane-interrupted-work import SUPPORT HOME SOURCE POINT
//   trovane-interrupted-work index CASE_FOLDER POINT
//   trovane-interrupted-work contacts SUPPORT HOME NAMES_A NAMES_B
//
// POINT names where the process kills itself (see the tables below), or "none" to finish, or
// "timed" to print "ready" and run to the end unless the caller kills it first. `contacts` writes
// the case's contact names alternately from two JSON files, forever, printing "ready" after the
// first write; the caller kills it.
//   trovane-interrupted-work export CASE_FOLDER DESTINATION POINT
//
// `export` writes the case's first conversation, every message, through the PDF writer at
// DESTINATION: POINT "laid-out" dies once every page is laid out, "mid-pages" once the first part
// of the pages is in the temporary file, "before-rename" when the file is complete and about to be
// moved into place.

#include "cases/importmanager.h"
#include "core/appstate.h"
#include "export/pdfexporter.h"
#include "messages/messagestore.h"
#include "search/searchindex.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace trovane;

namespace {

[[noreturn]] void die()
{
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    std::abort(); // not reached
}

void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

// The real file system, dying at the named point of an import.
class DyingFiles : public FileSystem
{
public:
    explicit DyingFiles(QString point) : m_point(std::move(point)) {}

    void createFolders(const QString& path) const override
    {
        FileSystem::createFolders(path);
        at(QStringLiteral("folder-created"));
    }
    void copyFile(const QString& from, const QString& to, CopyObserver* observer) const override
    {
        const bool database =
            !from.endsWith(QLatin1StringView("-wal")) && !from.endsWith(QLatin1StringView("-shm"));
        if (database && m_point == u"mid-copy") {
            // Half the bytes are in place when the process dies.
            QFile in(from), out(to);
            if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                out.write(in.read(in.size() / 2));
                out.flush();
            }
            die();
        }
        FileSystem::copyFile(from, to, observer);
        if (from.endsWith(QLatin1StringView("-wal")))
            at(QStringLiteral("log-copied"));
        else if (database)
            at(QStringLiteral("copied"));
    }
    bool removeFile(const QString& path) const override
    {
        // Stabilisation removes the copy's companions once its connection is closed.
        at(QStringLiteral("stabilised"));
        return FileSystem::removeFile(path);
    }
    std::unique_ptr<FileReader> openForReading(const QString& path) const override
    {
        struct Reader : FileReader
        {
            std::unique_ptr<FileReader> inner;
            bool dies = false;
            std::size_t read(char* buffer, std::size_t capacity) override
            {
                const std::size_t n = inner->read(buffer, capacity);
                if (dies)
                    die();
                return n;
            }
        };
        auto reader = std::make_unique<Reader>();
        reader->inner = FileSystem::openForReading(path);
        reader->dies = m_point == u"mid-hash";
        m_hashing = true;
        return reader;
    }
    std::optional<std::int64_t> fileSize(const QString& path) const override
    {
        const auto size = FileSystem::fileSize(path);
        // After hashing, the size is read right before import.json is written.
        if (m_hashing)
            at(QStringLiteral("hashed"));
        return size;
    }

private:
    void at(const QString& point) const
    {
        if (point == m_point)
            die();
    }
    QString m_point;
    mutable bool m_hashing = false;
};

ImportManager::Folders folders(const QString& support, const QString& home)
{
    return {[support] { return support; }, [home] { return home; }};
}

int runImport(const QStringList& args)
{
    const DyingFiles files(args.at(3));
    const ImportManager manager(folders(args.at(0), args.at(1)), files);
    if (args.at(3) == u"timed")
        ready();
    manager.importDatabase(args.at(2));
    return 0;
}

int runIndex(const QStringList& args)
{
    const QString& point = args.at(1);
    const SearchIndex index(args.at(0) + QStringLiteral("/index.db"),
                            args.at(0) + QStringLiteral("/chat.db"));
    if (point == u"timed")
        ready();
    int batches = 0;
    index.build([&](double fraction) {
        if (fraction < 1.0) {
            ++batches;
            if (point == QStringLiteral("batch-%1").arg(batches))
                die();
        } else if (point == u"written") {
            die(); // every row written, the file not yet moved into place
        }
    });
    return 0;
}

QMap<QString, QString> namesFrom(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QMap<QString, QString> names;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        names.insert(it.key(), it.value().toString());
    return names;
}

int runContacts(const QStringList& args)
{
    const ImportManager manager(folders(args.at(0), args.at(1)));
    const auto location = manager.loadMostRecentRecord();
    if (!location)
        return 1;
    const QMap<QString, QString> sets[2] = {namesFrom(args.at(2)), namesFrom(args.at(3))};
    AppState state(manager);
    state.open(location->record, location->dbURL);
    for (int round = 0;; ++round) {
        state.setContactNames(sets[round % 2]);
        state.persistContacts();
        if (round == 0)
            ready();
    }
}

// The real files of the export, dying at the named point.
class DyingExportFiles : public ExportFiles
{
public:
    explicit DyingExportFiles(QString point) : m_point(std::move(point)) {}

    std::unique_ptr<QIODevice> createTemporary(const QString& destination, QString& tempPath) const override
    {
        auto file = ExportFiles::createTemporary(destination, tempPath);
        if (!file || m_point != u"mid-pages")
            return file;
        // Pages reach the file as they are finished; the process dies once some have.
        struct Dying : QIODevice
        {
            std::unique_ptr<QIODevice> inner;
            qint64 written = 0;
            qint64 readData(char*, qint64) override { return -1; }
            qint64 writeData(const char* data, qint64 size) override
            {
                const qint64 n = inner->write(data, size);
                written += n;
                if (written > 64 * 1024) {
                    if (auto* f = qobject_cast<QFileDevice*>(inner.get()))
                        f->flush();
                    die();
                }
                return n;
            }
        };
        auto dying = std::make_unique<Dying>();
        dying->inner = std::move(file);
        dying->open(QIODevice::WriteOnly);
        return dying;
    }
    bool replace(const QString& tempPath, const QString& destination) const override
    {
        if (m_point == u"before-rename")
            die();
        return ExportFiles::replace(tempPath, destination);
    }

private:
    QString m_point;
};

int runExport(const QStringList& args)
{
    const QString& point = args.at(2);
    MessageStore store(args.at(0) + QStringLiteral("/chat.db"));
    const QList<Conversation> conversations = store.fetchConversations();
    if (conversations.isEmpty())
        return 1;
    ExportDocument document;
    document.conversationTitle = conversations.first().chatIdentifier;
    document.participants = conversations.first().participants;
    document.messages = store.fetchMessages(conversations.first().chatIDs);
    document.sha256 = QString(64, u'0');
    const DyingExportFiles files(point);
    PDFExporter::Seams seams;
    seams.files = &files;
    seams.beforeDrawing = [&] {
        if (point == u"laid-out")
            die();
    };
    if (point == u"timed")
        ready();
    PDFExporter::write(document, args.at(1), seams);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    try {
        if (mode == u"import" && args.size() == 4)
            return runImport(args);
        if (mode == u"index" && args.size() == 2)
            return runIndex(args);
        if (mode == u"contacts" && args.size() == 4)
            return runContacts(args);
        if (mode == u"export" && args.size() == 3)
            return runExport(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trovane-interrupted-work: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: trovane-interrupted-work import|index|contacts|export …\n");
    return 2;
}
