/*
 * Presents the last m_displayCount messages of the state's conversation as list rows grouped under
 * day labels. setState wires the model to AppState signals. Message, day and conversation changes
 * lead to rebuild, which resets the rows, day labels, id-to-row and guid-to-index maps and the
 * attachment cache. Selection, scroll-target, highlight and name changes only notify the rows or
 * roles they touch, and they compare against the snapshots rebuild takes. data computes each role
 * on demand from the row's message. A scroll target is revealed by widening the window, then
 * asking the view to centre the row several times on timers.
 */
#include "transcriptmodel.h"

#include <climits>

#include "attachmentinfo.h"
#include "selectiontext.h"

#include "core/plurals.h"
#include "messages/format.h"
#include "messages/messagekinds.h"
#include "messages/unicodetext.h"
#include "search/highlight.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <unicode/uchar.h>

namespace trovane {

namespace {

// Delays of the scroll-to-target series: the first attempt waits for the list to lay out the
// enlarged window, the later ones let it settle.
constexpr int firstAttemptMs = 100;
// With the budget below, one target gets up to seven centring attempts: the first after
// firstAttemptMs, then six more spaced by this delay.
constexpr int nextAttemptMs = 120;
constexpr int attemptBudget = 6;
// Older messages kept above a target that lay before the window.
constexpr int revealMargin = 200;

// A whole character drawn as a picture: its first code point is pictographic (most emoji) or a
// regional indicator (flags).
bool isEmoji(QStringView character)
{
    // An empty character gives 0, which fails the bound. Code points below 0x2000 never count, and
    // the ICU lookups are skipped for them.
    const char32_t first = QStringView(character).toUcs4().value(0);
    return first >= 0x2000 && (u_hasBinaryProperty(UChar32(first), UCHAR_EXTENDED_PICTOGRAPHIC) ||
                               u_hasBinaryProperty(UChar32(first), UCHAR_REGIONAL_INDICATOR));
}

// A cheap prefilter: any surrogate (a code point outside the basic plane) or a unit from 0x2000 to
// 0x32FF sends the text to the per-character walk; text without one skips it.
bool mayHaveEmoji(QStringView text)
{
    for (const QChar c : text) {
        if (c.isSurrogate() || (c.unicode() >= 0x2000 && c.unicode() < 0x3300))
            return true;
    }
    return false;
}

bool containsEmoji(QStringView text)
{
    bool found = false;
    if (mayHaveEmoji(text))
        unicode::forEachCharacter(text, [&](QStringView character) { found = found || isEmoji(character); });
    return found;
}

// `text` escaped for rich text, with every run of emoji in the colour emoji font: the body's own
// font has monochrome outlines for some of them, which would win over the colour font.
void appendEscaped(QString& html, QStringView text)
{
    if (!mayHaveEmoji(text)) {
        html += text.toString().toHtmlEscaped();
        return;
    }
    bool inEmoji = false;
    // Opens a span at each switch into emoji and closes it at each switch out. For example, two
    // emoji between plain words become one span holding both, with the words outside it.
    unicode::forEachCharacter(text, [&](QStringView character) {
        const bool emoji = isEmoji(character);
        if (emoji != inEmoji)
            html += emoji ? QStringLiteral("<span style=\"font-family:'Noto Color Emoji'\">")
                          : QStringLiteral("</span>");
        inEmoji = emoji;
        html += character.toString().toHtmlEscaped();
    });
    // Text ending in an emoji still has its span open here.
    if (inEmoji)
        html += QStringLiteral("</span>");
}

} // namespace

QString TranscriptModel::styledBody(const QString& text, const QStringList& terms)
{
    if (text.isEmpty())
        return {};
    const StyledText styled =
        terms.isEmpty() ? StyledText{{StyledRun{text, false}}} : Highlight::text(text, terms);
    bool highlighted = false;
    for (const StyledRun& run : styled.runs)
        highlighted = highlighted || run.highlighted;
    // A body with neither highlighting nor emoji yields an empty string instead of HTML.
    if (!highlighted && !containsEmoji(text))
        return {};
    // pre-wrap keeps runs of spaces that rich text would otherwise collapse.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const StyledRun& run : styled.runs) {
        if (run.highlighted)
            html += QStringLiteral("<span style=\"background-color:%1;color:%2;font-weight:bold\">")
                        .arg(markBackground(styled.strength), markText());
        appendEscaped(html, run.text);
        if (run.highlighted)
            html += QStringLiteral("</span>");
    }
    html += QStringLiteral("</span>");
    // Newlines pass through escaping unchanged and are replaced only here, so the inserted tags
    // are not escaped.
    html.replace(u'\n', QLatin1StringView("<br/>"));
    return html;
}

