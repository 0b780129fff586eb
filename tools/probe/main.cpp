// trovane-probe: the libraries from the command line. Prints one JSON value on standard output;
// on failure one line on standard error and exit status 1 (2 for a usage error).
// Field names are those of the records; dates are Unix seconds (null when absent).

#include "cases/auditlog.h"
#include "cases/backupimport.h"
#include "cases/importmanager.h"
#include "cases/isojson.h"
#include "core/appstate.h"
#include "core/caseexport.h"
#include "export/imagesource.h"
#include "export/pdfexporter.h"
#include "export/production.h"
#include "export/rsmf.h"
#include "export/rsmfvalidator.h"
#include "export/typesetter.h"
#include "messages/attachmentresolver.h"
#include "messages/format.h"
#include "messages/messagekinds.h"
#include "messages/messagestore.h"
#include "messages/messagetext.h"
#include "messages/unicodetext.h"
#include "search/searchindex.h"
#include "search/searchtext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimeZone>

#include <cstdio>
#include <functional>
#include <map>

using namespace trovane;

namespace {

// A separate type lets main tell a bad command line (exit status 2) from a failure while running
// (exit status 1). It derives from std::runtime_error, so main has to catch it before
// std::exception.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// An absent value becomes JSON null and a present one becomes the QJsonValue built from it. T must
// be a type QJsonValue can be constructed from.
template <class T> QJsonValue optional(const std::optional<T>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Unix seconds; an invalid date as the words every screen prints ("invalid date (raw value N)").
QJsonValue date(const std::optional<Instant>& instant)
{
    // The validity check must come before the number is taken, or an invalid instant would print
    // its unixSeconds as if it were a real date. An absent instant still falls through to null.
    if (instant && !instant->isValid())
        return Format::invalid(*instant);
    return instant ? QJsonValue(instant->unixSeconds) : QJsonValue(QJsonValue::Null);
}

// One object per conversation, with every key always present: an absent display name or date
// prints as null rather than being left out. chatIDs lists each chat the conversation is made of.
QJsonObject toJson(const Conversation& c)
{
    QJsonArray chatIDs;
    // Each chat id is cast to qint64 so it goes through QJsonValue's qint64 constructor.
    for (const std::int64_t id : c.chatIDs)
        chatIDs.append(static_cast<qint64>(id));
    return QJsonObject{
        {"id", static_cast<qint64>(c.id)},
        {"chatIDs", chatIDs},
        {"guid", c.guid},
        {"chatIdentifier", c.chatIdentifier},
        {"displayName", optional(c.displayName)},
        {"isGroup", c.isGroup},
        {"participants", QJsonArray::fromStringList(c.participants)},
        {"messageCount", static_cast<qint64>(c.messageCount)},
        {"firstDate", date(c.firstDate)},
        {"lastDate", date(c.lastDate)},
    };
}

// The four optional names print null when absent, while totalBytes is always a number.
QJsonObject toJson(const Attachment& a)
{
    return QJsonObject{
        {"id", static_cast<qint64>(a.id)},          {"filename", optional(a.filename)},
        {"mimeType", optional(a.mimeType)},         {"uti", optional(a.uti)},
        {"transferName", optional(a.transferName)}, {"totalBytes", static_cast<qint64>(a.totalBytes)},
    };
}

QJsonObject toJson(const Reaction& r)
{
    // sender is null when the reaction has no recorded handle, as it is for one the account holder
    // made.
    return QJsonObject{{"emoji", r.emoji}, {"fromMe", r.fromMe}, {"sender", optional(r.sender)}};
}

// People by handle ("Me" for the account holder), as the index names them.
QString handleNames(const std::optional<QString>& handle, bool fromMe)
{
    return fromMe ? QStringLiteral("Me") : handle.value_or(QStringLiteral("Unknown"));
}

QJsonArray toJson(const QList<EditVersion>& versions)
{
    QJsonArray out;
    // Each version keeps its part number, so versions of different parts of one message stay
    // apart. Its text is null when absent, and its date is printed as date() prints it.
    for (const EditVersion& v : versions)
        out.append(QJsonObject{{"text", optional(v.text)}, {"date", date(v.date)}, {"part", v.part}});
    return out;
}

QJsonObject toJson(const Message& m)
{
    // Reactions and attachments are turned into arrays first so that they can sit as values in the
    // object below.
    QJsonArray reactions;
    for (const Reaction& r : m.reactions)
        reactions.append(toJson(r));
    QJsonArray attachments;
    for (const Attachment& a : m.attachments)
        attachments.append(toJson(a));
    // wasEdited and wasUnsent come from Message's own methods, not stored fields. appKind is null
    // when kinds::appKind finds none. systemLine is built only for system messages and is null for
    // every other message.
    return QJsonObject{
        {"id", static_cast<qint64>(m.id)},
        {"guid", m.guid},
        {"text", optional(m.text)},
        {"date", date(m.date)},
        {"dateRead", date(m.dateRead)},
        {"isFromMe", m.isFromMe},
        {"sender", optional(m.sender)},
        {"hasAttachments", m.hasAttachments},
        {"dateEdited", date(m.dateEdited)},
        {"dateRetracted", date(m.dateRetracted)},
        {"isSystemMessage", m.isSystemMessage},
        {"wasEdited", m.wasEdited()},
        {"wasUnsent", m.wasUnsent()},
        {"reactions", reactions},
        {"attachments", attachments},
        {"service", optional(m.service)},
        {"dateDelivered", date(m.dateDelivered)},
        {"itemType", static_cast<qint64>(m.itemType)},
        {"groupActionType", static_cast<qint64>(m.groupActionType)},
        {"groupTitle", optional(m.groupTitle)},
        {"otherHandle", optional(m.otherHandle)},
        {"replyToGuid", optional(m.replyToGuid)},
        {"balloonBundleID", optional(m.balloonBundleID)},
        {"isAudioMessage", m.isAudioMessage},
        {"appKind", optional(kinds::appKind(m))},
        // The line a system message shows, people named by handle.
        {"systemLine", m.isSystemMessage ? QJsonValue(kinds::systemLine(m, handleNames)) : QJsonValue()},
        {"editHistory", toJson(m.editHistory)},
        {"editHistoryUnreadable", m.editHistoryUnreadable},
    };
}

// The edit history kept in a file holding one message_summary_info blob.
QJsonValue summary(const QStringList& args)
{
    // This command takes exactly one argument, the blob file.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe summary FILE");
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + args[0].toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray blob = file.readAll();
    // The whole file is read as the blob. The result puts the recovered versions and the
    // unreadable flag side by side.
    const auto history = kinds::readEditHistory(
        {reinterpret_cast<const std::uint8_t*>(blob.constData()), static_cast<std::size_t>(blob.size())},
        std::nullopt);
    return QJsonObject{{"versions", toJson(history.versions)}, {"unreadable", history.unreadable}};
}

QJsonValue messages(const QStringList& args)
{
    // The database comes first, followed by at least one chat id. For example, "messages chat.db 3
    // x" fails at "x" with the whole-number message before the database is opened.
    if (args.size() < 2)
        throw UsageError("usage: trovane-probe messages DB CHATID...");
    QList<std::int64_t> chatIDs;
    for (const QString& arg : args.mid(1)) {
        bool ok = false;
        chatIDs.append(arg.toLongLong(&ok));
        if (!ok)
            throw UsageError("usage: trovane-probe messages DB CHATID... (a chat id is a whole number)");
    }
    // The store is opened only after every id has parsed, so a bad argument never touches the
    // database.
    MessageStore store(args[0]);
    QJsonArray list;
    // All the chats are fetched in one call, so the output follows fetchMessages' order over them
    // together rather than grouping by chat.
    for (const Message& m : store.fetchMessages(chatIDs))
        list.append(toJson(m));
    return list;
}

// How many glyphs of a text, set in the PDF's body font and in its monospaced font, would print as a
// missing-glyph box: 0 when the PDF's fonts draw every character.
QJsonValue glyphsCommand(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe glyphs TEXT");
    // The body font is the default pdf::Font, and the monospaced one is Font::mono at size 9.5.
    // Both are checked against the same text.
    const pdf::Typesetter ts;
    return QJsonObject{{"text", args[0]},
                       {"missingSans", ts.missingGlyphs(args[0], pdf::Font{})},
                       {"missingMono", ts.missingGlyphs(args[0], pdf::Font{pdf::Font::mono, 9.5})}};
}

// The resolved text of a file holding one attributedBody blob (no plain text column).
// What the image layer makes of a picture: its header (null when refused: not a regular file, an
// unknown format, an absurd size) and whether it decodes whole within the bounds, at what size.
QJsonValue picture(const QStringList& args)
{
    // Only two shapes are accepted: PATH alone, or PATH --max-side N with the flag exactly second.
    // Any other count or order is a usage error.
    if (args.size() != 1 && !(args.size() == 3 && args[1] == u"--max-side"))
        throw UsageError("usage: trovane-probe picture PATH [--max-side N]");
    // Without the flag, decoding is bounded at 720.
    const int maxSide = args.size() == 3 ? args[2].toInt() : 720;
    const auto source = ImageSource::open(args[0]);
    // A refused file prints a null header and decoded false, and carries no width or height keys
    // at all.
    if (!source)
        return QJsonObject{{"path", args[0]}, {"header", QJsonValue::Null}, {"decoded", false}};
    // A null image means the picture did not decode whole within the bound. In that case width and
    // height print null while the header still shows the stored size.
    const QImage image = source->decode(maxSide);
    // The table is indexed by the integer value of source->kind(), so its order must follow that
    // enum's order.
    static const char* const kinds[] = {"jpeg", "heif", "other"};
    return QJsonObject{
        {"path", args[0]},
        {"header",
         QJsonObject{{"kind", kinds[int(source->kind())]},
                     {"width", source->storedSize().width()},
                     {"height", source->storedSize().height()},
                     {"orientation", source->orientation()}}},
        {"decoded", !image.isNull()},
        {"width", image.isNull() ? QJsonValue::Null : QJsonValue(image.width())},
        {"height", image.isNull() ? QJsonValue::Null : QJsonValue(image.height())},
    };
}

QJsonValue text(const QStringList& args)
{
    // This command takes exactly one argument, the file holding the blob.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe text FILE");
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + args[0].toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray blob = file.readAll();
    // The plain text is passed as absent, so the result is what resolve makes of the blob alone.
    // Null is printed when it yields no text.
    return optional(MessageText::resolve(std::nullopt, std::string_view(blob.constData(), blob.size())));
}

QJsonValue conversations(const QStringList& args)
{
    // This command takes exactly one argument, the chat database.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe conversations DB");
    MessageStore store(args[0]);
    // As the window lists a case: from the join table when the case's index allows it.
    const QString folder = QFileInfo(args[0]).absolutePath();
    // The index is looked for beside the database as index.db, the same layout a case folder has.
    const SearchIndex index(folder + QStringLiteral("/index.db"), QFileInfo(args[0]).absoluteFilePath());
    // When sourceFacts yields nothing, both arguments below fall back: the list is not read from
    // the join table and no orphans are passed.
    const auto facts = index.sourceFacts();
    QJsonArray list;
    // joinDatesMirror is honoured only when the facts exist and set it. The orphans are passed
    // only when facts exist at all.
    for (const Conversation& c : store.fetchConversations(facts && facts->joinDatesMirror,
                                                          facts ? std::optional(facts->orphans) : std::nullopt))
        list.append(toJson(c));
    return list;
}

QJsonObject recordJson(const ImportRecord& record)
{
    // The record is round-tripped through its own encoding, so the output holds exactly the fields
    // that its import.json form holds.
    return QJsonDocument::fromJson(record.encoded()).object();
}

QJsonValue latest(const QStringList& args)
{
    // This command takes no arguments. It prints null when no case has been recorded yet.
    if (!args.isEmpty())
        throw UsageError("usage: trovane-probe latest");
    const auto found = ImportManager::shared().loadMostRecentRecord();
    if (!found)
        return QJsonValue(QJsonValue::Null);
    QJsonObject object = recordJson(found->record);
    // The database location is added beside the record's own fields.
    object.insert("dbURL", found->dbURL);
    return object;
}

// Imports into the case library of the current user (the home and data folders of the environment).
QJsonValue importCommand(const QStringList& args)
{
    // "--attachments DIR" may stand anywhere; the pair is cut out and what remains must be the
    // single source. For example, ["--attachments", "/a", "src"] finds the flag at 0, sets
    // attachments to "/a", and leaves ["src"].
    QStringList rest = args;
    std::optional<QString> attachments;
    const qsizetype flag = rest.indexOf(QStringLiteral("--attachments"));
    if (flag >= 0) {
        // The flag given last, with no folder after it, is a usage error.
        if (flag + 1 >= rest.size())
            throw UsageError("usage: trovane-probe import SRC [--attachments DIR]");
        attachments = rest[flag + 1];
        rest.remove(flag, 2);
    }
    if (rest.size() != 1)
        throw UsageError("usage: trovane-probe import SRC [--attachments DIR]");
    // The source is made absolute first, so a relative path is resolved against the current
    // folder.
    return recordJson(
        ImportManager::shared().importDatabase(QFileInfo(rest[0]).absoluteFilePath(), attachments));
}

// Takes "--password-file F" out of `rest` and reads the password from F, one trailing line break
// dropped, so that it never appears on a command line. Empty without the flag.
SecretBytes takePasswordFile(QStringList& rest, const char* usage)
{
    // Without the flag the password is empty, and the arguments are left untouched.
    const qsizetype flag = rest.indexOf(QStringLiteral("--password-file"));
    if (flag < 0)
        return {};
    // A flag given last with no file name after it is a usage error.
    if (flag + 1 >= rest.size())
        throw UsageError(usage);
    QFile file(rest[flag + 1]);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the password file " + rest[flag + 1].toStdString());
    QByteArray bytes = file.readAll();
    // Only one trailing line break is removed. For example, "pw\r\n" and "pw\n" both give "pw",
    // while "pw\n\n" keeps "pw\n".
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    // The pair is removed only after the file has been read. If reading fails, the exception
    // leaves `rest` as it was.
    rest.remove(flag, 2);
    return SecretBytes(std::move(bytes));
}

// The key derivation's progress, one fraction a line on the error stream.
void printProgress(double fraction)
{
    // Qt::endl flushes, so each fraction shows at once. Stdout is kept for the JSON alone.
    QTextStream(stderr) << fraction << Qt::endl;
}

// Imports an iPhone or iPad backup folder; an encrypted one needs --password-file.
QJsonValue importBackupCommand(const QStringList& args)
{
    static const char* const text = "usage: trovane-probe import-backup DIR [--password-file F]";
    QStringList rest = args;
    // The password pair is taken out before the count check, so DIR may stand before or after the
    // flag.
    SecretBytes password = takePasswordFile(rest, text);
    if (rest.size() != 1)
        throw UsageError(text);
    const BackupImporter importer(ImportManager::shared());
    // The backup folder is made absolute before the import. The password is moved in, and
    // printProgress reports the key derivation.
    return recordJson(importer.importBackup(QFileInfo(rest[0]).absoluteFilePath(), std::move(password), printProgress));
}

// A Mac's Messages folder (or a copied home folder holding Library/Messages), as the welcome
// screen imports it on Linux.
QJsonValue importFolderCommand(const QStringList& args)
{
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe import-folder FOLDER");
    // The folder is made absolute, as with the other imports.
    return recordJson(ImportManager::shared().importMessagesFolder(QFileInfo(args[0]).absoluteFilePath()));
}

// Refreshes a case into a new one; the old case stays. A case made from an encrypted backup needs
// its password, from --password-file as for import-backup.
QJsonValue reimportCommand(const QStringList& arguments)
{
    static const char* const text = "usage: trovane-probe reimport CASE_ID [--password-file F]";
    QStringList args = arguments;
    // The password pair comes out first, leaving only the case id to be counted.
    SecretBytes password = takePasswordFile(args, text);
    if (args.size() != 1)
        throw UsageError(text);
    const ImportManager& manager = ImportManager::shared();
    // Text that is not a UUID gives a null id, which is reported below as "no case".
    const QUuid id = QUuid::fromString(args[0]);
    // A case's folder is named by its UUID in upper case without braces, under casesRoot. For
    // example, "{ab12…}" becomes "AB12…/import.json".
    QFile file(manager.casesRoot() + u'/' + id.toString(QUuid::WithoutBraces).toUpper() +
               QStringLiteral("/import.json"));
    // A malformed id and a missing or unreadable import.json both get the same message.
    if (id.isNull() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no case " + args[0].toStdString() + " in " +
                                 manager.casesRoot().toStdString());
    // The record is decoded from the case's import.json, and the reimport works from that record.
    const auto record = ImportRecord::decode(file.readAll());
    if (!record)
        throw std::runtime_error("the import.json of case " + args[0].toStdString() + " is unreadable");
    return recordJson(manager.reimport(*record, std::move(password), printProgress));
}

// Re-hashes a case's copy against its import.json and records the check in its audit log.
QJsonValue verifyCommand(const QStringList& args)
{
    // This command takes exactly one argument, the case folder.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe verify CASE_DIR");
    const QString folder = QFileInfo(args[0]).absoluteFilePath();
    // readCase reads the folder's import.json. Without a readable one there is nothing to verify
    // against.
    const auto location = ImportManager::readCase(folder);
    if (!location)
        throw std::runtime_error("no readable import.json in " + folder.toStdString());
    const Verification result = ImportManager::shared().verify(*location);
    // actual is null when the result carries no hash. at is printed as Unix seconds, and path is
    // the database that was checked.
    QJsonObject json{{"result", result.resultText()}, {"matches", result.matches()},
                     {"expected", result.expected}, {"actual", optional(result.actual)},
                     {"at", result.at.unixSeconds}, {"path", location->dbURL}};
    // The error key appears only when the verification reported an error.
    if (!result.error.isEmpty())
        json.insert("error", result.error);
    return json;
}

// The case's audit log, line by line as written ("damaged" entries for lines that do not decode).
QJsonValue auditCommand(const QStringList& args)
{
    // This command takes exactly one argument, the case folder.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe audit CASE_DIR");
    QJsonArray list;
    // Each entry's fields are copied as they are, in the order entries() returns them.
    for (const AuditEntry& entry : AuditLog(QFileInfo(args[0]).absoluteFilePath()).entries())
        list.append(entry.fields);
    return list;
}

// Builds the index of a case folder, printing each progress fraction on standard error.
QJsonValue indexCommand(const QStringList& args)
{
    // This command takes exactly one argument, the case folder.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe index CASE_DIR");
    const QString folder = QFileInfo(args[0]).absoluteFilePath();
    const SearchIndex index(folder + QStringLiteral("/index.db"), folder + QStringLiteral("/chat.db"));
    // Each progress fraction is printed with six decimals, so 0.5 prints as "0.500000".
    index.build([](double fraction) { std::fprintf(stderr, "%.6f\n", fraction); });
    // The built index is opened again so the counts come from what was actually written.
    sql::Connection db = SearchIndex::openIndex(index.indexURL());
    // Each query is stepped once, and the first column of its first row is read as the count.
    const auto count = [&](const char* sql) {
        auto statement = db.prepare(sql);
        statement.step();
        return static_cast<qint64>(statement.row().int64(0));
    };
    // joinDatesMirror is true only when source_facts holds exactly 1.
    return QJsonObject{{"msg_meta", count("SELECT count(*) FROM msg_meta")},
                       {"messages_fts", count("SELECT count(*) FROM messages_fts")},
                       {"msg_other_chats", count("SELECT count(*) FROM msg_other_chats")},
                       {"joinDatesMirror", count("SELECT join_dates_mirror FROM source_facts") == 1}};
}

// The check a case's index gets when the case opens: why it would be rebuilt (null: it is sound),
// with SQLite's quick_check; and whether the conversation list may be read from the join table.
QJsonValue indexCheckCommand(const QStringList& args)
{
    // This command takes exactly one argument, the case folder.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe index-check CASE_DIR");
    const QString folder = QFileInfo(args[0]).absoluteFilePath();
    const SearchIndex index(folder + QStringLiteral("/index.db"), folder + QStringLiteral("/chat.db"));
    const std::optional<QString> problem = index.problem(true);
    // problem prints null when the index is sound, and a reason otherwise. built and
    // joinDatesMirror are read from the index itself.
    return QJsonObject{{"built", index.isBuilt()},
                       {"problem", problem ? QJsonValue(*problem) : QJsonValue(QJsonValue::Null)},
                       {"joinDatesMirror", index.joinDatesMirror()}};
}

// What a typed query searches for: its terms (at most SearchIndex::maxTerms), how many distinct
// ones were left out, and the full-text query (null: no words, a filter-only search).
QJsonValue termsCommand(const QStringList& args)
{
    // This command takes exactly one argument, the typed query.
    if (args.size() != 1)
        throw UsageError("usage: trovane-probe terms TEXT");
    // Terms beyond maxTerms are not searched for. dropped counts the distinct ones left out.
    const searchtext::Terms terms = searchtext::terms(args[0], SearchIndex::maxTerms);
    const std::optional<QString> query = SearchIndex::ftsQuery(args[0]);
    return QJsonObject{{"terms", QJsonArray::fromStringList(terms.terms)},
                       {"dropped", terms.dropped},
                       {"ftsQuery", query ? QJsonValue(*query) : QJsonValue(QJsonValue::Null)}};
}

QJsonObject toJson(const SearchHit& hit)
{
    // The snippet is printed as the index produced it. The date goes through date(), and the
    // sender is null when absent.
    return QJsonObject{
        {"id", static_cast<qint64>(hit.id)},
        {"chatID", static_cast<qint64>(hit.chatID)},
        {"date", date(hit.date)},
        {"isFromMe", hit.isFromMe},
        {"sender", optional(hit.sender)},
        {"hasAttachments", hit.hasAttachments},
        {"snippet", hit.snippet},
    };
}

QJsonValue searchCommand(const QStringList& args)
{
    const char* usage = "usage: trovane-probe search CASE_DIR [--query TEXT] [--sender all|me|them] "
                        "[--start ISO8601] [--end ISO8601] [--attachments-only] [--chats ID,...] [--limit N]";
    // The case folder must come first: the flags are read from the second argument on.
    if (args.isEmpty())
        throw UsageError(usage);
    MessageFilter filter;
    int limit = 500;
    const auto parseDate = [&](const QString& text) {
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
        if (!parsed.isValid())
            throw UsageError(usage);
        return Instant::fromDateTime(parsed);
    };
    // --attachments-only stands alone, and every other flag takes the next argument as its value.
    // For example, ["case", "--limit", "5", "--attachments-only"] sets the limit to 5 and
    // attachmentsOnly to true.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& flag = args[i];
        if (flag == u"--attachments-only") {
            filter.attachmentsOnly = true;
            continue;
        }
        // A value-taking flag given last is a usage error.
        if (i + 1 >= args.size())
            throw UsageError(usage);
        // The value is taken as it is, so something that looks like a flag is still read as the
        // value.
        const QString value = args[++i];
        if (flag == u"--query") {
            filter.query = value;
        } else if (flag == u"--sender") {
            const auto scope = SenderScope::fromText(value);
            if (!scope)
                throw UsageError(usage);
            filter.sender = *scope;
        } else if (flag == u"--start") {
            filter.startDate = parseDate(value);
        } else if (flag == u"--end") {
            filter.endDate = parseDate(value);
        } else if (flag == u"--chats") {
            QList<std::int64_t> chats;
            // Empty pieces are skipped, so "1,,2" gives [1, 2]. Any piece that is not a whole
            // number is a usage error.
            for (const QString& id : value.split(u',', Qt::SkipEmptyParts)) {
                bool ok = false;
                chats.append(id.toLongLong(&ok));
                if (!ok)
                    throw UsageError(usage);
            }
            filter.chatIDs = chats;
        } else if (flag == u"--limit") {
            bool ok = false;
            limit = value.toInt(&ok);
            // A limit of 0 is accepted; a negative or non-numeric limit is not.
            if (!ok || limit < 0)
                throw UsageError(usage);
        } else {
            throw UsageError(usage);
        }
    }
    const QString folder = QFileInfo(args[0]).absoluteFilePath();
    // The index and database are looked for inside the case folder under their fixed names.
    const SearchIndex index(folder + QStringLiteral("/index.db"), folder + QStringLiteral("/chat.db"));
    QJsonArray hits;
    for (const SearchHit& hit : index.search(filter, limit))
        hits.append(toJson(hit));
    return hits;
}

// Names and owner as a case's contacts.json holds them ("$owner" is the account holder).
QMap<QString, QString> readNames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    // Anything other than a JSON object is refused.
    const auto object = iso::decodeObject(file.readAll());
    if (!object)
        throw std::runtime_error(path.toStdString() + " is not a JSON object");
    QMap<QString, QString> names;
    for (auto it = object->begin(); it != object->end(); ++it) {
        // One non-string value fails the whole file, so a partial map is never returned.
        if (!it.value().isString())
            throw std::runtime_error(path.toStdString() + ": every name must be a string");
        names.insert(it.key(), it.value().toString());
    }
    return names;
}

