#pragma once
// SearchResultModel: the hits of the latest search (`AppState::searchResults`), one row each, in
// the state's order, ready to draw: sender, conversation, date and the snippet as rich text with
// the searched terms highlighted. `headerText` is the list's section header.

#include "core/appstate.h"
#include "search/highlight.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace trovane {

class SearchResultModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // "N results", "1 result", with " (showing first 500)" once the limit is reached.
    Q_PROPERTY(QString headerText READ headerText NOTIFY countChanged)

public:
    enum Role {
        SenderRole = Qt::UserRole + 1, // QString: "Me", or the sender's display name
        ConversationTitleRole,         // QString: title of the hit's conversation, "Conversation" if none
        HasAttachmentsRole,            // bool
        DateTextRole,                  // QString: Format::timestamp of the date; empty when absent
        SnippetRole,                   // QString: rich text; "(no text — matched by filter)" when empty
        SnippetIsEmptyRole,            // bool: the hit matched by filters only
    };

    // Over the state of the installed AppBridge (for QML).
    explicit SearchResultModel(QObject* parent = nullptr);
    explicit SearchResultModel(AppState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString headerText() const { return headerText(int(m_hits.size())); }
    static QString headerText(int count);
    // Styled runs as rich text: highlighted runs bold on yellow at the run's strength, every
    // character escaped, line breaks kept.
    static QString richText(const StyledText& styled);

    // The user's tap on a row: opens the hit in its conversation.
    Q_INVOKABLE void open(int row);

signals:
    void countChanged();

private:
    AppState* m_state;
    QList<SearchHit> m_hits;
};

} // namespace trovane