TranscriptModel::TranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

TranscriptModel::~TranscriptModel() = default;

void TranscriptModel::setState(AppState* state)
{
    // Setting the same state again keeps the current connections and rows.
    if (m_state == state)
        return;
    // The previous state's connections are cut first, so its signals no longer reach this model.
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_state = state;
    if (state) {
        m_connections = {
            connect(state, &AppState::selectedConversationIDChanged, this,
                    &TranscriptModel::onConversationChanged),
            connect(state, &AppState::conversationsChanged, this,
                    [this] {
                        // A conversation change may flip isGroup; emitRoleChanged recomputes
                        // m_isGroup before notifying ShowSenderRole.
                        emitRoleChanged(ShowSenderRole);
                        emit conversationChanged();
                    }),
            connect(state, &AppState::messagesChanged, this, &TranscriptModel::onMessagesChanged),
            connect(state, &AppState::messageDaysChanged, this, &TranscriptModel::rebuild),
            connect(state, &AppState::selectedMessageIDsChanged, this, &TranscriptModel::onSelectionChanged),
            connect(state, &AppState::scrollTargetChanged, this, &TranscriptModel::onScrollTargetChanged),
            connect(state, &AppState::highlightTermsChanged, this,
                    [this] { emitRoleChanged(StyledTextRole); }),
            connect(state, &AppState::contactNamesChanged, this,
                    [this] {
                        // These four roles read display names, so each is re-announced for every
                        // row.
                        for (const int role :
                             {int(SenderNameRole), int(TextRole), int(ReplyTextRole), int(ReactorsRole)})
                            emitRoleChanged(role);
                    }),
            // The pointer is already cleared when this arrives; nothing of the state may be read.
            connect(state, &AppState::destroyed, this,
                    [this] {
                        // The list is emptied without disconnecting, since the sender is being
                        // destroyed; the rows are then rebuilt and stateChanged is told.
                        m_connections.clear();
                        rebuild();
                        emit stateChanged();
                    }),
        };
    }
    // After a switch, the rows are reset and every dependent property is told. revealTarget runs
    // in case the new state already holds a scroll target.
    rebuild();
    emit stateChanged();
    emit conversationChanged();
    emit selectionChanged();
    revealTarget();
}

void TranscriptModel::setDisplayCount(int count)
{
    // Negative counts are clamped to zero, and an unchanged count triggers no rebuild.
    count = std::max(count, 0);
    if (count == m_displayCount)
        return;
    m_displayCount = count;
    emit displayCountChanged();
    rebuild();
}

int TranscriptModel::olderCount() const
{
    if (!m_state)
        return 0;
    // For example, 1000 loaded messages with a window of 200 give 800; a window larger than the
    // list gives 0.
    return int(std::max<qsizetype>(m_state->messages().size() - m_displayCount, 0));
}

QString TranscriptModel::loadEarlierLabel(qint64 olderCount)
{
    // With nothing older the label is empty.
    if (olderCount < 1)
        return {};
    // The number offered is capped at pageSize, since loadEarlier widens the window by exactly
    // that much; the full count follows in brackets.
    return counted("Load %n earlier message(s)", int(std::min<qint64>(olderCount, pageSize))) +
           QStringLiteral("  (%1 older)").arg(olderCount);
}

QString TranscriptModel::loadEarlierText() const
{
    return loadEarlierLabel(olderCount());
}

bool TranscriptModel::isGroup() const
{
    if (!m_state)
        return false;
    const auto conversation = m_state->selectedConversation();
    return conversation && conversation->isGroup;
}

