#pragma once
// TranscriptModel: the rows of the transcript, one per message of the paging window, for a
// ListView whose sections are the calendar days.
//
// The window: only the last `displayCount` messages of AppState::messages are served (1500 when
// the model is made and after every change of conversation); "Load … earlier messages" adds 2000;
// bringing a scroll target into view may enlarge it. Nothing else shrinks it. Rows are the window
// grouped by day (AppState::groupByDay; the whole conversation's messageDays when the window holds
// every message), flattened in order, so row r is the r-th message of the window.
//
// Laziness: a row's attachments are resolved (file-existence checks) the first time its
// `attachments` role is read, which a ListView does only for the delegates it builds near the
// visible area; the result is kept until the rows are rebuilt.
//
// Threads: main thread only, like the AppState it reads. The scroll-to-target series runs as
// timers on the main thread.

#include "core/appstate.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace trovane {

class TranscriptModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // The state read; rows are empty while none is set.
    Q_PROPERTY(trovane::AppState* state READ state WRITE setState NOTIFY stateChanged)
    // How many of the most recent messages are shown; at least 0.
    Q_PROPERTY(int displayCount READ displayCount WRITE setDisplayCount NOTIFY displayCountChanged)
    // Rows now served (the window's size, or every message when fewer).
    Q_PROPERTY(int count READ count NOTIFY windowChanged)
    // Messages before the window; 0 when the window holds them all.
    Q_PROPERTY(int olderCount READ olderCount NOTIFY windowChanged)
    // The load-earlier button's label; empty exactly when olderCount is 0.
    Q_PROPERTY(QString loadEarlierText READ loadEarlierText NOTIFY windowChanged)
    // The selected conversation is a group chat (false with none selected).
    Q_PROPERTY(bool isGroup READ isGroup NOTIFY conversationChanged)
    // Selected messages (AppState::selectedMessageIDs), and the banner's text for them: "1 message
    // selected" / "3 messages selected", then the span "  ·  <first day> – <last day>" when the
    // first and last selected messages (in transcript order) both have dates. Empty when none.
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY selectionChanged)

