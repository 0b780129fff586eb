// Searching the index: the FTS5 query made of typed words, the filter model, the statement with its
// conditions and arguments in order, the end of the end date's day in the current time zone, and
// searches against a built index, hostile queries included.

#include "search/searchindex.h"
#include "search/searchtext.h"

#include "messages/appledate.h"
#include "fixturebuilder.h"
#include "testhelpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <ctime>
#include <variant>

using namespace trovane;

namespace {

// The zone main and init() put back before every test function; the fixture rows are New York
// wall-clock times, so day boundaries in the date conditions fall on New York midnights.
const char* const defaultZone = "America/New_York";

// Sets TZ and then calls tzset, so later local-time conversions in this process use the new zone
// at once rather than a zone read earlier.
void setZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Callers pass ISO text ending in Z, so the instant is fixed whatever the process's zone is;
// fractional seconds are accepted for the bounds just before midnight.
Instant utc(const char* iso)
{
    return Instant::fromDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs));
}

// A wall-clock time in New York, whatever the process's zone.
Instant newYork(const char* iso)
{
    // The parsed text has no offset, and setTimeZone keeps that wall-clock time while giving it
    // New York's zone, so "2024-03-09T09:00:00" becomes 14:00 UTC (EST, five hours behind) and
    // "2024-03-10T00:00:00" becomes 05:00 UTC, since daylight time only starts later that night.
    QDateTime local = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    local.setTimeZone(QTimeZone("America/New_York"));
    return Instant::fromDateTime(local);
}

// Renders one bound argument for comparison: integers as digits, strings in single quotes, and any
// other alternative as "?", so an argument of an unexpected type shows up as a mismatch.
QString describe(const sql::Value& value)
{
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return QString::number(*i);
    if (const auto* s = std::get_if<QString>(&value))
        return u'\'' + *s + u'\'';
    return QStringLiteral("?");
}

// Keeps the arguments in binding order, which is what lets the conditions test check that the
// values follow the placeholders in order.
QStringList describe(const std::vector<sql::Value>& values)
{
    QStringList out;
    for (const sql::Value& value : values)
        out.append(describe(value));
    return out;
}

// Stored dates as the date conditions compare them: whole seconds scaled to nanoseconds.
const QString dateNanos =
    QStringLiteral("(CASE WHEN meta.date <= 100000000000 THEN meta.date * 1000000000 ELSE meta.date END)");

// The instant as the decimal text of the date column's nanosecond form. The same function writes
// fixture dates and the expected bound arguments, so both sides of each comparison come from one
// conversion.
QString rawText(Instant instant)
{
    return QString::number(AppleDate::rawNanos(instant));
}

// Keeps the hits' order, so comparisons check newest-first ordering as well as which messages
// matched.
QList<qint64> idsOf(const QList<SearchHit>& hits)
{
    QList<qint64> ids;
    for (const SearchHit& hit : hits)
        ids.append(hit.id);
    return ids;
}

// A reduced source schema with a single handle. Rows sent by me get handle_id 0, which matches no
// handle, so their sender comes back absent.
const QString schema = QStringLiteral(R"(
    CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
    CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER,
        is_from_me INTEGER DEFAULT 0, handle_id INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0,
        associated_message_type INTEGER DEFAULT 0);
    CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
    INSERT INTO handle VALUES (1, '+15551230001');
)");

} // namespace

// One small index is built in initTestCase and shared by the search slots. The statement and
// FTS-query tests call static functions and never touch it.
class TestSearchQuery : public QObject
{
    Q_OBJECT

private:
    // Holds the shared source and index and every file the later tests write; all of it goes away
    // with the object.
    QTemporaryDir m_dir;
    // Empty until initTestCase writes the source and builds the index. search() dereferences it,
    // so it may only be used after initTestCase has run.
    std::optional<SearchIndex> m_index;