int TranscriptModel::selectionCount() const
{
    return m_state ? int(m_state->selectedMessageIDs().size()) : 0;
}

QString TranscriptModel::spanText(const QList<Message>& selected)
{
    // The span is empty when the first or the last selected message is undated.
    if (selected.isEmpty() || !selected.first().date || !selected.last().date)
        return {};
    const DateFormatter& format = Format::shortDate();
    return QStringLiteral("  ·  ") + format.format(*selected.first().date) + QStringLiteral(" – ") +
           format.format(*selected.last().date);
}

QString TranscriptModel::bannerText() const
{
    const int count = selectionCount();
    // The count comes from the ID set. The span below uses only selected messages that are loaded,
    // taken in message order so the first and last are the list's ends.
    if (count == 0)
        return {};
    QList<Message> selected;
    for (const Message& m : m_state->messages()) {
        if (m_state->selectedMessageIDs().contains(m.id))
            selected.append(m);
    }
    return counted("%n message(s) selected", count) + spanText(selected);
}

int TranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {
        {MessageIdRole, "messageId"},     {IsSystemRole, "isSystem"},
        {IsFromMeRole, "isFromMe"},       {SenderNameRole, "senderName"},
        {ShowSenderRole, "showSender"},   {TextRole, "text"},
        {StyledTextRole, "styledText"},   {TimeTextRole, "timeText"},
        {WasEditedRole, "wasEdited"},     {WasUnsentRole, "wasUnsent"},
        {ReactionsRole, "reactions"},     {AttachmentsRole, "attachments"},
        {IsSelectedRole, "isSelected"},   {IsScrollTargetRole, "isScrollTarget"},
        {DayLabelRole, "dayLabel"},       {ReplyTextRole, "replyText"},
        {ReplyTargetRole, "replyTarget"}, {AppKindRole, "appKind"},
        {EditHistoryRole, "editHistory"}, {ReactorsRole, "reactors"},
        {DetailsRole, "details"},      {HiddenLengthRole, "hiddenLength"},
    };
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const
{
    // An index outside the rows, or no state, gives an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_state)
        return {};
    const Row& row = m_rows[index.row()];
    const Message& m = row.message;
    switch (role) {
    case MessageIdRole:
        return QVariant::fromValue<qint64>(m.id);
    case IsSystemRole:
        return m.isSystemMessage;
    case IsFromMeRole:
        return m.isFromMe;
    case SenderNameRole:
        return m.isFromMe ? QStringLiteral("Me") : m_state->displayName(m.sender);
    case ShowSenderRole:
        // m_isGroup is a copy taken in rebuild and refreshed only through
        // emitRoleChanged(ShowSenderRole).
        return m_isGroup && !m.isFromMe;
    case TextRole:
        // A system message's line is its event sentence; U+FFFC never hides the words beside it.
        return m.isSystemMessage ? kinds::systemLine(m, names()) : shownText(m);
    case StyledTextRole:
        // Only the shown part of the body is styled, so a long message costs only the visible
        // length.
        return m.isSystemMessage ? QString() : styledBody(shownText(m), m_state->highlightTerms());
    case HiddenLengthRole:
        // Clamped to INT_MAX so the QML int never overflows.
        return m.isSystemMessage ? 0 : int(std::min<qsizetype>(hiddenLength(m), INT_MAX));
    case ReplyTextRole: {
        if (!m.replyToGuid)
            return QString();
        // The guid index covers every loaded message, inside the window or before it. -1 marks an
        // unknown guid, and the bounds check keeps a stale index from reading outside the list.
        const qsizetype at = m_indexOfGuid.value(*m.replyToGuid, -1);
        const Message* original =
            at >= 0 && at < m_state->messages().size() ? &m_state->messages()[at] : nullptr;
        // When no original is found, null is passed with the fallback phrase.
        return kinds::replyLine(original, names(), QStringLiteral("a message not in this conversation"));
    }
    case ReplyTargetRole: {
        // -1 when there is no reply or its original is not loaded.
        const qsizetype at = m.replyToGuid ? m_indexOfGuid.value(*m.replyToGuid, -1) : -1;
        return QVariant::fromValue<qint64>(
            at >= 0 && at < m_state->messages().size() ? m_state->messages()[at].id : -1);
    }
    case AppKindRole:
        return m.isSystemMessage ? QString() : kinds::appKind(m).value_or(QString());
    case EditHistoryRole: {
        QStringList versions;
        for (const EditVersion& v : m.editHistory)
            versions.append(kinds::earlierVersionLabel(v) + kinds::earlierVersionText(v));
        if (m.editHistoryUnreadable)
            versions.append(QStringLiteral("The edit history of this message could not be read"));
        return versions;
    }
    case ReactorsRole:
        return kinds::reactionSummary(m.reactions, names());
    case DetailsRole: {
        QStringList lines;
        if (const QString delivery = kinds::deliveryLine(m); !delivery.isEmpty())
            lines.append(delivery);
        if (m.wasUnsent())
            lines.append(kinds::unsentLine(m));
        // A system message with no event sentence gets a line naming its item type.
        if (m.isSystemMessage && !kinds::eventSentence(m, names()))
            lines.append(QStringLiteral("System message of item type %1").arg(m.itemType));
        return lines.join(u'\n');
    }
    case TimeTextRole:
        return m.date ? Format::timeOnly().format(*m.date) : QString();
    case WasEditedRole:
        return m.wasEdited();
    case WasUnsentRole:
        return m.wasUnsent();
    case ReactionsRole: {
        QStringList emoji;
        for (const Reaction& r : m.reactions)
            emoji.append(r.emoji);
        return emoji;
    }
    case AttachmentsRole: {
        // Attachments are resolved once per message id and kept until rebuild clears the cache;
        // m_resolvedAttachments counts each resolution.
        auto cached = m_attachmentCache.constFind(m.id);
        if (cached == m_attachmentCache.cend())
            cached = m_attachmentCache.insert(m.id, resolveAttachments(m));
        return *cached;
    }
    case IsSelectedRole:
        return m_state->selectedMessageIDs().contains(m.id);
    case IsScrollTargetRole:
        return m_state->scrollTarget() == m.id;
    case DayLabelRole:
        // The row stores an index into m_dayLabels, so rows of one day share one label.
        return m_dayLabels.value(row.day);
    default:
        return {};
    }
}