// Comma-separated whole numbers are read with empty pieces skipped, and any bad piece is a usage
// error naming the caller's usage.
QList<std::int64_t> idList(const QString& text, const char* usage)
{
    QList<std::int64_t> ids;
    for (const QString& id : text.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        ids.append(id.toLongLong(&ok));
        if (!ok)
            throw UsageError(usage);
    }
    return ids;
}

// Writes the PDF of a conversation of a case folder, building the document as the application state
// does: the messages of the chats, chosen by the scope; the conversation's title and participants;
// the case's record; names from the case's contacts.json or --names.
QJsonValue exportCommand(const QStringList& args)
{
    const char* usage =
        "usage: trovane-probe export CASE_DIR --chats ID,... --out FILE [--scope all|dateRange|messageRange] "
        "[--start ISO8601] [--end ISO8601] [--messages ID,...] [--no-cover] [--no-declaration] "
        "[--delivery-details] "
        "[--jurisdiction generic|unitedStates|canada|unitedKingdom] [--no-bates] [--bates-prefix P] "
        "[--bates-start N] [--bates-digits N] [--owner NAME] [--names FILE] [--format pdf|rsmf] "
        "[--slicing day|whole] [--production] [--time-zone IANA_ZONE]";
    // The case folder must come first: flags are read from the second argument on.
    if (args.isEmpty())
        throw UsageError(usage);
    // ExportOptions' defaults hold unless a flag below changes them.
    ExportOptions options;
    QList<std::int64_t> chats;
    QSet<qint64> selected;
    QString out;
    std::optional<QString> owner;
    std::optional<QString> namesFile;
    const auto parseDate = [&](const QString& text) {
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
        if (!parsed.isValid())
            throw UsageError(usage);
        return Instant::fromDateTime(parsed);
    };
    const auto parseNumber = [&](const QString& text) {
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (!ok)
            throw UsageError(usage);
        return n;
    };
    // Five flags stand alone, and every other flag takes the next argument as its value.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& flag = args[i];
        if (flag == u"--delivery-details") {
            options.includeDeliveryDetails = true;
            continue;
        }
        if (flag == u"--no-cover") {
            options.includeCover = false;
            continue;
        }
        if (flag == u"--no-declaration") {
            options.includeDeclaration = false;
            continue;
        }
        if (flag == u"--no-bates") {
            options.bates.enabled = false;
            continue;
        }
        if (flag == u"--production") {
            options.productionFolder = true;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError(usage);
        const QString value = args[++i];
        if (flag == u"--chats") {
            chats = idList(value, usage);
        } else if (flag == u"--out") {
            out = value;
        } else if (flag == u"--scope") {
            const auto scope = ExportScope::fromRawValue(value);
            if (!scope)
                throw UsageError(usage);
            options.scope = *scope;
        } else if (flag == u"--start") {
            options.startDate = parseDate(value);
        } else if (flag == u"--end") {
            options.endDate = parseDate(value);
        } else if (flag == u"--messages") {
            // --messages may be repeated; the ids collect into one set, so duplicates collapse.
            for (const std::int64_t id : idList(value, usage))
                selected.insert(id);
        } else if (flag == u"--jurisdiction") {
            const auto form = DeclarationJurisdiction::fromRawValue(value);
            if (!form)
                throw UsageError(usage);
            options.declarationJurisdiction = *form;
        } else if (flag == u"--bates-prefix") {
            options.bates.prefix = value;
        } else if (flag == u"--bates-start") {
            // Bates numbers parse as whole numbers, and any other text is a usage error.
            options.bates.start = parseNumber(value);
        } else if (flag == u"--bates-digits") {
            options.bates.padding = parseNumber(value);
        } else if (flag == u"--owner") {
            owner = value;
        } else if (flag == u"--names") {
            namesFile = value;
        } else if (flag == u"--time-zone") {
            // An unknown zone fails here as a usage error (exit status 2), with its own message
            // rather than the general usage text.
            if (!QTimeZone::isTimeZoneIdAvailable(value.toUtf8()))
                throw UsageError("unknown time zone " + value.toStdString() + " (an IANA name such as "
                                 "America/New_York)");
            options.timeZone = value;
        } else if (flag == u"--format") {
            const auto format = exportFormatFromRawValue(value);
            if (!format)
                throw UsageError(usage);
            options.format = *format;
        } else if (flag == u"--slicing") {
            const auto slicing = rsmfSlicingFromRawValue(value);
            if (!slicing)
                throw UsageError(usage);
            options.rsmfSlicing = *slicing;
        } else {
            throw UsageError(usage);
        }
    }
    // --chats and --out are required, wherever they stand.
    if (chats.isEmpty() || out.isEmpty())
        throw UsageError(usage);

    const QString folder = QFileInfo(args[0]).absoluteFilePath();
    // The database is located through the case's import.json, not assumed to sit inside the
    // folder.
    const auto location = ImportManager::readCase(folder);
    if (!location)
        throw std::runtime_error("no readable import.json in " + folder.toStdString());
    MessageStore store(location->dbURL);

    // --names is used in place of the case's contacts.json. With neither, the map is empty.
    QMap<QString, QString> names;
    if (namesFile)
        names = readNames(*namesFile);
    else if (QFile::exists(folder + QStringLiteral("/contacts.json")))
        names = readNames(folder + QStringLiteral("/contacts.json"));
    AppState state; // only its naming and selection rules; it opens nothing
    // --owner is preferred over the file's "$owner" entry. That entry is then removed so it is not
    // taken as a contact's handle.
    state.setOwnerName(owner ? *owner : names.value(QStringLiteral("$owner")));
    names.remove(QStringLiteral("$owner"));
    state.setContactNames(names);

    // The conversation holding the first chat, else one made of the chats alone.
    Conversation conversation;
    // As a fallback, the conversation is made of the given chats alone, with the first chat's id
    // as its own id and every other field at its default.
    conversation.id = chats.first();
    conversation.chatIDs = chats;
    // The first conversation holding the first given chat wins. Only its title, guid, group flag
    // and participants are used below; the messages still come from the chats given on the command
    // line.
    for (const Conversation& c : store.fetchConversations()) {
        if (c.chatIDs.contains(chats.first())) {
            conversation = c;
            break;
        }
    }

    ExportDocument document;
    document.conversationTitle = state.title(conversation);
    document.conversationGUID = conversation.guid;
    document.isGroup = conversation.isGroup;
    document.participants = conversation.participants;
    // The messages of all given chats are fetched once. exportedMessages picks from them by scope,
    // dates and the --messages set, and the conversation's count is the total before that choice.
    const QList<Message> all = store.fetchMessages(chats);
    document.messages = AppState::exportedMessages(all, selected, options);
    document.conversationMessageCount = all.size();
    document.exportedAt = Instant::now();
    document.options = options;
    // The case's import record is added to the document before the export is written.
    CaseExport::describeCase(document, location->record); // as the window describes it
    // The name map and owner come from the AppState set up above. The owner's name is trimmed.
    document.names = state.exportNameMap();
    document.ownerName = unicode::trimmed(state.ownerName());

    const QString path = QFileInfo(out).absoluteFilePath();
    // Every format through the same custody as the window: the copy verified first, the export logged.
    const CaseExport::Result written = CaseExport::write(ImportManager::shared(), *location, document, path);
    if (options.productionFolder) {
        const ProductionExporter::Result& result = written.production;
        return QJsonObject{{"path", path},
                           {"messages", static_cast<qint64>(document.messages.size())},
                           {"pages", result.pages},
                           {"rsmfFiles", result.rsmfFiles},
                           {"attachments", result.attachments},
                           {"missingAttachments", result.missing},
                           {"files", result.files},
                           {"sha256sumsSha256", written.sha256},
                           {"timeZone", document.timeZoneID()}};
    }
    if (options.format == ExportFormat::rsmf) {
        const RSMFExporter::Result& result = written.rsmf;
        QJsonArray files;
        for (const RSMFExporter::File& file : result.files)
            files.append(QJsonObject{{"name", file.name}, {"events", file.events}, {"bytes", file.bytes}});
        return QJsonObject{{"path", path},
                           {"messages", static_cast<qint64>(document.messages.size())},
                           {"events", result.events},
                           {"bytes", result.bytes},
                           {"files", files},
                           {"missingAttachments", QJsonArray::fromStringList(result.missingAttachments)},
                           {"missingAttachmentCount", result.missingAttachmentCount},
                           {"timeZone", document.timeZoneID()}};
    }
    const PDFExporter::Result result = written.pdf;
    QJsonObject json{{"path", path},
                     {"pages", result.pages},
                     {"messages", static_cast<qint64>(document.messages.size())},
                     {"sha256", written.sha256},
                     {"timeZone", document.timeZoneID()}};
    // The Bates range runs from start to start plus pages minus one, each number formatted by
    // label. For example, start 1 over 12 pages labels 1 and 12.
    if (options.bates.enabled) {
        json.insert("batesFirst", options.bates.label(options.bates.start));
        json.insert("batesLast", options.bates.label(options.bates.start + result.pages - 1));
    } else {
        // With Bates numbering off, both keys stay present as null.
        json.insert("batesFirst", QJsonValue::Null);
        json.insert("batesLast", QJsonValue::Null);
    }
    return json;
}

