#pragma once
// ConversationListModel: the sidebar's conversations, narrowed by `filterText`, in the order the
// application state holds them. Rows follow the state live: a new list resets the model, a change
// of contact names updates titles in place (or resets when the filter now keeps other rows).
//
// Filtering: with an empty filter every conversation; otherwise the filter, lower-cased by the
// locale-independent Unicode mapping and not trimmed, must be a substring of the lower-cased
// title, chat identifier or one participant handle. Lower-cased texts are computed once per list
// and names change, so a keystroke costs only substring tests.
//
// Selection: `selectedRow` is the row of the state's selected conversation, -1 while search mode
// is on or when it is filtered out. `activate(row)` is the user's choice of a row; it calls
// `AppState::userSelectedConversation` on a later turn of the event loop, after the list's own
// update, and only when the selection really changes or search mode is on.

#include "core/appstate.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace trovane {

class ConversationListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
    // The state holds no conversation (still loading, or a case without any).
    Q_PROPERTY(bool sourceEmpty READ sourceEmpty NOTIFY sourceEmptyChanged)
    // The state is still reading the conversation list.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    enum Role {
        ConversationIdRole = Qt::UserRole + 1, // qint64: Conversation::id
        TitleRole,                             // QString: AppState::title
        IsGroupRole,                           // bool
        CountTextRole,                         // QString: "N messages", or "No messages"
        LastDateTextRole,                      // QString: Format::shortDate of lastDate; empty when absent
    };

    // Over the state of the installed AppBridge (for QML).
    explicit ConversationListModel(QObject* parent = nullptr);
    explicit ConversationListModel(AppState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString& filterText() const { return m_filterText; }
    void setFilterText(const QString& text);
    int selectedRow() const;
    bool sourceEmpty() const { return m_state->conversations().isEmpty(); }
    bool loading() const { return m_state->isLoadingConversations(); }

    Q_INVOKABLE void activate(int row);

    // The rows of `conversations` kept by `filter`, given the lower-cased texts of each.
    struct Searchable
    {
        QString title;
        QString chatIdentifier;
        QStringList participants;
    };
    static QList<int> filtered(const QList<Searchable>& texts, const QString& filter);

signals:
    void filterTextChanged();
    void countChanged();
    void selectedRowChanged();
    void sourceEmptyChanged();
    void loadingChanged();

private:
    void rebuildTexts();
    void refilter();

    AppState* m_state;
    QString m_filterText;
    QList<Searchable> m_texts; // parallel to m_state->conversations()
    // Parallel too: each title built once per list or change of names, not on every read of a row
    // (a group's title costs time in proportion to its size).
    QStringList m_titles;
    QList<int> m_rows;         // indexes into m_state->conversations()
};

} // namespace trovane
