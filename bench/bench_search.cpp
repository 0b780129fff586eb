// Benchmarks of the search index, measured in one run. Prints one JSON object; timings are medians
// of several rounds in seconds.
//
//   trovane-bench-search INDEX_DB          search() for typical filters, what people type (the*,
//                                          pizza*, an emoji, a Japanese substring) and hostile
//                                          queries (limit 500) vs. the single statement that made a
//                                          snippet for every match before the limit, on the same index
//   trovane-bench-search build SOURCE_DB   build() vs. the sqlite3 shell filling the tables of the
//                                          earlier format (the unicode61 tokenizer, no table of further
//                                          chats) with one INSERT … SELECT each from message.text
//                                          (journal and sync off); with both files' sizes
//   trovane-bench-search long DIR          a search whose one hit is a long message holding 10,000,
//                                          50,000 and 100,000 matches vs. the single statement (whose
//                                          snippet grows with the square of the matches; run up to 50,000)
//
// The query words come from the index itself (its vocabulary by document frequency), so any index
// serves. The shell's times include starting the process; "shellStartupSeconds" says how much that is.

#include "benchtiming.h"

#include "search/searchindex.h"
#include "search/searchtext.h"

#include "messages/appledate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <variant>

using namespace trovane;

namespace {

constexpr int searchRounds = 7;
constexpr int buildRounds = 3;
constexpr int limit = 500;

// The shell reads the statements from a file and writes every row to /dev/null.
double timeShell(int rounds,
                 const QStringList& arguments,
                 const QString& statements,
                 const std::function<void()>& before = {})
{
    QTemporaryFile script;
    if (!script.open())
        throw std::runtime_error("cannot write a temporary script");
    script.write(statements.toUtf8());
    script.flush();
    return bench::medianSeconds(
        rounds,
        [&] {
            QProcess shell;
            shell.setStandardInputFile(script.fileName());
            shell.setStandardOutputFile(QProcess::nullDevice());
            shell.start(QStringLiteral("sqlite3"), arguments);
            if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit ||
                shell.exitCode() != 0)
                throw std::runtime_error("the sqlite3 shell failed: " +
                                         shell.readAllStandardError().toStdString());
        },
        before);
}

QString quoted(const QString& text)
{
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

struct Query
{
    QString name;
    MessageFilter filter;
};

// Words of the index by the number of messages holding them: letters only, at least 4 long.
QStringList vocabulary(const QString& indexPath)
{
    sql::Connection db = SearchIndex::openIndex(indexPath);
    db.execute("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, messages_fts, row)");
    sql::Statement words =
        db.prepare("SELECT term FROM temp.vocab WHERE length(term) >= 4 AND term NOT GLOB '*[^a-z]*' "
                   "ORDER BY doc DESC LIMIT 2000");
    QStringList out;
    while (words.step())
        out.append(words.row().text(0));
    if (out.size() < 4)
        throw std::runtime_error("the index holds too few words to search for");
    return out;
}

// `count` words of two letters, as many different ones as there are.
QString twoLetterWords(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        out += QChar(u'a' + (i % 26));
        out += QChar(u'a' + ((i / 26) % 26));
        out += u' ';
    }
    return out;
}

// The single statement that searches used before: the snippet computed for every match, ahead of
// the ordering and the limit. The same hits and snippets as search().
QList<SearchHit> singleStatement(const QString& indexPath, const MessageFilter& filter, int limit)
{
    SearchStatement statement = SearchIndex::statement(filter, limit);
    QString sql = QString::fromStdString(statement.sql);
    sql.replace(QStringLiteral("       meta.has_attachments AS hasatt, '' AS snip\nFROM messages_fts"),
                QStringLiteral("       meta.has_attachments AS hasatt,\n"
                               "       snippet(messages_fts, 0, '\u0002', '\u0003', '\u2026', 12) AS snip\n"
                               "FROM messages_fts"));
    sql::Connection db = SearchIndex::openIndex(indexPath);
    sql::Statement rows = db.prepare(sql.toStdString());
    rows.bindAll(statement.arguments);
    QList<SearchHit> hits;
    while (rows.step()) {
        const sql::Row row = rows.row();
        hits.append(SearchHit{row.int64(0), row.int64(1), AppleDate::date(row.optInt64(2)), row.int64(3) == 1,
                              row.optText(4), row.int64(5) == 1, row.text(6)});
    }
    return hits;
}