    // The default limit of 500 is far above the ten fixture rows, so a test sees every match
    // unless it passes a smaller limit.
    QList<SearchHit> search(const MessageFilter& filter, int limit = 500)
    {
        return m_index->search(filter, limit);
    }

private slots:
    void initTestCase()
    {
        // id, text, local time in New York, from me, chat, attachments.
        struct Row
        {
            int id;
            const char* text;
            const char* when;
            int fromMe;
            int chat;
            int attachments;
        };
        // The chosen times matter to the date tests. Row 2 is half a second before the March 10
        // midnight, row 3 is exactly at it and falls outside an exclusive end bound, and row 4 has
        // no text but has an attachment. Rows 9 and 10 carry the apostrophes, emoji and unspaced
        // scripts that the word tests search for.
        const Row rows[] = {
            {1, "Meet me at the café on Main Street tomorrow", "2024-03-09T09:00:00", 0, 5, 0},
            {2, "The CAFE was closed", "2024-03-09T23:59:59.500", 1, 9, 0},
            {3, "cats and dogs", "2024-03-10T00:00:00", 0, 7, 0},
            {4, nullptr, "2024-03-09T08:00:00", 0, 5, 1},
            {5, "photo of the cafe", "2024-03-08T12:00:00", 0, 9, 1},
            {6, "not now", "2024-03-07T12:00:00", 0, 5, 0},
            {7, "NEAR the station", "2024-03-06T12:00:00", 0, 5, 0},
            {8,
             "one two three four five six seven eight nine ten eleven twelve needle thirteen fourteen "
             "fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo twentythree",
             "2024-03-05T12:00:00", 0, 5, 0},
            {9, "It’s O'Brien's pizza 👋🏽 at 東京都庁, 会いましょう ไทยแลนด์ 2024年", "2024-03-04T12:00:00", 0, 5, 0},
            {10, "its fine ❤️ and I’m here", "2024-03-03T12:00:00", 0, 9, 0},
        };
        QString sql = schema;
        for (const Row& row : rows) {
            // Text is written as an SQL literal with each single quote doubled ("O'Brien's"
            // becomes 'O''Brien''s'), and a null pointer becomes NULL. The handle is 0 for my own
            // messages and 1 otherwise.
            sql +=
                QStringLiteral(
                    "INSERT INTO message (ROWID, text, date, is_from_me, handle_id, cache_has_attachments) "
                    "VALUES (%1, %2, %3, %4, %5, %6);\nINSERT INTO chat_message_join VALUES (%7, %1);\n")
                    .arg(row.id)
                    .arg(row.text ? u'\'' + QString::fromUtf8(row.text).replace(u'\'', QStringLiteral("''")) + u'\''
                                  : QStringLiteral("NULL"))
                    .arg(rawText(newYork(row.when)))
                    .arg(row.fromMe)
                    .arg(row.fromMe ? 0 : 1)
                    .arg(row.attachments)
                    .arg(row.chat);
        }
        // Message 1 belongs to chat 9 as well (a message sent to two chats is stored once).
        sql += QStringLiteral("INSERT INTO chat_message_join VALUES (9, 1);\n");
        // The index file sits beside the source in the temporary folder and is built once for the
        // whole run.
        const QString source = m_dir.filePath(QStringLiteral("chat.db"));
        testsupport::writeDatabase(source, sql);
        m_index.emplace(m_dir.filePath(QStringLiteral("index.db")), source);
        m_index->build();
    }

    // endOfDay changes the zone for each of its rows, and a zone left over from it would shift
    // every later date bound, so each test starts from New York again.
    void init() { setZone(defaultZone); }

    // ---- the FTS5 query -----------------------------------------------------------------------