// Checks RSMF files (a .rsmf message, an rsmf.zip or an rsmf_manifest.json) as our validator does;
// with --strict, also what we promise of our own files. Exit status 1 when any file fails.
QJsonValue validateRsmfCommand(const QStringList& args)
{
    const char* usage = "usage: trovane-probe validate-rsmf [--strict] FILE...";
    RsmfValidator::Mode mode = RsmfValidator::Mode::owner;
    QStringList paths;
    // --strict may stand anywhere among the files. Every other argument, including unknown flags,
    // is taken as a path.
    for (const QString& arg : args) {
        if (arg == u"--strict")
            mode = RsmfValidator::Mode::strict;
        else
            paths.append(arg);
    }
    if (paths.isEmpty())
        throw UsageError(usage);
    QJsonArray reports;
    bool allPassed = true;
    // Each file is validated in the chosen mode and reported separately. One failure does not stop
    // the rest from being checked.
    for (const QString& path : paths) {
        const RsmfReport report = RsmfValidator::validateFile(path, mode);
        QJsonArray issues;
        for (const RsmfIssue& issue : report.issues)
            issues.append(QJsonObject{{"severity", issue.severity == RsmfIssue::Severity::error ? "error" : "warning"},
                                      {"code", issue.code},
                                      {"message", issue.message}});
        allPassed = allPassed && report.passed();
        reports.append(QJsonObject{{"path", path}, {"passed", report.passed()}, {"issues", issues}});
    }
    if (!allPassed) {
        // On failure the reports are printed here, because main prints nothing to stdout once a
        // command throws. The throw then gives exit status 1 with the reports still shown.
        std::fputs(QJsonDocument(reports).toJson(QJsonDocument::Indented).constData(), stdout);
        throw std::runtime_error("validation failed");
    }
    return reports;
}

