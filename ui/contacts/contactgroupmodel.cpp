/*
 * Keeps the contacts editor's rows in step with the application state. m_all caches the state's
 * groups and is refetched only when the conversation list changes; m_rows holds the groups the
 * filter keeps. A change of contact names or filter text runs reload, which resets the model only
 * when the kept groups differ and otherwise just signals new names. setName writes a one-line name
 * back to the state for the group shown at that row.
 */
#include "contactgroupmodel.h"

#include "common/appbridge.h"
#include "messages/unicodetext.h"

namespace trovane {

ContactGroupModel::ContactGroupModel(QObject* parent)
    : ContactGroupModel(AppBridge::instance()->state(), parent)
{
}

ContactGroupModel::ContactGroupModel(AppState* state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    connect(state, &AppState::conversationsChanged, this, [this] {
        m_all = m_state->contactGroups();
        reload();
    });
    // A names change reuses the cached m_all, so only filtering by name runs again.
    connect(state, &AppState::contactNamesChanged, this, &ContactGroupModel::reload);
    m_all = m_state->contactGroups();
    m_rows = filtered();
}

int ContactGroupModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ContactGroupModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ContactGroup& group = m_rows.at(index.row());
    switch (role) {
    case CanonicalRole:
        return group.canonical;
    case Qt::DisplayRole:
    case HandlesTextRole:
        return group.handles.join(u'\n');
    case HandleCountRole:
        return int(group.handles.size());
    case NameRole:
        return m_state->name(group);
    }
    return {};
}

QHash<int, QByteArray> ContactGroupModel::roleNames() const
{
    return {{CanonicalRole, "canonical"},
            {HandlesTextRole, "handlesText"},
            {HandleCountRole, "handleCount"},
            {NameRole, "name"}};
}

void ContactGroupModel::setFilterText(const QString& text)
{
    if (m_filterText == text)
        return;
    m_filterText = text;
    emit filterTextChanged();
    reload();
}

void ContactGroupModel::setName(int row, const QString& name)
{
    // Rows outside 0..count-1 are ignored, so a stale row index writes nothing.
    if (row < 0 || row >= m_rows.size())
        return;
    m_state->setContactName(AppBridge::oneLine(name), m_rows.at(row));
}

QList<ContactGroup> ContactGroupModel::filtered() const
{
    if (m_filterText.isEmpty())
        return m_all;
    // Only the query is lowered once; each handle and name is lowered on every call. For example,
    // a filter "ANN" becomes "ann" and keeps a group named "Joanna".
    const QString query = unicode::lowercased(m_filterText);
    QList<ContactGroup> kept;
    for (const ContactGroup& group : m_all) {
        const bool byHandle = std::any_of(group.handles.begin(), group.handles.end(), [&](const QString& h) {
            return unicode::lowercased(h).contains(query);
        });
        // The name is looked up only when no handle matched.
        if (byHandle || unicode::lowercased(m_state->name(group)).contains(query))
            kept.append(group);
    }
    return kept;
}

void ContactGroupModel::reload()
{
    QList<ContactGroup> rows = filtered();
    if (rows == m_rows) {
        // Same people: only names changed. Rows stay, so a field being typed in keeps its focus.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1), {NameRole});
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    // The row count can change only through a reset, so count is announced only here.
    emit countChanged();
}

} // namespace trovane