    void ftsQuery_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("expected");
        // A missing expected value means ftsQuery must return no query at all, which is a
        // different result from an empty string.
        auto row = [](const char* name, const char* typed, std::optional<const char*> expected) {
            QTest::addRow("%s", name)
                << QString::fromUtf8(typed)
                << (expected ? std::optional(QString::fromUtf8(*expected)) : std::nullopt);
        };
        // Every term quoted, with a prefix star: nothing typed is read as query syntax.
        row("apostrophe kept inside a word, hyphen separates", "don't-stop", "\"don't\"* \"stop\"*");
        row("curly apostrophe", "O’Brien", "\"O’Brien\"*");
        row("apostrophes at the edges dropped", "'quoted'", "\"quoted\"*");
        row("punctuation and numbers", "cafe, 2024!", "\"cafe\"* \"2024\"*");
        row("operator words are words", "cats NOT dogs OR AND", "\"cats\"* \"NOT\"* \"dogs\"* \"OR\"* \"AND\"*");
        row("quotes dropped", "\"exact phrase\"", "\"exact\"* \"phrase\"*");
        row("column filter", "body:cafe", "\"body\"* \"cafe\"*");
        row("blanks, tabs and line breaks", " \ttab\nnew\r\nline ", "\"tab\"* \"new\"* \"line\"*");
        // Duplicates are found regardless of case and accents, and the first spelling as typed is
        // the one kept.
        row("repeated terms once", "Cafe cafe CAFÉ", "\"Cafe\"*");
        row("empty", "", std::nullopt);
        row("blanks and punctuation only", "  !?.,;:'\"-*()[]{}… \u00a0", std::nullopt);
        row("control characters only", "\x01\x02\x7f", std::nullopt);
        row("emoji are terms", "😀👍🏽👨‍👩‍👧🇫🇷", "\"😀\"* \"👍🏽\"* \"👨‍👩‍👧\"* \"🇫🇷\"*");
        row("emoji between words", "hello😀world", "\"hello\"* \"😀\"* \"world\"*");
        row("symbols are terms", "5 € + 3", "\"5\"* \"€\"* \"+\"* \"3\"*");
        // The combining diaeresis stays part of the term instead of splitting it.
        row("combining mark stays with its letter", "nai\u0308ve", "\"nai\u0308ve\"*");
        // A digit run ends a term before an ideograph, so "2024年" becomes two terms while the
        // unspaced kanji run stays one.
        row("a run without spaces is one term", "東京都庁で 2024年", "\"東京都庁で\"* \"2024\"* \"年\"*");
        row("other scripts", "Привет ١٢٣ ελληνικά", "\"Привет\"* \"١٢٣\"* \"ελληνικά\"*");
        row("underscore separates", "snake_case", "\"snake\"* \"case\"*");
    }

    void ftsQuery()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, expected);
        // Compares the optional directly, so "no query" and an empty query string are told apart.
        QCOMPARE(SearchIndex::ftsQuery(typed), expected);
    }

    // Whatever is typed, FTS5 sees only quoted terms: its own syntax characters never reach it.
    void ftsQueryLetsNoSyntaxThrough()
    {
        // Every ASCII code from 0 to 127 in one string. Punctuation and control codes act as
        // separators, the digits form one run, and the lower-case run a–z is a repeat of A–Z, so
        // only the upper-case spelling survives as a term.
        QString ascii;
        for (char16_t c = 0; c < 128; ++c)
            ascii += QChar(c);
        const std::optional<QString> query = SearchIndex::ftsQuery(ascii);
        QVERIFY(query);
        QCOMPARE(*query, QStringLiteral("\"$\"* \"+\"* \"0123456789\"* \"<\"* \"=\"* \">\"* "
                                        "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"* \"^\"* \"`\"* \"|\"* \"~\"*"));
        // The 64 distinct terms kept, the rest counted.
        QString many;
        // Seventy distinct words, each written twice: 140 tokens in all.
        for (int i = 0; i < 70; ++i)
            many += QStringLiteral("w%1 w%1 ").arg(i);
        const auto kept = searchtext::terms(many, SearchIndex::maxTerms);
        QCOMPARE(kept.terms.size(), SearchIndex::maxTerms);
        QCOMPARE(kept.terms.last(), QStringLiteral("w63"));
        // Repeats take no place under the cap, so w0 through w63 are kept, and dropped counts the
        // 6 distinct words left out rather than the 12 tokens.
        QCOMPARE(kept.dropped, 6);
    }

    // ---- the filter model ---------------------------------------------------------------------

    void senderScope()
    {
        // Each scope must survive the round trip through text; the rejected strings show that
        // fromText is exact, case-sensitive and does no trimming.
        QStringList texts;
        for (const SenderScope scope : SenderScope::allCases()) {
            texts.append(scope.text());
            QCOMPARE(SenderScope::fromText(scope.text()), std::optional(scope));
        }
        QCOMPARE(texts, (QStringList{"all", "me", "them"}));
        for (const char* other : {"", "Me", " me", "everyone"})
            QVERIFY(!SenderScope::fromText(QString::fromLatin1(other)));
    }

    // MessageFilter is built positionally: query, start, end, sender scope, attachments only, chat
    // IDs.
    void isEmpty_data()
    {
        QTest::addColumn<MessageFilter>("filter");
        QTest::addColumn<bool>("empty");
        QTest::addRow("default") << MessageFilter{} << true;
        QTest::addRow("blanks and tabs") << MessageFilter{" \t \t"} << true;
        // Nothing searchable typed is no query.
        QTest::addRow("a line break") << MessageFilter{"\n"} << true;
        QTest::addRow("a non-breaking space") << MessageFilter{"\u00a0"} << true;
        QTest::addRow("punctuation") << MessageFilter{"?…!"} << true;
        QTest::addRow("an emoji") << MessageFilter{"👋"} << false;
        QTest::addRow("a word") << MessageFilter{" a "} << false;
        QTest::addRow("start date") << MessageFilter{{}, AppleDate::earliest} << false;
        QTest::addRow("end date") << MessageFilter{{}, {}, AppleDate::earliest} << false;
        QTest::addRow("sender them") << MessageFilter{{}, {}, {}, SenderScope::them} << false;
        QTest::addRow("attachments only") << MessageFilter{{}, {}, {}, SenderScope::all, true} << false;
        // A chat list on its own still leaves the filter empty; only the query, the dates, a
        // sender other than all, or attachments-only make it non-empty.
        QTest::addRow("chats only") << MessageFilter{{},    {},
                                                     {},    SenderScope::all,
                                                     false, QList<std::int64_t>{5}}
                                    << true;
    }

    void isEmpty()
    {
        QFETCH(MessageFilter, filter);
        QFETCH(bool, empty);
        QCOMPARE(filter.isEmpty(), empty);
    }

    // SearchHit's fields are positional: id, chat ID, date, from me, sender, has attachments,
    // snippet.
    void hitValues()
    {
        const SearchHit a{
            1, 2, utc("2024-01-01T00:00:00Z"), true, QStringLiteral("x"), true, QStringLiteral("s")};
        QSet<SearchHit> set{a};
        // Each lambda changes one field of a copy; the copy must then compare unequal and not be
        // found in the set, so equality and hashing both take that field into account.
        for (auto change : std::initializer_list<std::function<void(SearchHit&)>>{
                 [](SearchHit& h) { h.chatID = 3; }, [](SearchHit& h) { h.date.reset(); },
                 [](SearchHit& h) { h.sender.reset(); }, [](SearchHit& h) { h.snippet.clear(); },
                 [](SearchHit& h) { h.isFromMe = false; }}) {
            SearchHit b = a;
            change(b);
            QVERIFY(b != a);
            QVERIFY(!set.contains(b));
        }
        // An untouched copy compares equal and hashes the same, so the set finds it.
        QVERIFY(set.contains(SearchHit(a)));
    }

    // ---- the statement ------------------------------------------------------------------------

    void statementText()
    {
        // With no conditions the clause is just WHERE 1=1, the rows come straight from msg_meta,
        // and the limit is always the last placeholder.
        QCOMPARE(
            QString::fromStdString(SearchIndex::statement(MessageFilter{}, 500).sql),
            QStringLiteral("SELECT meta.message_rowid AS id, meta.chat_id AS chat_id, meta.date AS date,\n"
                           "       meta.is_from_me AS fromme, meta.sender AS sender,\n"
                           "       meta.has_attachments AS hasatt, '' AS snip\n"
                           "FROM msg_meta meta\n"
                           "WHERE 1=1\n"
                           "ORDER BY meta.date DESC\n"
                           "LIMIT ?"));
        // A query switches the row source to messages_fts joined to msg_meta by rowid and adds the
        // MATCH placeholder. The statement still yields an empty snippet column.
        QCOMPARE(
            QString::fromStdString(SearchIndex::statement(MessageFilter{"cafe"}, 500).sql),
            QStringLiteral("SELECT meta.message_rowid AS id, meta.chat_id AS chat_id, meta.date AS date,\n"
                           "       meta.is_from_me AS fromme, meta.sender AS sender,\n"
                           "       meta.has_attachments AS hasatt, '' AS snip\n"
                           "FROM messages_fts\n"
                           "JOIN msg_meta meta ON meta.message_rowid = messages_fts.rowid\n"
                           "WHERE messages_fts MATCH ?\n"
                           "ORDER BY meta.date DESC\n"
                           "LIMIT ?"));
    }

    void conditions_data()
    {
        QTest::addColumn<MessageFilter>("filter");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("arguments");
        const Instant start = newYork("2024-03-09T09:00:00");
        const Instant end = newYork("2024-03-09T15:00:00");
        // The end bound is the New York midnight that follows the end instant, 2024-03-10T00:00
        // local, not the end instant itself.
        const QString endOfDay = rawText(newYork("2024-03-10T00:00:00"));

        QTest::addRow("empty") << MessageFilter{} << "1=1" << QStringList{"500"};
        QTest::addRow("attachments only") << MessageFilter{{}, {}, {}, SenderScope::all, true}
                                          << "meta.has_attachments = 1" << QStringList{"500"};
        // The chat IDs are bound twice, once for the indexed chat and once for the msg_other_chats
        // lookup, so the arguments run 5, 9, 5, 9. The query is bound in its quoted FTS form.
        QTest::addRow("query, chats 5 and 9, them")
            << MessageFilter{"cafe", {}, {}, SenderScope::them, false, QList<std::int64_t>{5, 9}}
            << "messages_fts MATCH ? AND (meta.chat_id IN (?,?) OR meta.message_rowid IN (SELECT "
               "message_rowid FROM msg_other_chats WHERE chat_id IN (?,?))) AND meta.is_from_me = 0"
            << QStringList{"'\"cafe\"*'", "5", "9", "5", "9", "500"};
        // An empty list adds no chat condition at all, unlike a list that matches nothing.
        QTest::addRow("empty chat list")
            << MessageFilter{{}, {}, {}, SenderScope::all, false, QList<std::int64_t>{}} << "1=1"
            << QStringList{"500"};
        QTest::addRow("a line break only") << MessageFilter{"\n"} << "1=1" << QStringList{"500"};
        QTest::addRow("sender me") << MessageFilter{{}, {}, {}, SenderScope::me} << "meta.is_from_me = 1"
                                   << QStringList{"500"};
        // This fixes the order of the conditions (match, chats, start, end, sender, attachments)
        // and of their arguments; the typed "a-b" splits into two terms.
        QTest::addRow("everything") << MessageFilter{"a-b",           start, end,
                                                     SenderScope::me, true,  QList<std::int64_t>{3}}
                                    << "messages_fts MATCH ? AND (meta.chat_id IN (?) OR meta.message_rowid IN "
                                       "(SELECT message_rowid FROM msg_other_chats WHERE chat_id IN (?))) AND " +
                                           dateNanos +
                                           " >= ? AND " + dateNanos +
                                           " < ? AND "
                                           "meta.is_from_me = 1 AND meta.has_attachments = 1"
                                    << QStringList{"'\"a\"* \"b\"*'", "3", "3", rawText(start), endOfDay, "500"};
        // The values are not swapped. The start bound is the later instant, and the end is still
        // pushed to the midnight after its own day, so the range runs 15:00 to midnight.
        QTest::addRow("end before start")
            << MessageFilter{{}, end, start} << dateNanos + " >= ? AND " + dateNanos + " < ?"
            << QStringList{rawText(end), endOfDay, "500"};
    }

    void conditions()
    {
        QFETCH(MessageFilter, filter);
        QFETCH(QString, where);
        QFETCH(QStringList, arguments);
        const SearchStatement statement = SearchIndex::statement(filter, 500);
        const QString sql = QString::fromStdString(statement.sql);
        // The seven characters of "\nWHERE " are skipped, so the rest holds only the conditions,
        // the order and the limit.
        const qsizetype at = sql.indexOf(QStringLiteral("\nWHERE "));
        QVERIFY(at > 0);
        QCOMPARE(sql.mid(at + 7), where + QStringLiteral("\nORDER BY meta.date DESC\nLIMIT ?"));
        // messages_fts appears in FROM exactly when the clause opens with a MATCH, that is, only
        // when the typed text yields terms.
        QCOMPARE(sql.contains(QStringLiteral("FROM messages_fts")), where.startsWith(QStringLiteral("messages_fts MATCH")));
        QCOMPARE(describe(statement.arguments), arguments);
    }

    // The end date counts to the start of the next calendar day in the current time zone.
    void endOfDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<Instant>("endDate");
        QTest::addColumn<Instant>("bound");
        // 20:00 UTC is 15:00 EST on March 9; the following New York midnight is 05:00 UTC on March
        // 10.
        QTest::addRow("New York") << QByteArray("America/New_York") << utc("2024-03-09T20:00:00Z")
                                  << utc("2024-03-10T05:00:00Z");
        QTest::addRow("late evening is still that day")
            << QByteArray("America/New_York") << utc("2024-03-10T04:59:59.999Z")
            << utc("2024-03-10T05:00:00Z");
        // 16:00 UTC on March 10 is noon EDT, after the clocks went forward; the next midnight is
        // EDT too, 04:00 UTC on March 11, because that day had 23 hours.
        QTest::addRow("a 23-hour day")
            << QByteArray("America/New_York") << utc("2024-03-10T16:00:00Z") << utc("2024-03-11T04:00:00Z");
        // On November 3 the clocks fall back, so the next midnight is EST, 05:00 UTC on November
        // 4, at the end of a 25-hour day.
        QTest::addRow("a 25-hour day")
            << QByteArray("America/New_York") << utc("2024-11-03T16:00:00Z") << utc("2024-11-04T05:00:00Z");
        // Clocks went from 00:00 to 01:00 on 2018-11-04: that day starts at 01:00 (-02:00).
        QTest::addRow("next midnight skipped")
            << QByteArray("America/Sao_Paulo") << utc("2018-11-03T15:00:00Z") << utc("2018-11-04T03:00:00Z");
        // 15:30 UTC is already 00:30 on March 10 in Tokyo, so the bound is March 11 00:00 JST,
        // which is 15:00 UTC on March 10.
        QTest::addRow("Tokyo, past UTC midnight")
            << QByteArray("Asia/Tokyo") << utc("2024-03-09T15:30:00Z") << utc("2024-03-10T15:00:00Z");
        QTest::addRow("UTC") << QByteArray("UTC") << utc("2024-03-09T23:59:59.999Z")
                             << utc("2024-03-10T00:00:00Z");
        // Instants count seconds since 1970; −0.5 is 23:59:59.5 on the last day of 1969, whose
        // next midnight is 0.
        QTest::addRow("before 1970") << QByteArray("UTC") << Instant{-0.5} << Instant{0};
        // When no next calendar day can be worked out, the end instant itself is used as the
        // bound.
        QTest::addRow("not a number falls back")
            << QByteArray("UTC") << Instant{std::nan("")} << Instant{std::nan("")};
        QTest::addRow("beyond the calendar falls back")
            << QByteArray("UTC") << Instant{1e300} << Instant{1e300};
    }

    void endOfDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(Instant, endDate);
        QFETCH(Instant, bound);
        // The zone set here stays in force until init() restores New York for the next test
        // function.
        setZone(zone.constData());
        const SearchStatement statement = SearchIndex::statement(MessageFilter{{}, {}, endDate}, 500);
        QCOMPARE(describe(statement.arguments), (QStringList{rawText(bound), "500"}));
    }

    // ---- searching a built index --------------------------------------------------------------

    void words_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("error");
        // Every fixture row, newest first: row 3 at midnight, row 2 half a second before it, row 1
        // at 09:00 and row 4 at 08:00 on March 9, then rows 5 to 10 going back a day at a time.
        const QList<qint64> all{3, 2, 1, 4, 5, 6, 7, 8, 9, 10};
        // "café", "CAFE" and "cafe" all match; the order is the date order, not relevance.
        QTest::addRow("case and diacritics ignored") << "CAFÉ" << QList<qint64>{2, 1, 5} << QString();
        QTest::addRow("prefix") << "caf" << QList<qint64>{2, 1, 5} << QString();
        QTest::addRow("every term must match") << "café main" << QList<qint64>{1} << QString();
        QTest::addRow("term order does not matter") << "street meet" << QList<qint64>{1} << QString();
        QTest::addRow("no match") << "zebra" << QList<qint64>{} << QString();
        QTest::addRow("quotes") << "\"cafe\"" << QList<qint64>{2, 1, 5} << QString();
        QTest::addRow("lower-case not is a word") << "not" << QList<qint64>{6} << QString();
        QTest::addRow("NEAR is a word") << "NEAR" << QList<qint64>{7} << QString();
        // Upper-case AND, OR and NOT are searched as the words, not read as operators.
        QTest::addRow("NOT alone") << "NOT" << QList<qint64>{6} << QString();
        QTest::addRow("OR alone") << "OR" << QList<qint64>{} << QString();
        QTest::addRow("cats AND dogs") << "cats AND dogs" << QList<qint64>{3} << QString();
        // Every term must match, and row 3 has no word beginning with "not".
        QTest::addRow("cats NOT dogs") << "cats NOT dogs" << QList<qint64>{} << QString();
        // No terms: the search runs without words, as a filter-only search.
        QTest::addRow("punctuation only") << "?!… -- '\"" << all << QString();
        QTest::addRow("a line break") << "\n" << all << QString();
        // One long term whose prefix no word matches; it must give no rows and no error.
        QTest::addRow("10,000 letters") << QString(10000, u'a') << QList<qint64>{} << QString();
        QTest::addRow("5,000 terms") << QStringLiteral("q ").repeated(5000) << QList<qint64>{} << QString();
        QTest::addRow("5,000 matching terms")
            << QStringLiteral("cats dog ").repeated(2500) << QList<qint64>{3} << QString();
        // The quotes leave no terms, so the words condition is dropped and every row comes back.
        QTest::addRow("10,000 punctuation") << QString(10000, u'"') << all << QString();
        QTest::addRow("unpaired quote") << "\"cafe" << QList<qint64>{2, 1, 5} << QString();
        QTest::addRow("column filter is a word") << "body:cafe" << QList<qint64>{} << QString();
        QTest::addRow("control characters") << "\x01" "caf\x02" << QList<qint64>{2, 1, 5} << QString();
        // All 26 one-letter prefixes must match in one message, and none of the ten rows has them
        // all.
        QTest::addRow("every one-letter term") << QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z ").repeated(3)
                                                     << QList<qint64>{} << QString();
        // What people type: apostrophes, emoji, scripts without spaces.
        QTest::addRow("apostrophe as typed") << "it's" << QList<qint64>{9, 10} << QString();
        QTest::addRow("curly apostrophe") << "O’Brien's" << QList<qint64>{9} << QString();
        QTest::addRow("without the apostrophe") << "obriens" << QList<qint64>{9} << QString();
        QTest::addRow("apostrophe no longer splits") << "I'm" << QList<qint64>{10} << QString();
        QTest::addRow("emoji") << "👋" << QList<qint64>{9} << QString();
        QTest::addRow("emoji with its skin tone") << "👋🏽" << QList<qint64>{9} << QString();
        // The typed heart lacks the variation selector of the stored ❤️ and still matches.
        QTest::addRow("heart without variation selector") << "❤" << QList<qint64>{10} << QString();
        QTest::addRow("Chinese word") << "東京" << QList<qint64>{9} << QString();
        QTest::addRow("Chinese single character") << "京" << QList<qint64>{9} << QString();
        QTest::addRow("Chinese substring") << "京都庁" << QList<qint64>{9} << QString();
        QTest::addRow("Japanese substring") << "会い" << QList<qint64>{9} << QString();
        // Both characters occur in row 9 but not next to each other, so the unspaced term does not
        // match.
        QTest::addRow("characters not in a row") << "東都" << QList<qint64>{} << QString();
        QTest::addRow("Thai substring") << "แลน" << QList<qint64>{9} << QString();
        QTest::addRow("number before a character") << "2024年" << QList<qint64>{9} << QString();
    }

    void words()
    {
        QFETCH(QString, query);
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, error);
        // Every row here expects success with an empty error. A row that names an error expects
        // the search to throw with that description, and if it does not throw, QVERIFY2 fails.
        try {
            const QList<SearchHit> hits = search(MessageFilter{query});
            QVERIFY2(error.isEmpty(), "the search did not fail");
            QCOMPARE(idsOf(hits), ids);
        } catch (const sql::Error& e) {
            QCOMPARE(e.description(), error);
        }
    }

    void wholeSecondDatesAreFilteredLikeNanoseconds()
    {
        // Older systems store whole seconds; a date range must treat them as the same instants.
        const Instant old = Instant{1451649600}; // 2016-01-01 12:00 UTC
        // Message 1 stores whole seconds counted from AppleDate's reference epoch, and message 2
        // the nanosecond form of a 2024 time.
        const QString source = m_dir.filePath(QStringLiteral("seconds.db"));
        testsupport::writeDatabase(
            source, schema + QStringLiteral("INSERT INTO message (ROWID, text, date) VALUES (1, 'seconds', "
                                            "%1), (2, 'nanoseconds', %2);"
                                            "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);")
                                 .arg(static_cast<qint64>(old.unixSeconds - AppleDate::referenceUnixSeconds))
                                 .arg(rawText(newYork("2024-03-09T09:00:00"))));
        SearchIndex index(m_dir.filePath(QStringLiteral("seconds-index.db")), source);
        index.build();
        const auto range = [&](std::optional<Instant> start, std::optional<Instant> end) {
            return idsOf(index.search(MessageFilter{{}, start, end}, 500));
        };
        // A start one day before the 2016 instant keeps both messages; message 2 comes first
        // because it is newer.
        QCOMPARE(range(Instant{old.unixSeconds - 86400}, std::nullopt), (QList<qint64>{2, 1}));
        // The end rounds up to the midnight after 2016-01-01 in New York. Noon UTC is 07:00 there,
        // so message 1 falls inside and the 2024 message does not.
        QCOMPARE(range(std::nullopt, Instant{old.unixSeconds}), QList<qint64>{1});
        // One second past the stored instant excludes message 1, which shows its seconds were
        // compared at full scale.
        QCOMPARE(range(Instant{old.unixSeconds + 1}, std::nullopt), QList<qint64>{2});
    }

    void hitsAndSnippets()
    {
        const QList<SearchHit> hits = search(MessageFilter{"main"});
        QCOMPARE(hits.size(), 1);
        // The match is wrapped in U+0002 and U+0003, the date comes back as the same instant that
        // was stored, and the sender is handle 1's id.
        QCOMPARE(
            hits[0],
            (SearchHit{1, 5, newYork("2024-03-09T09:00:00"), false, QStringLiteral("+15551230001"), false,
                       QStringLiteral("Meet me at the café on \u0002Main\u0003 Street tomorrow")}));
        // Cut on both sides to at most 12 tokens.
        const QList<SearchHit> cut = search(MessageFilter{"needle"});
        QCOMPARE(cut.size(), 1);
        QVERIFY2(cut[0].snippet.startsWith(u'…') && cut[0].snippet.endsWith(u'…'),
                 qPrintable(cut[0].snippet));
        QCOMPARE(cut[0].snippet.count(u'\u0002'), 1);
        QCOMPARE(cut[0].snippet.count(u'\u0003'), 1);
        QVERIFY(cut[0].snippet.contains(QStringLiteral("\u0002needle\u0003")));
        // Twelve tokens split on spaces into twelve pieces, with the ellipses attached to the
        // first and last words.
        QCOMPARE(cut[0].snippet.split(u' ').size(), 12);
        // Me: sender absent.
        const QList<SearchHit> mine = search(MessageFilter{"closed"});
        QCOMPARE(mine.size(), 1);
        QVERIFY(mine[0].isFromMe);
        QVERIFY(!mine[0].sender);
    }

    void filters_data()
    {
        QTest::addColumn<MessageFilter>("filter");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<qint64>>("ids");
        const Instant start = newYork("2024-03-09T09:00:00");
        const Instant sameDay = newYork("2024-03-09T10:00:00");
        const Instant previousDay = newYork("2024-03-08T23:00:00");
        // The limit is applied after the newest-first ordering, so a limit of 2 keeps rows 3 and
        // 2.
        QTest::addRow("empty, newest first")
            << MessageFilter{} << 500 << QList<qint64>{3, 2, 1, 4, 5, 6, 7, 8, 9, 10};
        QTest::addRow("limit") << MessageFilter{} << 2 << QList<qint64>{3, 2};
        // Row 4 has no text and is found anyway, since without words the search reads msg_meta
        // alone.
        QTest::addRow("attachments only, text or not")
            << MessageFilter{{}, {}, {}, SenderScope::all, true} << 500 << QList<qint64>{4, 5};
        QTest::addRow("me") << MessageFilter{{}, {}, {}, SenderScope::me} << 500 << QList<qint64>{2};
        QTest::addRow("them with words")
            << MessageFilter{"cafe", {}, {}, SenderScope::them} << 500 << QList<qint64>{1, 5};
        QTest::addRow("chats 5 and 9, them, words")
            << MessageFilter{"cafe", {}, {}, SenderScope::them, false, QList<std::int64_t>{5, 9}} << 500
            << QList<qint64>{1, 5};
        // Rows 2, 5 and 10 are joined only to chat 9, and row 1 is found through its second join.
        QTest::addRow("chat 9 only") << MessageFilter{{},    {},
                                                      {},    SenderScope::all,
                                                      false, QList<std::int64_t>{9}}
                                     << 500 << QList<qint64>{2, 1, 5, 10};
        // Message 1 is indexed under chat 5 and found in chat 9 too.
        QTest::addRow("a message in two chats, second chat")
            << MessageFilter{"main", {}, {}, SenderScope::all, false, QList<std::int64_t>{9}} << 500
            << QList<qint64>{1};
        QTest::addRow("a message in two chats, first chat")
            << MessageFilter{"main", {}, {}, SenderScope::all, false, QList<std::int64_t>{5}} << 500
            << QList<qint64>{1};
        QTest::addRow("an empty chat list is every chat")
            << MessageFilter{"cafe", {}, {}, SenderScope::all, false, QList<std::int64_t>{}} << 500
            << QList<qint64>{2, 1, 5};
        // From the start instant on (not the start of its day) to the end of the end date's day.
        QTest::addRow("same day") << MessageFilter{{}, start, sameDay} << 500 << QList<qint64>{2, 1};
        QTest::addRow("same day with words")
            << MessageFilter{"cafe", start, sameDay} << 500 << QList<qint64>{2, 1};
        // The end date counts to the end of its day, so an end earlier on the start's day still
        // includes the rest of that day.
        QTest::addRow("end earlier on the start's day")
            << MessageFilter{{}, sameDay, start} << 500 << QList<qint64>{2};
        // The end's day ends at the March 9 midnight, before the 09:00 start, so the range is
        // empty and no error is raised.
        QTest::addRow("end on the day before the start")
            << MessageFilter{{}, start, previousDay} << 500 << QList<qint64>{};
        QTest::addRow("end on the day before the start, with words")
            << MessageFilter{"cafe", start, previousDay} << 500 << QList<qint64>{};
    }

    void filters()
    {
        QFETCH(MessageFilter, filter);
        QFETCH(int, limit);
        QFETCH(QList<qint64>, ids);
        const QList<SearchHit> hits = search(filter, limit);
        QCOMPARE(idsOf(hits), ids);
        // When the typed text yields no terms the search reads no FTS rows, so every snippet must
        // be empty.
        if (!SearchIndex::ftsQuery(filter.query)) {
            for (const SearchHit& hit : hits)
                QCOMPARE(hit.snippet, QString());
        }
    }

    // Snippets are made for the returned rows only; hits, their order and their snippets stay those
    // of the single statement that made a snippet for every match before the limit.
    void sameHitsAndSnippetsAsTheSingleStatement()
    {
        const QString source = m_dir.filePath(QStringLiteral("scale.db"));
        testsupport::writeScaleFixture(source, 20000, 7);
        const SearchIndex scale(m_dir.filePath(QStringLiteral("scale-index.db")), source);
        scale.build();

        // Rebuilds the single statement by swapping the empty snippet column for FTS5's snippet()
        // with the same markers, ellipsis and 12-token window. It binds the same arguments and
        // decodes rows the same way search does.
        const auto reference = [](const SearchIndex& index, const MessageFilter& filter, int limit) {
            SearchStatement statement = SearchIndex::statement(filter, limit);
            const QString head = QStringLiteral(
                "       meta.has_attachments AS hasatt,\n"
                "       snippet(messages_fts, 0, '\u0002', '\u0003', '\u2026', 12) AS snip\n");
            QString sql = QString::fromStdString(statement.sql);
            sql.replace(QStringLiteral("       meta.has_attachments AS hasatt, '' AS snip\n"), head);
            sql::Connection db = SearchIndex::openIndex(index.indexURL());
            sql::Statement rows = db.prepare(sql.toStdString());
            rows.bindAll(statement.arguments);
            QList<SearchHit> hits;
            while (rows.step()) {
                const sql::Row row = rows.row();
                hits.append(SearchHit{row.int64(0), row.int64(1), AppleDate::date(row.optInt64(2)),
                                      row.int64(3) == 1, row.optText(4), row.int64(5) == 1, row.text(6)});
            }
            return hits;
        };
        QStringList words;
        {
            sql::Connection db = SearchIndex::openIndex(scale.indexURL());
            // The fts5vocab table in "row" form gives each term's document count; creating it in
            // temp keeps it out of the index file.
            db.execute("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, messages_fts, row)");
            // The three terms found in the most messages, so the filters below match many rows of
            // the large index.
            sql::Statement common = db.prepare("SELECT term FROM temp.vocab ORDER BY doc DESC LIMIT 3");
            while (common.step())
                words.append(common.row().text(0));
        }
        QCOMPARE(words.size(), 3);
        // A whole common word, one- and two-letter prefixes, a sender scope, a chat list, and five
        // vowels that each match as prefixes.
        const QList<MessageFilter> filters = {
            {words[0]},
            {words[0].left(1)},
            {words[0].left(2) + u' ' + words[1]},
            {words[2], {}, {}, SenderScope::me},
            {words[1], {}, {}, SenderScope::all, false, QList<std::int64_t>{1, 2, 3}},
            {QStringLiteral("a e i o u")},
        };
        int compared = 0;
        for (const SearchIndex* index : std::array<const SearchIndex*, 2>{&*m_index, &scale}) {
            for (const MessageFilter& filter :
                 filters + QList<MessageFilter>{{"cafe"}, {"it's"}, {"東京"}, {"👋"}, {"needle"}}) {
                // Limit 7 cuts well inside the match lists, and 500 takes many more, so snippets
                // are checked both for rows near the limit and beyond.
                for (const int limit : {7, 500}) {
                    const QList<SearchHit> ours = index->search(filter, limit);
                    QCOMPARE(ours, reference(*index, filter, limit));
                    compared += int(ours.size());
                }
            }
        }
        // Requires that the comparisons covered many hits, so the test cannot pass by comparing
        // empty lists.
        QVERIFY(compared > 1000);
    }

    // A body with very many matches gets a window snippet, read no further than the window.
    void longBodiesGetAWindowSnippet_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("snippet");
        QTest::addRow("100,000 matches") << QStringLiteral("a ").repeated(100000) << "a"
                                         << QStringList(12, QStringLiteral("\u0002a\u0003")).join(u' ') + u'\u2026';
        QTest::addRow("match far in") << QStringLiteral("x ").repeated(5000) + QStringLiteral("the needle is here and then more words follow it")
                                      << "needle"
                                      << "\u2026x x the \u0002needle\u0003 is here and then more words follow it";
        QTest::addRow("phrase of a script without spaces") << QStringLiteral("y ").repeated(1000) + QStringLiteral("東京都庁")
                                                          << "京都" << "\u2026y y 東\u0002京都\u0003庁";
        QTest::addRow("one character of a script without spaces")
            << QStringLiteral("y ").repeated(1000) + QStringLiteral("東京都庁") << "京" << "\u2026y y 東\u0002京\u0003都庁";
    }

    void longBodiesGetAWindowSnippet()
    {
        QFETCH(QString, body);
        QFETCH(QString, query);
        QFETCH(QString, snippet);
        // The body must be longer than longBody, so the window snippet is the one that gets made.
        QVERIFY(body.size() > SearchIndex::longBody);
        // The data tag gives each row its own source file, and the index is written beside it.
        const QString source = m_dir.filePath(QStringLiteral("long-%1.db").arg(QTest::currentDataTag()));
        testsupport::writeDatabase(source, schema + QStringLiteral("INSERT INTO message (ROWID, text, date) VALUES "
                                                                   "(1, '%1', 1);\nINSERT INTO chat_message_join "
                                                                   "VALUES (1, 1);")
                                                        .arg(body));
        const SearchIndex index(source + QStringLiteral(".index"), source);
        index.build();
        const QList<SearchHit> hits = index.search(MessageFilter{query}, 500);
        QCOMPARE(hits.size(), 1);
        // The window keeps the matched phrase's position inside an unspaced run, so only the
        // matched characters are marked.
        QCOMPARE(hits[0].snippet, snippet);
    }

    void missingIndex()
    {
        const SearchIndex index(m_dir.filePath(QStringLiteral("nothing/index.db")),
                                m_dir.filePath("chat.db"));
        // A path inside a folder that does not exist counts as not built.
        QVERIFY(!index.isBuilt());
        try {
            index.search(MessageFilter{}, 500);
            QFAIL("the search did not fail");
        } catch (const sql::Error& e) {
            QCOMPARE(e.description(), QStringLiteral("unable to open database file"));
        }
        // The failed search must not have created the folder on its way to the index file.
        QVERIFY(!QDir(m_dir.filePath(QStringLiteral("nothing"))).exists());
    }
};

int main(int argc, char** argv)
{
    // Before anything reads the zone: every date in these tests is a wall-clock time somewhere.
    setZone(defaultZone);
    // The zone is already set, so the application and the test object are created under New York
    // time.
    QCoreApplication app(argc, argv);
    TestSearchQuery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_searchquery.moc"