std::function<QString(const std::optional<QString>&, bool)> TranscriptModel::names() const
{
    // The returned closure captures this and reads m_state when called.
    return [this](const std::optional<QString>& handle, bool fromMe) {
        return fromMe ? QStringLiteral("Me") : m_state->displayName(handle);
    };
}

void TranscriptModel::jumpTo(qint64 messageID)
{
    if (!m_state)
        return;
    // Only a loaded message becomes the scroll target; an unknown id is ignored.
    for (const Message& m : m_state->messages()) {
        if (m.id == messageID) {
            m_state->setScrollTarget(messageID);
            return;
        }
    }
}

QVariantList TranscriptModel::resolveAttachments(const Message& message) const
{
    QVariantList out;
    out.reserve(message.attachments.size());
    for (const Attachment& a : message.attachments) {
        ++m_resolvedAttachments;
        // Each attachment is resolved against the state's attachments root and then flattened to
        // the map AttachmentView reads.
        out.append(AttachmentInfo::toMap(AttachmentResolver::resolve(a, m_state->attachmentsRoot())));
    }
    return out;
}

void TranscriptModel::rebuild()
{
    // Every derived structure is cleared under one model reset, so views never see rows and maps
    // from different builds.
    beginResetModel();
    m_rows.clear();
    m_dayLabels.clear();
    m_rowOfID.clear();
    m_indexOfGuid.clear();
    m_attachmentCache.clear();
    if (m_state) {
        const QList<Message>& messages = m_state->messages();
        const qsizetype n = messages.size();
        // Replies find their original among every loaded message, inside the window or before it.
        for (qsizetype i = 0; i < n; ++i) {
            if (!messages[i].guid.isEmpty())
                m_indexOfGuid.insert(messages[i].guid, i);
        }
        QList<DayGroup> days;
        // When the window is smaller than the list, only its tail is grouped afresh; for example,
        // n = 1000 with a window of 200 groups messages 800 to 999. Otherwise the state's own day
        // groups are used.
        if (m_displayCount < n) {
            days = AppState::groupByDay(messages.mid(n - m_displayCount));
        } else {
            days = m_state->messageDays();
            qsizetype grouped = 0;
            for (const DayGroup& d : std::as_const(days))
                grouped += d.messages.size();
            // Between the two notifications of a finished load the groups may still be the old
            // ones; the rows never disagree with `messages`.
            if (grouped != n)
                days = AppState::groupByDay(messages);
        }
        // Only used to size the containers before filling.
        const qsizetype shown = std::min<qsizetype>(n, m_displayCount);
        m_rows.reserve(shown);
        m_rowOfID.reserve(shown);
        for (const DayGroup& d : std::as_const(days)) {
            // The undated group sits at the distant past, which is no day of theirs to print.
            const bool undated = !d.messages.isEmpty() && !d.messages.first().date;
            // One label per group. The row appended below records the index of the label just
            // added.
            m_dayLabels.append(undated ? QStringLiteral("No date") : Format::dayHeader().format(d.day));
            for (const Message& m : d.messages) {
                m_rows.append(Row{m, int(m_dayLabels.size() - 1)});
            }
        }
        // A message id that appears twice keeps its first row, as the selection finds it.
        for (int r = int(m_rows.size()) - 1; r >= 0; --r)
            m_rowOfID[m_rows[r].message.id] = r;
        // Snapshots of the group flag, selection and target; the later change handlers compare
        // against these to find which rows to notify.
        m_isGroup = isGroup();
        m_selected = m_state->selectedMessageIDs();
        m_target = m_state->scrollTarget();
    }
    endResetModel();
    // Sent after the reset, so listeners read the new rows.
    emit windowChanged();
}