public:
    static constexpr int initialDisplayCount = 1500;
    static constexpr int pageSize = 2000;

    // Role names are what QML delegates declare as required properties.
    enum Role {
        MessageIdRole = Qt::UserRole + 1, // qint64
        IsSystemRole,                     // bool: drawn as a centred grey line
        IsFromMeRole,                     // bool
        SenderNameRole,                   // QString: "Me", or the sender's display name
        ShowSenderRole,                   // bool: group chat and not from me
        TextRole,                         // QString: the text, empty when absent
        StyledTextRole,     // QString: rich text with the search terms highlighted; empty when no text
        TimeTextRole,       // QString: time of day; empty without a date
        WasEditedRole,      // bool
        WasUnsentRole,      // bool
        ReactionsRole,      // QStringList: one emoji per standing reaction, repeats kept
        AttachmentsRole,    // QVariantList of maps, see attachmentMap()
        IsSelectedRole,     // bool
        IsScrollTargetRole, // bool
        DayLabelRole,       // QString: the day header text; the ListView's section property
        ReplyTextRole,      // QString: "Reply to NAME: first line", or "Reply to a message not in this
                            // conversation"; empty when the message answers none
        ReplyTargetRole,    // qint64: the answered message's id when it is in this conversation, else -1
        AppKindRole,        // QString: an app message's kind ("Link", "Payment" …); empty otherwise
        EditHistoryRole, // QStringList: earlier versions, oldest first, each "Earlier version (TIME): words"
        ReactorsRole,    // QString: who gave each reaction, "❤️ Alice, Me · 👍 Bob"; empty without
        DetailsRole,     // QString: service, delivered and read times, unsend time, event kind; may be empty
        // int: UTF-16 units of the text not shown yet; 0 when the text and styledText roles hold
        // it all. A very long message shows its first firstShownLength units (a few screens), so
        // laying it out costs the same whatever its length; showMore adds more on request.
        HiddenLengthRole,
    };
    Q_ENUM(Role)

    explicit TranscriptModel(QObject* parent = nullptr);
    ~TranscriptModel() override;

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    int displayCount() const { return m_displayCount; }
    void setDisplayCount(int count);
    int count() const { return int(m_rows.size()); }
    int olderCount() const;
    QString loadEarlierText() const;
    bool isGroup() const;
    int selectionCount() const;
    QString bannerText() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Adds a page to the window.
    Q_INVOKABLE void loadEarlier();
    // A click on a row: AppState::selectMessage with the row's message, extending when `extend`
    // (the Shift key was held). Rows out of range are ignored.
    Q_INVOKABLE void clickRow(int row, bool extend);
    Q_INVOKABLE void clearSelection();
    // Puts the selected messages on the clipboard as text with their headers (selectiontext.h);
    // nothing when none is selected.
    Q_INVOKABLE void copySelection() const;
    // The banner's "Export Selection…": asks the window to show the export sheet.
    Q_INVOKABLE void exportSelection();
    // The row of a message id in the window; -1 when it is not there.
    Q_INVOKABLE int rowOf(qint64 messageID) const;
    // A click on a reply's quote: makes the answered message the scroll target (brought into view
    // and outlined). Ids not among the messages are ignored.
    Q_INVOKABLE void jumpTo(qint64 messageID);
    // Shows moreShownLength more units of the row's text. Rows out of range are ignored.
    Q_INVOKABLE void showMore(int row);
    static constexpr qsizetype firstShownLength = 20'000;
    static constexpr qsizetype moreShownLength = 100'000;

    // Brings AppState::scrollTarget into view: enlarges the window to hold it and 200 older
    // messages when it lies before the window, then asks the view to centre it 7 times (0.1 s,
    // then every 0.12 s) while the target stays the same. A target that is not among the messages
    // changes nothing. Runs by itself when the state is set, when the number of messages changes
    // and when the target changes.
    void revealTarget();

    // How many attachments have been resolved since the model was made: the laziness is testable.
    int resolvedAttachmentCount() const { return m_resolvedAttachments; }

    // The text "Load %1 earlier messages  (%2 older)" for `olderCount`, or empty for 0.
    static QString loadEarlierLabel(qint64 olderCount);
    // Rich text for a message body: every occurrence of the terms highlighted (bold on yellow),
    // emoji runs in the colour emoji font, line breaks kept. Empty when the plain text shows the same.
    static QString styledBody(const QString& text, const QStringList& terms);
    // "  ·  <first> – <last>" over the selected messages in transcript order; empty when there are
    // none or either end has no date.
    static QString spanText(const QList<Message>& selected);

signals:
    void stateChanged();
    void displayCountChanged();
    void windowChanged();
    void conversationChanged();
    void selectionChanged();
    // The view is to scroll so that `row` is centred vertically.
    void centreRequested(int row);

private:
    struct Row
    {
        Message message;
        int day = 0; // index into m_dayLabels
    };

    void rebuild();
    void onConversationChanged();
    void onMessagesChanged();
    void onSelectionChanged();
    void onScrollTargetChanged();
    void emitRoleChanged(int role);
    void emitRowChanged(qint64 messageID, int role);
    void attempt(qint64 target, int budget);
    QVariantList resolveAttachments(const Message& message) const;
    // People as the screen names them: "Me", or the contact name of the handle.
    std::function<QString(const std::optional<QString>&, bool)> names() const;

    QPointer<AppState> m_state;
    QList<QMetaObject::Connection> m_connections;
    int m_displayCount = initialDisplayCount;
    QList<Row> m_rows;
    QStringList m_dayLabels;
    QHash<qint64, int> m_rowOfID;
    QHash<QString, qsizetype> m_indexOfGuid; // guid → index in AppState::messages, for replies
    bool m_isGroup = false;         // isGroup() as the rows last reported it
    qsizetype m_messageCount = -1;  // of the last rebuild, to run revealTarget on a change
    QSet<qint64> m_selected;        // the selection the rows last reported
    std::optional<qint64> m_target; // the target the rows last reported
    mutable QHash<qint64, QVariantList> m_attachmentCache;
    mutable int m_resolvedAttachments = 0;
    QHash<qint64, qsizetype> m_shownLength; // by message id, for the messages showMore lengthened
    // The part of the message's text shown now, never ending inside a surrogate pair.
    // How much of a message's text the row shows (in UTF-16 units of the stored text), what is not
    // shown yet, and the shown part as the row displays it.
    qsizetype shownLength(const Message& message) const;
    qsizetype hiddenLength(const Message& message) const;
    QString shownText(const Message& message) const;
};

} // namespace trovane
