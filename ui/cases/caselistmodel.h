#pragma once
// The case library as the Cases window and the welcome screen list it: one row per case folder,
// read in the background (each copy is opened to count its messages), damaged cases included
// with their reason. Opening, naming and deleting act through the application state and the
// case library.

#include "cases/caselibrary.h"

#include <QAbstractListModel>
#include <QQmlEngine>

#include <memory>

namespace trovane {

class AppState;

class CaseListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // False while an import or an index build runs: the open case is not switched under them.
    Q_PROPERTY(bool canSwitch READ canSwitch NOTIFY canSwitchChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // the matter name, or "Untitled case"
        HasNameRole,                 // bool
        SourceRole,                  // the device and backup date, or the source path
        ImportedRole,                // the import time as text
        SizeRole,                    // the copy's size as text
        MessagesRole,                // "1,234 messages"
        FingerprintRole,             // the SHA-256 of the copy
        DamagedRole,                 // bool
        ReasonRole,                  // why a damaged case cannot be opened
        IsOpenRole,                  // bool: the case the window shows
    };

    explicit CaseListModel(QObject* parent = nullptr);
    CaseListModel(AppState* state, const ImportManager& manager, QObject* parent = nullptr);
    ~CaseListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loading() const { return m_loading; }
    bool canSwitch() const;

    Q_INVOKABLE void reload();
    // Makes the row's case the open one. False (nothing changes) for a damaged case or while an
    // import or index build runs.
    Q_INVOKABLE bool open(int row);
    // Empty text on success, else what went wrong.
    Q_INVOKABLE QString rename(int row, const QString& name);
    // Deletes the row's case with its files and index; refuses the open case. Empty text on
    // success, else why not.
    Q_INVOKABLE QString remove(int row);
    Q_INVOKABLE QString nameAt(int row) const;

    const QList<CaseEntry>& entries() const { return m_rows; }

signals:
    void countChanged();
    void loadingChanged();
    void canSwitchChanged();
    void reloaded();

private:
    void apply(const QList<CaseEntry>& rows);
    bool isOpen(const CaseEntry& entry) const;

    AppState* m_state;
    const ImportManager& m_manager;
    QList<CaseEntry> m_rows;
    bool m_loading = false;
    bool m_reloadAgain = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace trovane
