/*
 * Exposes the latest search hits of an AppState as list rows for QML. The model keeps its own hit
 * list and replaces it with a full reset on searchResultsChanged. Sender names and conversation
 * titles are looked up on every data call, so when names or conversations change, a dataChanged
 * over those two roles is enough. Snippets become HTML through Highlight and richText. headerText
 * summarises the count, and open hands a tapped hit back to the state.
 */
#include "searchresultmodel.h"

#include "common/appbridge.h"
#include "core/plurals.h"
#include "messages/format.h"
#include "messages/messagekinds.h"

namespace trovane {

// Delegates to the other constructor with the AppBridge singleton's state, for instances QML makes
// without arguments.
SearchResultModel::SearchResultModel(QObject* parent)
    : SearchResultModel(AppBridge::instance()->state(), parent)
{
}

SearchResultModel::SearchResultModel(AppState* state, QObject* parent)
    : QAbstractListModel(parent)
    , m_state(state)
    , m_hits(state->searchResults())
{
    // A new hit list replaces the rows with a full reset; countChanged then refreshes both the
    // count and headerText properties, which share that signal.
    connect(state, &AppState::searchResultsChanged, this, [this] {
        beginResetModel();
        m_hits = m_state->searchResults();
        endResetModel();
        emit countChanged();
    });
    // Names and titles are looked up when drawn; redraw the rows when they change.
    const auto redraw = [this] {
        // An empty list has no row range to report, so nothing is emitted.
        if (!m_hits.isEmpty())
            emit dataChanged(index(0), index(int(m_hits.size()) - 1), {SenderRole, ConversationTitleRole});
    };
    connect(state, &AppState::contactNamesChanged, this, redraw);
    connect(state, &AppState::conversationsChanged, this, redraw);
}

int SearchResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchResultModel::data(const QModelIndex& index, int role) const
{
    // Indexes outside the rows, or with a parent, get an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SearchHit& hit = m_hits.at(index.row());
    switch (role) {
    case SenderRole:
        return hit.isFromMe ? QStringLiteral("Me") : m_state->displayName(hit.sender);
    case ConversationTitleRole: {
        const auto found = m_state->conversationForChatID(hit.chatID);
        return found ? m_state->title(*found) : QStringLiteral("Conversation");
    }
    case HasAttachmentsRole:
        return hit.hasAttachments;
    case DateTextRole:
        return hit.date ? Format::timestamp().format(*hit.date) : QString();
    case Qt::DisplayRole:
    case SnippetRole:
        // U+FFFC (an inline attachment's place) is left out as the transcript leaves it out: drawn, it
        // would hide the words beside it. Marked as the opened message will be marked.
        return hit.snippet.isEmpty()
                   ? QStringLiteral("(no text — matched by filter)")
                   : richText(Highlight::snippet(kinds::shownText(hit.snippet), m_state->highlightTerms()));
    case SnippetIsEmptyRole:
        return hit.snippet.isEmpty();
    }
    return {};
}

QHash<int, QByteArray> SearchResultModel::roleNames() const
{
    return {{SenderRole, "sender"},
            {ConversationTitleRole, "conversationTitle"},
            {HasAttachmentsRole, "hasAttachments"},
            {DateTextRole, "dateText"},
            {SnippetRole, "snippet"},
            {SnippetIsEmptyRole, "snippetIsEmpty"}};
}

QString SearchResultModel::headerText(int count)
{
    QString text = counted("%n result(s)", count);
    // At or past the limit the list is taken as cut off: a count equal to searchLimit already gets
    // the suffix naming that limit.
    if (count >= AppState::searchLimit)
        text += QStringLiteral(" (showing first %1)").arg(AppState::searchLimit);
    return text;
}

QString SearchResultModel::richText(const StyledText& styled)
{
    // One background serves every highlighted run, chosen by the text's strength. Each run is
    // escaped before its newlines become <br>, so the inserted tags are never escaped themselves.
    const QString background = markBackground(styled.strength);
    QString html;
    for (const StyledRun& run : styled.runs) {
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(u'\n', QStringLiteral("<br>"));
        if (run.highlighted)
            html += QStringLiteral("<b style=\"background-color:%1;color:%2\">%3</b>").arg(background, markText(), escaped);
        else
            html += escaped;
    }
    return html;
}

void SearchResultModel::open(int row)
{
    // Rows outside the list are ignored.
    if (row >= 0 && row < m_hits.size())
        m_state->openHit(m_hits.at(row));
}

} // namespace trovane
