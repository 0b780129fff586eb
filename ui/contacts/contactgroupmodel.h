#pragma once
// ContactGroupModel: the contacts editor's rows, one per person (`ContactGroup`), narrowed by
// `filterText`, in the state's order. Names are written straight through: `setName` stores the
// name in the application state, which saves the case's names at once.
//
// Filtering: with an empty filter every group; otherwise the filter, lower-cased by the
// locale-independent Unicode mapping and not trimmed, must be a substring of one lower-cased handle
// or, failing that, of the group's lower-cased name.

#include "core/appstate.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace trovane {

class ContactGroupModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        CanonicalRole = Qt::UserRole + 1, // QString: ContactGroup::canonical
        HandlesTextRole,                  // QString: the handles, one per line
        HandleCountRole,                  // int
        NameRole,                         // QString: AppState::name(forGroup:); empty when none
    };

    // Over the state of the installed AppBridge (for QML).
    explicit ContactGroupModel(QObject* parent = nullptr);
    explicit ContactGroupModel(AppState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString& filterText() const { return m_filterText; }
    void setFilterText(const QString& text);

    // Gives the row's person this name; line breaks (a pasted block of text) become blanks.
    Q_INVOKABLE void setName(int row, const QString& name);

signals:
    void filterTextChanged();
    void countChanged();

private:
    void reload();
    QList<ContactGroup> filtered() const;

    AppState* m_state;
    QString m_filterText;
    QList<ContactGroup> m_all;  // the state's groups, computed once per list of conversations
    QList<ContactGroup> m_rows; // the filtered groups
};

} // namespace trovane