// Which file an attachment recorded as PATH resolves to under the attachments folder ROOT, as the
// window, the PDF and its annex find it: the file, and what the record says about how it was found.
QJsonValue resolveAttachmentCommand(const QStringList& args)
{
    // Both the recorded path and the attachments folder are required, in that order.
    if (args.size() != 2)
        throw UsageError("usage: trovane-probe resolve-attachment PATH ROOT");
    // The attachment carries only the recorded path as its filename. Every other field is left at
    // its default.
    Attachment attachment;
    attachment.filename = args[0];
    const AttachmentLookup found = AttachmentResolver::lookup(attachment, QFileInfo(args[1]).absoluteFilePath());
    // An empty note or problem prints as null, and url is null when the lookup found no file.
    return QJsonObject{{"url", optional(found.url)},
                       {"note", found.note.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(found.note)},
                       {"problem", found.problem.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(found.problem)}};
}

const std::map<QString, std::function<QJsonValue(const QStringList&)>>& commands()
{
    // The table is built once, on first use. std::map keeps it sorted by name, so usage() lists
    // the commands alphabetically.
    static const std::map<QString, std::function<QJsonValue(const QStringList&)>> table{
        {"audit", auditCommand},
        {"conversations", conversations},
        {"import", importCommand},
        {"import-backup", importBackupCommand},
        {"import-folder", importFolderCommand},
        {"export", exportCommand},
        {"glyphs", glyphsCommand},
        {"validate-rsmf", validateRsmfCommand},
        {"index", indexCommand},
        {"index-check", indexCheckCommand},
        {"terms", termsCommand},
        {"search", searchCommand},
        {"reimport", reimportCommand},
        {"resolve-attachment", resolveAttachmentCommand},
        {"latest", latest},
        {"messages", messages},
        {"text", text},
        {"picture", picture},
        {"summary", summary},
        {"verify", verifyCommand},
    };
    return table;
}

