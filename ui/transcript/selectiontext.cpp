/*
 * Builds clipboard text from the state's selected messages: one block per message, with lines
 * joined by newlines and blocks separated by a blank line.
 */
#include "selectiontext.h"

#include "messages/format.h"

namespace trovane {

QString selectionAsText(const AppState& state)
{
    QStringList blocks;
    for (const Message& m : state.selectedMessages()) {
        QStringList lines;
        if (m.isSystemMessage) {
            // A system message without text gets a placeholder and no header.
            lines << m.text.value_or(QStringLiteral("(system message)"));
        } else {
            QString header = m.isFromMe ? QStringLiteral("Me") : state.displayName(m.sender);
            if (m.date)
                header += QStringLiteral(" — ") + Format::timestamp().format(*m.date);
            if (m.wasEdited())
                header += QStringLiteral(" (edited)");
            lines << header;
            // An unsent message shows only the unsent line and leaves out its text and
            // attachments.
            if (m.wasUnsent()) {
                lines << QStringLiteral("This message was unsent");
            } else {
                if (m.text && !m.text->isEmpty())
                    lines << *m.text;
                for (const Attachment& a : m.attachments)
                    lines << QStringLiteral("[Attachment: ") + a.displayName() + u']';
            }
        }
        blocks << lines.join(u'\n');
    }
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace trovane