void TranscriptModel::onConversationChanged()
{
    // A new conversation starts with a fresh window; the rows follow with its messages.
    if (m_displayCount != initialDisplayCount) {
        // The count is set directly rather than through setDisplayCount, which would rebuild a
        // second time before the rebuild below.
        m_displayCount = initialDisplayCount;
        emit displayCountChanged();
    }
    rebuild();
    emit conversationChanged();
    emit selectionChanged();
}

void TranscriptModel::onMessagesChanged()
{
    rebuild();
    emit selectionChanged(); // the banner's span reads the messages
    // revealTarget runs only when the number of loaded messages changes, so notifications that
    // keep the count do not restart the centring series.
    const qsizetype n = m_state ? m_state->messages().size() : 0;
    if (n != m_messageCount) {
        m_messageCount = n;
        revealTarget();
    }
}

void TranscriptModel::onSelectionChanged()
{
    const QSet<qint64> now = m_state ? m_state->selectedMessageIDs() : QSet<qint64>();
    // Only rows whose mark changed are told, so a click does not rebind every delegate.
    for (qint64 id : std::as_const(m_selected)) {
        if (!now.contains(id))
            emitRowChanged(id, IsSelectedRole);
    }
    // For example, an old selection {1, 2} and a new one {2, 3} notify only the rows of 1 and 3.
    for (qint64 id : now) {
        if (!m_selected.contains(id))
            emitRowChanged(id, IsSelectedRole);
    }
    // Stored so the next change is compared against this set.
    m_selected = now;
    emit selectionChanged();
}

void TranscriptModel::onScrollTargetChanged()
{
    const std::optional<qint64> now = m_state ? m_state->scrollTarget() : std::nullopt;
    // Both the old target's row, to clear its mark, and the new target's row are notified; ids
    // without a row are skipped by emitRowChanged.
    if (m_target)
        emitRowChanged(*m_target, IsScrollTargetRole);
    m_target = now;
    if (now)
        emitRowChanged(*now, IsScrollTargetRole);
    revealTarget();
}

void TranscriptModel::emitRoleChanged(int role)
{
    // Recomputed before notifying, because data reads the cached flag.
    if (role == ShowSenderRole)
        m_isGroup = isGroup();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {role});
}

