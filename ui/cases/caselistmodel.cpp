/*
 * Lists the case library for QML: reload() reads CaseLibrary::list() on a worker thread and
 * apply() swaps the rows in with a model reset. QML reads rows through data() by role, while open,
 * rename and remove act on a row index through AppState or CaseLibrary and reload afterwards.
 * AppState's record, importing and indexing signals keep the list, its open mark and canSwitch
 * current.
 */
#include "caselistmodel.h"

#include "common/appbridge.h"
#include "core/appstate.h"
#include "messages/format.h"

#include <QLocale>
#include <QPointer>
#include <QtConcurrent>

namespace trovane {

CaseListModel::CaseListModel(QObject* parent)
    : CaseListModel(AppBridge::instance()->state(), AppBridge::instance()->state()->importManager(), parent)
{
}

CaseListModel::CaseListModel(AppState* state, const ImportManager& manager, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
    , m_manager(manager)
{
    // A new case (an import, a refresh) or another case opened changes the list or its mark.
    connect(state, &AppState::recordChanged, this, &CaseListModel::reload);
    // canSwitch is derived from both flags, so a change in either is forwarded as its
    // notification.
    connect(state, &AppState::isImportingChanged, this, &CaseListModel::canSwitchChanged);
    connect(state, &AppState::isIndexingChanged, this, &CaseListModel::canSwitchChanged);
    reload();
}

CaseListModel::~CaseListModel()
{
    *m_alive = false;
}

bool CaseListModel::canSwitch() const
{
    return !m_state->isImporting() && !m_state->isIndexing();
}

void CaseListModel::reload()
{
    // A reload asked for while one runs is remembered once and started when the running one
    // finishes, so reads never overlap and the list still ends up matching the latest library.
    if (m_loading) {
        m_reloadAgain = true;
        return;
    }
    m_loading = true;
    emit loadingChanged();
    // The worker captures only the manager pointer; it touches none of the model's members.
    const ImportManager* manager = &m_manager;
    auto* watcher = new QFutureWatcher<QList<CaseEntry>>(this);
    connect(watcher, &QFutureWatcher<QList<CaseEntry>>::finished, this, [this, watcher] {
        // The watcher is a child of this model, so its finished handler cannot run after the model
        // is destroyed; deleteLater frees it once the result has been read.
        watcher->deleteLater();
        m_loading = false;
        apply(watcher->result());
        emit loadingChanged();
        if (std::exchange(m_reloadAgain, false))
            reload();
    });
    watcher->setFuture(QtConcurrent::run([manager] { return CaseLibrary(*manager).list(); }));
}

void CaseListModel::apply(const QList<CaseEntry>& rows)
{
    // countChanged fires only when the number of rows differs, since a reset to the same count
    // leaves count unchanged.
    const bool countChange = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = rows;
    endResetModel();
    if (countChange)
        emit countChanged();
    emit reloaded();
}

bool CaseListModel::isOpen(const CaseEntry& entry) const
{
    // Both sides need a record, so a row without one is never marked open.
    return entry.record && m_state->record() && m_state->record()->id == entry.record->id;
}

int CaseListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> CaseListModel::roleNames() const
{
    return {{NameRole, "name"},         {HasNameRole, "hasName"},   {SourceRole, "source"},
            {ImportedRole, "imported"}, {SizeRole, "size"},         {MessagesRole, "messages"},
            {FingerprintRole, "fingerprint"}, {DamagedRole, "damaged"}, {ReasonRole, "reason"},
            {IsOpenRole, "isOpen"}};
}

QString CaseListModel::nameAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const CaseEntry& entry = m_rows[row];
    return entry.matterName.isEmpty() ? QStringLiteral("Untitled case") : entry.matterName;
}

QVariant CaseListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const CaseEntry& entry = m_rows[index.row()];
    switch (role) {
    case NameRole:
        return nameAt(index.row());
    case HasNameRole:
        return !entry.matterName.isEmpty();
    case SourceRole:
        // A folder without a readable record can only be named by its folder name.
        if (!entry.record)
            return QStringLiteral("Folder %1").arg(entry.folderName);
        if (const auto& backup = entry.record->backup) {
            QString text = QStringLiteral("iPhone backup: ") + backup->deviceLine();
            if (backup->backupDate)
                text += QStringLiteral(", backed up ") + Format::timestamp().format(*backup->backupDate);
            return text;
        }
        return entry.record->sourcePath;
    case ImportedRole:
        return entry.record ? Format::timestamp().format(entry.record->importedAt) : QString();
    case SizeRole:
        // SI units with one decimal, e.g. 1,500,000 bytes read as 1.5 MB.
        return entry.record ? QLocale().formattedDataSize(entry.record->fileSize, 1, QLocale::DataSizeSIFormat)
                            : QString();
    case MessagesRole:
        // An absent count shows no text; one message is singular, and larger counts use the
        // locale's grouping, e.g. 1234 reads "1,234 messages" in an English locale.
        if (!entry.messageCount)
            return QString();
        return *entry.messageCount == 1 ? QStringLiteral("1 message")
                                        : QStringLiteral("%1 messages").arg(QLocale().toString(*entry.messageCount));
    case FingerprintRole:
        return entry.record ? entry.record->sha256 : QString();
    case DamagedRole:
        return !entry.damage.isEmpty();
    case ReasonRole:
        return entry.damage;
    case IsOpenRole:
        return isOpen(entry);
    default:
        return {};
    }
}

bool CaseListModel::open(int row)
{
    if (row < 0 || row >= m_rows.size() || !canSwitch())
        return false;
    const CaseEntry entry = m_rows[row];
    if (!entry.damage.isEmpty() || !entry.record)
        return false;
    // Opening the case already shown succeeds without clearing its selection, search or export.
    if (isOpen(entry))
        return true;
    // The selection, search and export of one case mean nothing in another.
    m_state->setShowExport(false);
    m_state->setSearchMode(false);
    m_state->clearMessageSelection();
    m_state->selectConversation(std::nullopt);
    m_state->open(*entry.record, entry.dbURL());
    // Success is read back from the state: false when open() did not make this record the current
    // one.
    return m_state->record() && m_state->record()->id == entry.record->id;
}

QString CaseListModel::rename(int row, const QString& name)
{
    if (row < 0 || row >= m_rows.size())
        return QStringLiteral("That case is no longer in the library.");
    try {
        CaseLibrary(m_manager).rename(m_rows[row].folder, name);
    } catch (const std::exception& e) {
        return QStringLiteral("Couldn't name the case: ") + QString::fromUtf8(e.what());
    }
    // The row is not edited in place; the new name shows after the background reload.
    reload();
    return {};
}

QString CaseListModel::remove(int row)
{
    if (row < 0 || row >= m_rows.size())
        return QStringLiteral("That case is no longer in the library.");
    if (isOpen(m_rows[row]))
        return QStringLiteral("This case is open. Open another case first, then delete this one.");
    const bool removed = CaseLibrary(m_manager).remove(m_rows[row].folder);
    reload();
    // m_rows still holds the old rows here, because reload only starts a background read, so the
    // folder in the message is the one just removed.
    return removed ? QString() : QStringLiteral("Some files of the case could not be deleted: %1").arg(m_rows[row].folder);
}

} // namespace trovane