QList<Query> typicalQueries(const QString& indexPath)
{
    const QStringList words = vocabulary(indexPath);
    const QString common = words.first();
    const QString middle = words[words.size() / 20];
    const QString rare = words[words.size() * 9 / 10];
    const QString prefix = common.left(2);

    sql::Connection db(indexPath, sql::OpenOptions{sql::Access::ReadOnly});
    sql::Statement range = db.prepare("SELECT MIN(date), MAX(date) FROM msg_meta WHERE date > 100000000000");
    range.step();
    const auto first = AppleDate::date(range.row().optInt64(0)).value_or(AppleDate::earliest);
    const auto last = AppleDate::date(range.row().optInt64(1)).value_or(AppleDate::earliest);
    const Instant middleDate{(first.unixSeconds + last.unixSeconds) / 2};
    const Instant monthLater{middleDate.unixSeconds + 30 * 86400.0};
    sql::Statement chats =
        db.prepare("SELECT chat_id FROM msg_meta GROUP BY chat_id ORDER BY COUNT(*) DESC LIMIT 2");
    QList<std::int64_t> largest;
    while (chats.step())
        largest.append(chats.row().int64(0));

    using S = SenderScope;
    return {
        {"one common term", {common}},
        {"one middling term", {middle}},
        {"one rare term", {rare}},
        {"two-letter prefix", {prefix}},
        {"two terms, common and middling", {common + u' ' + middle}},
        {"two terms, middling and rare", {middle + u' ' + rare}},
        {"common term, me", {common, {}, {}, S::me}},
        {"common term, them", {common, {}, {}, S::them}},
        {"middling term, from a date", {middle, middleDate}},
        {"common term, one month", {common, middleDate, monthLater}},
        {"common term, attachments", {common, {}, {}, S::all, true}},
        {"two terms, them, one month", {common + u' ' + middle, middleDate, monthLater, S::them}},
        {"common term, largest chats", {common, {}, {}, S::all, false, largest}},
        {"prefix, me, attachments", {prefix, {}, {}, S::me, true}},
        {"no words", {}},
        {"no words, me", {{}, {}, {}, S::me}},
        {"no words, attachments", {{}, {}, {}, S::all, true}},
        {"no words, one month", {{}, middleDate, monthLater}},
        {"no words, them, attachments", {{}, {}, {}, S::them, true}},
        {"no words, largest chats", {{}, {}, {}, S::all, false, largest}},
        // What people type.
        {"the*", {QStringLiteral("the")}},
        {"pizza*", {QStringLiteral("pizza")}},
        {"an emoji", {QStringLiteral("😂")}},
        {"a Japanese substring", {QStringLiteral("会い")}},
        {"an apostrophe word", {QStringLiteral("it's")}},
        // Whatever is typed finishes: long and hostile queries.
        {"10,000 characters", {QString(10000, u'e')}},
        {"5,000 one-letter words", {QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z ").repeated(193)}},
        {"33,000 two-letter words", {twoLetterWords(33000)}},
        {"only emoji", {QStringLiteral("😂👍🔥").repeated(100)}},
        {"unpaired quotes and operators", {QStringLiteral("\"the OR text: NEAR(a b) AND *")}},
    };
}

QJsonObject searches(const QString& indexPath)
{
    const SearchIndex index(indexPath, QString());
    QJsonArray results;
    std::vector<double> ratios;
    double slowest = 0;
    for (const Query& query : typicalQueries(indexPath)) {
        QList<SearchHit> ours;
        const double seconds = bench::medianSeconds(searchRounds, [&] { ours = index.search(query.filter, limit); });
        slowest = std::max(slowest, seconds);
        QJsonObject result{{"query", query.name},
                           {"text", query.filter.query.left(40)},
                           {"hits", ours.size()},
                           {"seconds", seconds}};
        // The single statement on the hostile queries would take minutes; it is timed on the rest.
        if (query.filter.query.size() < 1000) {
            QList<SearchHit> before;
            const double single =
                bench::medianSeconds(3, [&] { before = singleStatement(indexPath, query.filter, limit); });
            ratios.push_back(single / seconds);
            result.insert("singleStatementSeconds", single);
            result.insert("speedup", single / seconds);
            result.insert("sameHits", before == ours);
        }
        results.append(result);
    }
    return QJsonObject{{"benchmark", "search"},   {"limit", limit},
                       {"rounds", searchRounds},  {"queries", results},
                       {"slowestSeconds", slowest}, {"medianSpeedup", bench::median(ratios)}};
}

// One source per count: a long message of `count` words "a" among filler, and 200 short ones.
QJsonObject longMessages(const QString& folder)
{
    QDir().mkpath(folder);
    QJsonArray results;
    for (const int count : {10000, 50000, 100000}) {
        const QString source = folder + QStringLiteral("/long-%1.db").arg(count);
        const QString indexPath = source + QStringLiteral(".index");
        if (!QFile::exists(indexPath)) {
            QFile::remove(source);
            sql::Connection db(source, sql::OpenOptions{sql::Access::Create});
            db.execute("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                       "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER,"
                       " is_from_me INTEGER, handle_id INTEGER, cache_has_attachments INTEGER,"
                       " associated_message_type INTEGER);"
                       "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER);");
            db.inTransaction([&](sql::Connection& c) {
                sql::Statement insert = c.prepare("INSERT INTO message (ROWID, text, date) VALUES (?, ?, ?)");
                sql::Statement join = c.prepare("INSERT INTO chat_message_join VALUES (1, ?, ?)");
                for (int i = 1; i <= 200; ++i) {
                    const QString text = i == 100 ? QStringLiteral("a and some b words ").repeated(count)
                                                  : QStringLiteral("short message number %1 about a thing").arg(i);
                    insert.reset();
                    insert.bindAll({std::int64_t(i), text, std::int64_t(i)});
                    insert.run();
                    join.reset();
                    join.bindAll({std::int64_t(i), std::int64_t(i)});
                    join.run();
                }
            });
            SearchIndex(indexPath, source).build();
        }
        const SearchIndex index(indexPath, source);
        const MessageFilter filter{QStringLiteral("a")};
        const double ours = bench::medianSeconds(3, [&] { index.search(filter, limit); });
        QJsonObject result{{"matchesInOneMessage", count}, {"seconds", ours}};
        if (count <= 50000) {
            const double single = bench::medianSeconds(1, [&] { singleStatement(indexPath, filter, limit); });
            result.insert("singleStatementSeconds", single);
            result.insert("speedup", single / ours);
        }
        results.append(result);
    }
    return QJsonObject{{"benchmark", "search-long-messages"}, {"runs", results}};
}

// The full-text table of the earlier format, which the shell can fill (it cannot load our
// tokenizer); msg_meta is unchanged.
const char* const earlierFtsTable = R"(CREATE VIRTUAL TABLE messages_fts USING fts5(
    body,
    tokenize = 'unicode61 remove_diacritics 2'
))";

