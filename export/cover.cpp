// The chain-of-custody cover: the conversation and its participants, where the messages came from
// (source path and SHA-256), when they were imported and exported, how many there are, their date
// span and the Bates range of the whole file. Drawn line by line from the top of the page down.

#include "pdfparts.h"

#include "messages/format.h"

namespace trovane::pdf {

std::optional<std::pair<Instant, Instant>> dateBounds(const QList<Message>& messages)
{
    std::optional<std::pair<Instant, Instant>> bounds;
    for (const Message& m : messages) {
        if (!m.date)
            continue;
        if (!bounds)
            bounds = std::pair(*m.date, *m.date);
        bounds->first = std::min(bounds->first, *m.date);
        bounds->second = std::max(bounds->second, *m.date);
    }
    return bounds;
}

// What the cover prints below the participants, each a label above a value that wraps.
struct Field
{
    QString label;
    QString value;
    bool mono = false;
    QStringList lines = {}; // the value wrapped
};

void drawCover(cairo_t* cr, const ExportDocument& doc, int totalPages, const Typesetter& ts)
{
    constexpr double left = 54;
    constexpr double width = 504;
    // The cover is one page: nothing goes below the transcript pages' text, above the footer.
    const double bottom = 792 - textRect.bottom();
    const Font pageTitle{Font::sans, 22, true};
    const Font conversationTitle{Font::sans, 14, true};
    const Font label{Font::sans, 10, true};
    const Font regular{Font::sans, 11};
    const Font mono{Font::mono, 9.5};
    const Font closing{Font::sans, 8.5};

    const auto bounds = dateBounds(doc.messages);
    const QString dash = QStringLiteral(" – ");
    std::vector<Field> fields;
    fields.push_back({QStringLiteral("Date range"),
                      bounds ? Format::shortDate().format(bounds->first) + dash +
                                   Format::shortDate().format(bounds->second)
                             : QStringLiteral("No dated messages")});
    fields.push_back({QStringLiteral("Messages included"), QString::number(doc.messages.size())});
    const BatesConfig& bates = doc.options.bates;
    if (bates.enabled)
        fields.push_back({QStringLiteral("Bates range"),
                          bates.label(bates.start) + dash + bates.label(bates.start + totalPages - 1)});
    fields.push_back({QStringLiteral("Source database"), doc.sourcePath});
    fields.push_back({QStringLiteral("Source SHA-256"), doc.sha256, true});
    fields.push_back({QStringLiteral("Imported"), Format::timestamp().format(doc.importedAt)});
    fields.push_back({QStringLiteral("Exported"), Format::timestamp().format(doc.exportedAt)});

    // The fields and the closing sentence record where the messages came from: their room is
    // kept first, and the title and the participants take what is left above them.
    double fieldsHeight = 8 + ts.lineHeight(closing);
    for (Field& f : fields) {
        const Font& font = f.mono ? mono : regular;
        f.lines = ts.wrap(f.value, font, width);
        fieldsHeight += ts.lineHeight(label) + 2 + 10 + f.lines.size() * (ts.lineHeight(font) + 1) - 1;
    }
    const double regularLine = ts.lineHeight(regular) + 1;

    double y = 718 - ts.lineHeight(pageTitle);
    ts.drawText(cr, QStringLiteral("Trovane"), pageTitle, grey::black, left, y);

    // A title wider than the page is wrapped rather than running off its edge, on as many lines
    // as leave room for the participants' label and two lines of entries; the last line kept
    // ends in "…" when the title goes on.
    const double participantsHead = 14 + ts.lineHeight(label) + 2;
    const double titleRoom = y - 4 - participantsHead - 2 * regularLine - 12 - fieldsHeight - bottom;
    QStringList titleLines = ts.wrap(doc.conversationTitle, conversationTitle, width);
    const auto titleFits = std::max<qsizetype>(1, qsizetype(titleRoom / ts.lineHeight(conversationTitle)));
    if (titleLines.size() > titleFits) {
        const QString rest = titleLines.mid(titleFits - 1).join(QString());
        titleLines = titleLines.mid(0, titleFits - 1);
        titleLines.append(ts.elided(rest, conversationTitle, width));
    }
    y -= 4;
    for (const QString& line : std::as_const(titleLines)) {
        y -= ts.lineHeight(conversationTitle);
        ts.drawText(cr, line, conversationTitle, grey::black, left, y);
    }

    y -= participantsHead - 2;
    ts.drawText(cr, QStringLiteral("Participants"), label, grey::dark, left, y);
    y -= 2;

    QStringList entries;
    entries.append(doc.ownerName.isEmpty() ? QStringLiteral("Me (account holder)")
                                           : doc.ownerName + QStringLiteral(" (account holder)"));
    for (const QString& handle : doc.participants) {
        const QString name = doc.displayName(handle);
        entries.append(name == handle ? handle : name + QStringLiteral("  —  ") + handle);
    }
    if (doc.participants.isEmpty() && !doc.conversationTitle.isEmpty())
        entries.append(doc.conversationTitle);
    // Whole entries, in order, as many as fit; the entries left over are counted on a last line.
    // Only entries that may still fit are laid out, so a group of 100,001 costs a page's worth.
    std::vector<QStringList> entryLines;
    const double entriesRoom = y - 12 + 1 - fieldsHeight - bottom;
    qsizetype lines = 0;
    for (const QString& entry : std::as_const(entries)) {
        QStringList wrapped = ts.wrap(entry, regular, width);
        const bool last = qsizetype(entryLines.size()) + 1 == entries.size();
        // The account holder is shown whatever the room.
        if (!entryLines.empty() && (lines + wrapped.size() + (last ? 0 : 1)) * regularLine > entriesRoom)
            break;
        lines += wrapped.size();
        entryLines.push_back(std::move(wrapped));
    }
    const qsizetype shown = qsizetype(entryLines.size());
    QStringList drawn;
    for (qsizetype e = 0; e < shown; ++e)
        drawn += entryLines[e];
    const qsizetype leftOver = entries.size() - shown;
    if (leftOver > 0)
        drawn.append(leftOver == 1 ? QStringLiteral("and 1 more participant")
                                   : QStringLiteral("and %1 more participants").arg(leftOver));
    for (qsizetype l = 0; l < drawn.size(); ++l) {
        y -= ts.lineHeight(regular);
        ts.drawText(cr, drawn[l], regular, grey::black, left, y);
        y -= l == drawn.size() - 1 ? 12 : 1;
    }

    for (const Field& f : fields) {
        y -= ts.lineHeight(label);
        ts.drawText(cr, f.label, label, grey::dark, left, y);
        y -= 2;
        const Font& font = f.mono ? mono : regular;
        for (qsizetype l = 0; l < f.lines.size(); ++l) {
            y -= ts.lineHeight(font);
            ts.drawText(cr, f.lines[l], font, grey::black, left, y);
            y -= l == f.lines.size() - 1 ? 10 : 1;
        }
    }

    y -= 8;
    ts.drawText(
        cr,
        QStringLiteral("Generated by Trovane. The source database was opened read-only and not modified."),
        closing, grey::mid, left, y - ts.lineHeight(closing));
}

} // namespace trovane::pdf