QString usage()
{
    QStringList names;
    // The names are collected in the map's sorted order.
    for (const auto& [name, _] : commands())
        names.append(name);
    return QStringLiteral("usage: trovane-probe COMMAND ARGS… (commands: %1)").arg(names.join(", "));
}

// Arrays and objects indented; the lone null or string of a command without a list compact.
QByteArray jsonText(const QJsonValue& value)
{
    // Arrays and objects are written indented.
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    // A lone scalar cannot be a QJsonDocument, so it is wrapped in a one-element array and the
    // brackets are stripped. For example, null gives "[null]", which becomes "null\n".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2) + '\n';
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program name is dropped, leaving the command and its arguments.
    QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    if (args.isEmpty()) {
        err << usage() << Qt::endl;
        return 2;
    }
    // takeFirst removes the command name, so each handler sees only its own arguments.
    const auto command = commands().find(args.takeFirst());
    if (command == commands().end()) {
        err << usage() << Qt::endl;
        return 2;
    }
    try {
        // Output is written only after the command returns, so a failing command prints nothing on
        // stdout (validate-rsmf aside).
        std::fputs(jsonText(command->second(args)).constData(), stdout);
        return 0;
    } catch (const UsageError& e) {
        err << e.what() << Qt::endl;
        return 2;
    } catch (const std::exception& e) {
        // Other failures print one prefixed line and exit with status 1.
        err << "trovane-probe: " << e.what() << Qt::endl;
        return 1;
    }
}