// The two tables filled by one INSERT … SELECT each, from message.text only (the shell cannot read
// archived bodies). INSERT OR IGNORE keeps the first row of a message in two chats.
QString shellBuildScript(const QString& sourcePath)
{
    const QString uri = sql::untouchedReadOnly(QFileInfo(sourcePath).absoluteFilePath()).uri;
    return QStringLiteral(R"(PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
PRAGMA temp_store = MEMORY;
ATTACH %1 AS src;
%2;
BEGIN;
INSERT OR IGNORE INTO msg_meta (message_rowid, chat_id, date, is_from_me, sender, has_attachments)
SELECT m.ROWID, cmj.chat_id, m.date, IFNULL(m.is_from_me, 0), h.id, IFNULL(m.cache_has_attachments, 0)
FROM src.message m
JOIN src.chat_message_join cmj ON cmj.message_id = m.ROWID
LEFT JOIN src.handle h ON h.ROWID = m.handle_id
WHERE IFNULL(m.associated_message_type, 0) < 2000
ORDER BY m.ROWID;
INSERT INTO messages_fts(rowid, body)
SELECT m.ROWID, m.text FROM src.message m JOIN msg_meta meta ON meta.message_rowid = m.ROWID
WHERE m.text IS NOT NULL AND m.text <> '';
COMMIT;
)")
        .arg(quoted(uri), QString::fromUtf8(earlierFtsTable) + QStringLiteral(";\n") +
                              SearchIndex::tableStatements().at(1));
}

