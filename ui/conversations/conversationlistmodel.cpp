/*
 * Drives the sidebar list from AppState. rebuildTexts keeps m_titles and the lower-cased m_texts
 * parallel to the state's conversations. filtered maps the filter text to indexes into that list,
 * and m_rows holds those indexes in list order. A new conversation list rebuilds both and always
 * resets the model. A names change or new filter text goes through refilter, which resets only
 * when the kept indexes differ. selectedRow searches m_rows for the state's selected id, and
 * activate hands the user's choice back to the state on a later event-loop turn.
 */
#include "conversationlistmodel.h"

#include "common/appbridge.h"
#include "core/plurals.h"
#include "messages/format.h"
#include "messages/unicodetext.h"

#include <QTimer>

namespace trovane {

ConversationListModel::ConversationListModel(QObject* parent)
    : ConversationListModel(AppBridge::instance()->state(), parent)
{
}

ConversationListModel::ConversationListModel(AppState* state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
    // Texts must be rebuilt before filtering because m_rows indexes into them. The reset is
    // unconditional, since equal indexes may now name different conversations.
    connect(state, &AppState::conversationsChanged, this, [this] {
        rebuildTexts();
        beginResetModel();
        m_rows = filtered(m_texts, m_filterText);
        endResetModel();
        emit countChanged();
        emit sourceEmptyChanged();
        emit selectedRowChanged();
    });
    connect(state, &AppState::isLoadingConversationsChanged, this, &ConversationListModel::loadingChanged);
    // Titles come from AppState::title, so a names change rebuilds titles and lower-cased texts
    // before refiltering.
    connect(state, &AppState::contactNamesChanged, this, [this] {
        rebuildTexts();
        refilter();
    });
    connect(state, &AppState::selectedConversationIDChanged, this,
            &ConversationListModel::selectedRowChanged);
    connect(state, &AppState::isSearchModeChanged, this, &ConversationListModel::selectedRowChanged);
    rebuildTexts();
    m_rows = filtered(m_texts, m_filterText);
}

int ConversationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // m_rows maps the view row to an index into the state's list; the same index reads m_titles,
    // which is parallel to that list.
    const Conversation& c = m_state->conversations().at(m_rows.at(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return m_titles.at(m_rows.at(index.row()));
    case ConversationIdRole:
        return QVariant::fromValue<qint64>(c.id);
    case IsGroupRole:
        return c.isGroup;
    case CountTextRole:
        return c.messageCount == 0 ? QStringLiteral("No messages")
                                   : counted("%n message(s)", int(std::min<qint64>(c.messageCount, INT_MAX)));
    case LastDateTextRole:
        return c.lastDate ? Format::shortDate().format(*c.lastDate) : QString();
    }
    return {};
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    return {{ConversationIdRole, "conversationId"},
            {TitleRole, "title"},
            {IsGroupRole, "isGroup"},
            {CountTextRole, "countText"},
            {LastDateTextRole, "lastDateText"}};
}

void ConversationListModel::setFilterText(const QString& text)
{
    if (m_filterText == text)
        return;
    m_filterText = text;
    emit filterTextChanged();
    refilter();
}

int ConversationListModel::selectedRow() const
{
    const auto id = m_state->selectedConversationID();
    if (m_state->isSearchMode() || !id)
        return -1;
    const auto& all = m_state->conversations();
    // This is a linear scan over the kept rows, repeated on each read of the property.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (all.at(m_rows.at(row)).id == *id)
            return row;
    }
    return -1;
}

void ConversationListModel::activate(int row)
{
    if (row < 0 || row >= m_rows.size())
        return; // a change to "no selection" keeps the state's selection
    const qint64 id = m_state->conversations().at(m_rows.at(row)).id;
    if (!m_state->isSearchMode() && m_state->selectedConversationID() == id)
        return;
    // The id and state pointer are captured by value, so the deferred call does not depend on this
    // model or its rows. With m_state as context, the call is dropped if the state is destroyed
    // first.
    QTimer::singleShot(0, m_state, [state = m_state, id] { state->userSelectedConversation(id); });
}

QList<int> ConversationListModel::filtered(const QList<Searchable>& texts, const QString& filter)
{
    QList<int> rows;
    rows.reserve(texts.size());
    // An empty filter keeps every index; for example, three conversations give [0, 1, 2].
    if (filter.isEmpty()) {
        for (int i = 0; i < texts.size(); ++i)
            rows.append(i);
        return rows;
    }
    // The stored texts are already lower-cased, so only the query is lowered here. For example,
    // "Bo" becomes "bo" and matches the title "Bob", stored as "bob".
    const QString query = unicode::lowercased(filter);
    for (int i = 0; i < texts.size(); ++i) {
        const Searchable& s = texts.at(i);
        if (s.title.contains(query) || s.chatIdentifier.contains(query) ||
            std::any_of(s.participants.begin(), s.participants.end(),
                        [&](const QString& handle) { return handle.contains(query); }))
            rows.append(i);
    }
    return rows;
}

void ConversationListModel::rebuildTexts()
{
    m_texts.clear();
    m_titles.clear();
    m_texts.reserve(m_state->conversations().size());
    m_titles.reserve(m_state->conversations().size());
    for (const Conversation& c : m_state->conversations()) {
        m_titles.append(m_state->title(c));
        // The lower-cased title is taken from the title just appended, so AppState::title runs
        // once per conversation.
        Searchable s{unicode::lowercased(m_titles.constLast()), unicode::lowercased(c.chatIdentifier), {}};
        for (const QString& handle : c.participants)
            s.participants.append(unicode::lowercased(handle));
        m_texts.append(std::move(s));
    }
}

void ConversationListModel::refilter()
{
    const QList<int> rows = filtered(m_texts, m_filterText);
    // Equal index lists mean the same rows with possibly new titles. Only the title roles are
    // updated, and views keep their rows.
    if (rows == m_rows) {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1), {Qt::DisplayRole, TitleRole});
        return;
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
    emit countChanged();
    // selectedRow depends on m_rows, so it is announced again after every reset. sourceEmpty is
    // not, because the state's list did not change.
    emit selectedRowChanged();
}

} // namespace trovane