qsizetype TranscriptModel::shownLength(const Message& message) const
{
    if (!message.text)
        return 0;
    // A message never expanded starts at firstShownLength.
    qsizetype length = m_shownLength.value(message.id, firstShownLength);
    if (length >= message.text->size())
        return message.text->size();
    // A cut that would end just after a high surrogate backs off one unit. For example, a length
    // of 10 whose tenth unit starts a pair becomes 9, so the pair is never split.
    if (length > 0 && message.text->at(length - 1).isHighSurrogate())
        --length;
    return length;
}

qsizetype TranscriptModel::hiddenLength(const Message& message) const
{
    return message.text ? message.text->size() - shownLength(message) : 0;
}

QString TranscriptModel::shownText(const Message& message) const
{
    if (!message.text)
        return {};
    // Cut first, so a very long message costs only what is shown; the cut never splits a pair.
    return kinds::shownText(message.text->left(shownLength(message)));
}

void TranscriptModel::showMore(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const Message& m = m_rows[row].message;
    // Each call adds moreShownLength to the current length, or to the default first length, and
    // re-announces the three roles that depend on it.
    m_shownLength[m.id] = m_shownLength.value(m.id, firstShownLength) + moreShownLength;
    emit dataChanged(index(row), index(row), {TextRole, StyledTextRole, HiddenLengthRole});
}

void TranscriptModel::emitRowChanged(qint64 messageID, int role)
{
    const int row = rowOf(messageID);
    // Messages outside the window have no row and are not announced.
    if (row >= 0)
        emit dataChanged(index(row), index(row), {role});
}

int TranscriptModel::rowOf(qint64 messageID) const
{
    return m_rowOfID.value(messageID, -1);
}

void TranscriptModel::loadEarlier()
{
    // Goes through setDisplayCount, which rebuilds and emits displayCountChanged.
    setDisplayCount(m_displayCount + pageSize);
}

void TranscriptModel::clickRow(int row, bool extend)
{
    if (!m_state || row < 0 || row >= m_rows.size())
        return;
    // extend is passed through to the state, which decides how the selection grows.
    m_state->selectMessage(m_rows[row].message.id, extend);
}

void TranscriptModel::clearSelection()
{
    if (m_state)
        m_state->clearMessageSelection();
}

void TranscriptModel::copySelection() const
{
    // With nothing selected, the clipboard is left untouched.
    if (m_state && !m_state->selectedMessageIDs().isEmpty())
        QGuiApplication::clipboard()->setText(selectionAsText(*m_state));
}

void TranscriptModel::exportSelection()
{
    if (m_state)
        m_state->setShowExport(true);
}

void TranscriptModel::revealTarget()
{
    if (!m_state || !m_state->scrollTarget())
        return;
    const qint64 target = *m_state->scrollTarget();
    const QList<Message>& messages = m_state->messages();
    qsizetype i = -1;
    // A linear search through every loaded message, not only the rows, because the target may lie
    // before the window.
    for (qsizetype k = 0; k < messages.size(); ++k) {
        if (messages[k].id == target) {
            i = k;
            break;
        }
    }
    if (i < 0)
        return;
    // For example, 1000 messages with the target at index 300 give fromEnd = 700. A window of 200
    // then grows to 900, keeping 200 older messages above the target.
    const qsizetype fromEnd = messages.size() - i;
    if (m_displayCount < fromEnd)
        setDisplayCount(int(fromEnd + revealMargin));
    // The first attempt waits so the list can lay out the rows of a widened window.
    QTimer::singleShot(firstAttemptMs, this, [this, target] { attempt(target, attemptBudget); });
}

void TranscriptModel::attempt(qint64 target, int budget)
{
    // The series stops as soon as the target is cleared or replaced.
    if (!m_state || m_state->scrollTarget() != target)
        return;
    const int row = rowOf(target);
    // The row can still be missing before a rebuild lands; a later attempt then retries.
    if (row >= 0)
        emit centreRequested(row);
    if (budget < 1)
        return;
    // Each attempt spends one unit, so a budget of 6 allows six follow-ups after the first.
    QTimer::singleShot(nextAttemptMs, this, [this, target, budget] { attempt(target, budget - 1); });
}

} // namespace trovane