// `textSourcePath`: the same messages with every body in message.text, for the shell, which cannot
// read archived bodies; our build reads `sourcePath`, decoding them.
QJsonObject builds(const QString& sourcePath, const QString& textSourcePath)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    const QString ourPath = dir.filePath(QStringLiteral("index.db"));
    const QString shellPath = dir.filePath(QStringLiteral("shell-index.db"));
    const SearchIndex index(ourPath, sourcePath);
    const double ours = bench::medianSeconds(buildRounds, [&] { index.build(); });
    const double shell = timeShell(buildRounds, {shellPath}, shellBuildScript(textSourcePath),
                                   [&] { QFile::remove(shellPath); });

    auto count = [](const QString& path, const char* sql) {
        sql::Connection db(path, sql::OpenOptions{sql::Access::ReadOnly});
        if (path.endsWith(u"/index.db"))
            searchtext::registerTokenizer(db.handle());
        sql::Statement statement = db.prepare(sql);
        statement.step();
        return static_cast<qint64>(statement.row().int64(0));
    };
    return QJsonObject{{"benchmark", "build"},
                       {"rounds", buildRounds},
                       {"indexedMessages", count(ourPath, "SELECT COUNT(*) FROM msg_meta")},
                       {"bodies", count(ourPath, "SELECT COUNT(*) FROM messages_fts")},
                       {"shellIndexedMessages", count(shellPath, "SELECT COUNT(*) FROM msg_meta")},
                       {"shellBodies", count(shellPath, "SELECT COUNT(*) FROM messages_fts")},
                       {"indexBytes", QFileInfo(ourPath).size()},
                       {"shellIndexBytes", QFileInfo(shellPath).size()},
                       {"sizeRatio", double(QFileInfo(ourPath).size()) / double(QFileInfo(shellPath).size())},
                       {"seconds", ours},
                       {"sqlite3ShellSeconds", shell},
                       {"ratio", ours / shell}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool build = (args.size() == 2 || args.size() == 3) && args[0] == u"build";
    const bool longOnes = args.size() == 2 && args[0] == u"long";
    if (!build && !longOnes && args.size() != 1) {
        std::fputs(
            "usage: trovane-bench-search INDEX_DB | trovane-bench-search build SOURCE_DB [TEXT_SOURCE_DB] | "
            "trovane-bench-search long DIR\n",
            stderr);
        return 2;
    }
    try {
        const QJsonObject result = build ? builds(args[1], args.value(2, args[1]))
                                   : longOnes ? longMessages(args[1])
                                              : searches(args[0]);
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trovane-bench-search: %s\n", e.what());
        return 1;
    }
}
