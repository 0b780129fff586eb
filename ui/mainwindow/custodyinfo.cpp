/*
 * Turns AppState's import record, the latest verification of the case's copy, and the audit log
 * into ready-to-show strings and variant maps for QML. setState links the state's record,
 * verification, verifying and audit signals to one changed signal, so every property is reread
 * together. verifyNow only forwards to AppState::verifyCase.
 */
#include "custodyinfo.h"

#include "export/custody.h"
#include "messages/format.h"

#include <QFileInfo>
#include <QLocale>
#include <QVariantMap>

namespace trovane {

CustodyInfo::CustodyInfo(QObject* parent) : QObject(parent) {}

void CustodyInfo::setState(AppState* state)
{
    if (m_state == state)
        return;
    // Removes every connection from the old state to this object before switching.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (m_state) {
        for (auto signal : {&AppState::recordChanged, &AppState::verificationChanged, &AppState::isVerifyingChanged,
                            &AppState::auditEntriesChanged})
            connect(m_state, signal, this, &CustodyInfo::changed);
    }
    emit stateChanged();
    emit changed();
}

QString CustodyInfo::sourceLabel() const
{
    // Passes whether the record came from a backup, which chooses the label's wording.
    return pdf::sourceFingerprintLabel(m_state && m_state->record() && m_state->record()->backup);
}

QVariantList CustodyInfo::sourceFiles() const
{
    QVariantList list;
    if (!m_state || !m_state->record())
        return list;
    for (const SourceFile& file : m_state->record()->sourceFiles) {
        // Only the file name is kept. The size uses SI units with one decimal, so 1,500,000 bytes
        // reads "1.5 MB".
        list.append(QVariantMap{
            {QStringLiteral("name"), QFileInfo(file.path).fileName()},
            {QStringLiteral("sha256"), file.sha256},
            {QStringLiteral("size"), QLocale().formattedDataSize(file.sizeBytes, 1, QLocale::DataSizeSIFormat)},
            {QStringLiteral("modified"), Format::timestamp().format(file.modifiedAt)},
        });
    }
    return list;
}

QString CustodyInfo::verificationText() const
{
    if (!m_state)
        return {};
    // A running check is reported before any earlier result, so a stale outcome is not shown.
    if (m_state->isVerifying())
        return QStringLiteral("Checking the case's copy…");
    const auto& v = m_state->verification();
    if (!v)
        return {};
    const QString when = Format::timestamp().format(v->at);
    if (v->matches())
        return QStringLiteral("Matches the recorded fingerprint (checked ") + when + u')';
    // A check with no actual hash means the copy could not be read, and the stored error is
    // appended.
    if (!v->actual)
        return QStringLiteral("The copy could not be read (checked ") + when + QStringLiteral("): ") + v->error;
    return QStringLiteral("The copy no longer matches its fingerprint (checked ") + when +
           QStringLiteral("). It now hashes to ") + *v->actual + QStringLiteral(". Exports are refused.");
}

bool CustodyInfo::verificationFailed() const
{
    // False while a check runs and before the first check, so a failure shows only once a finished
    // check disagrees.
    return m_state && !m_state->isVerifying() && m_state->verification() && !m_state->verification()->matches();
}

bool CustodyInfo::isVerifying() const
{
    return m_state && m_state->isVerifying();
}

QString CustodyInfo::describe(const AuditEntry& e)
{
    const QJsonObject& f = e.fields;
    const auto text = [&f](const char* key) { return f.value(QLatin1StringView(key)).toString(); };
    if (e.event == u"import")
        return QStringLiteral("Imported from ") + text("sourcePath");
    if (e.event == u"refresh")
        return QStringLiteral("Refreshed, replacing case ") + text("replacedCase");
    if (e.event == u"superseded")
        return QStringLiteral("Refreshed into case ") + text("byCase") + QStringLiteral(" (this case is kept as it was)");
    if (e.event == u"verify") {
        const QString result = text("result");
        if (result == u"match")
            return QStringLiteral("Verified: the copy matches");
        if (result == u"mismatch")
            return QStringLiteral("Verified: the copy does NOT match (now ") + text("actual") + u')';
        return QStringLiteral("Verified: the copy could not be read");
    }
    if (e.event == u"export") {
        const int pages = f.value(QLatin1StringView("pages")).toInt();
        // For example, format "pdf" with 3 pages reads "Exported PDF (3 pages) to ", followed by
        // the destination; with 1 page, the plural "s" is dropped.
        return QStringLiteral("Exported %1 (%2 page%3) to ")
                   .arg(text("format").toUpper())
                   .arg(pages)
                   .arg(pages == 1 ? QString() : QStringLiteral("s")) +
               text("destination");
    }
    if (e.event == u"damaged")
        return QStringLiteral("A line of the log that cannot be read");
    // An unrecognised event falls back to its raw name.
    return e.event; // a kind of entry this version does not name
}

QVariantList CustodyInfo::history() const
{
    QVariantList list;
    if (!m_state)
        return list;
    const QList<AuditEntry>& entries = m_state->auditEntries();
    // Walks the entries from the back, so the last stored entry comes first.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        list.append(QVariantMap{
            {QStringLiteral("when"), it->event == u"damaged" ? QString() : Format::timestamp().format(it->at)},
            {QStringLiteral("text"), describe(*it)},
        });
    }
    return list;
}

void CustodyInfo::verifyNow()
{
    if (m_state)
        m_state->verifyCase();
}

} // namespace trovane
