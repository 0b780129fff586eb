// The chain-of-custody cover: the conversation and its participants, what was exported (scope),
// where the messages came from (source path, the source files' SHA-256 as acquired and the case
// copy's), when they were imported and exported, how many there are, their date span and time
// zone, and the Bates range of the whole file. Drawn line by line from the top of the page down.

#include "custody.h"
#include "pdfparts.h"

#include "messages/format.h"

namespace trovane::pdf {

std::optional<std::pair<Instant, Instant>> dateBounds(const QList<Message>& messages, DatesCounted counted)
{
    std::optional<std::pair<Instant, Instant>> bounds;
    for (const Message& m : messages) {
        if (!m.date || (counted == DatesCounted::validOnly && !m.date->isValid()))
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
    const QString zone = doc.timeZoneID();
    const QString dash = QStringLiteral(" – ");
    std::vector<Field> fields;
    // The date span with the zone its days and times are in, and the count with what was chosen:
    // the cover says what the record is, in as little room as the participants can spare.
    fields.push_back({QStringLiteral("Date range"),
                      (bounds ? Format::shortDate(zone).format(bounds->first) + dash +
                                    Format::shortDate(zone).format(bounds->second)
                              : QStringLiteral("No dated messages")) +
                          u'\n' + timeZoneStatement(doc)});
    QString scope = scopeStatement(doc);
    if (!isSelection(doc)) {
        scope[0] = scope[0].toLower();
        scope = QString::number(doc.messages.size()) + QStringLiteral(" (") + scope + u')';
    }
    // Whether the transcript carries each message's service and delivered and read times.
    scope += doc.options.includeDeliveryDetails ? QStringLiteral("  \u00B7  with delivery details")
                                                : QStringLiteral("  \u00B7  without delivery details");
    fields.push_back({QStringLiteral("Messages included"), scope});
    const BatesConfig& bates = doc.options.bates;
    if (bates.enabled)
        fields.push_back({QStringLiteral("Bates range"),
                          bates.label(bates.start) + dash + bates.label(bates.start + totalPages - 1)});
    if (doc.sourceDevice) {
        fields.push_back({QStringLiteral("Source backup"), doc.sourcePath});
        fields.push_back({QStringLiteral("Source device"), *doc.sourceDevice});
    } else {
        fields.push_back({QStringLiteral("Source database"), doc.sourcePath});
    }
    // Two different fingerprints, named so that neither is taken for the other: the source's own
    // files as read, which anyone can recompute from the source, and the case's copy with the log
    // folded in, from which the record was produced.
    // A backup's files are its Messages database's and its own index and description files.
    const QString acquiredLabel = sourceFingerprintLabel(doc);
    const QStringList acquired = sourceFingerprintLines(doc);
    if (acquired.isEmpty())
        fields.push_back({acquiredLabel, QStringLiteral("Not recorded (imported before source fingerprints were kept)")});
    else
        fields.push_back({acquiredLabel, acquired.join(u'\n'), true});
    fields.push_back({QStringLiteral("Case copy SHA-256 (log folded in)"), doc.sha256, true});
    if (doc.verifiedAt)
        fields.push_back({QStringLiteral("Case copy verified"),
                          QStringLiteral("Re-hashed ") + Format::timestamp(zone).format(*doc.verifiedAt) +
                              QStringLiteral("; matches the fingerprint recorded at import")});
    fields.push_back({QStringLiteral("Imported"), Format::timestamp(zone).format(doc.importedAt)});
    fields.push_back({QStringLiteral("Exported"), Format::timestamp(zone).format(doc.exportedAt)});

    // The fields and the closing sentence record where the messages came from: their room is
    // kept first, and the title and the participants take what is left above them.
    // The closing sentence's baseline is a line below the pen, and its descenders below that.
    double fieldsHeight = 8 + 2 * ts.lineHeight(closing);
    for (Field& f : fields) {
        const Font& font = f.mono ? mono : regular;
        // A value of several lines (one per source file) keeps its lines; each wraps on its own.
        for (const QString& part : f.value.split(u'\n'))
            f.lines += ts.wrap(part, font, width);
        fieldsHeight += ts.lineHeight(label) + 2 + 10 + f.lines.size() * (ts.lineHeight(font) + 1) - 1;
    }
    const double regularLine = ts.lineHeight(regular) + 1;

    double y = 718 - ts.lineHeight(pageTitle);
    ts.drawText(cr, QStringLiteral("Trovane"), pageTitle, grey::black, left, y);

    // A title wider than the page is wrapped rather than running off its edge, on as many lines
    // as leave room for the participants' label and three lines of entries (the account holder, a
    // participant, and the count of the rest); the last line kept ends in "…" when the title goes on.
    const double participantsHead = 14 + ts.lineHeight(label) + 2;
    const double titleRoom = y - 4 - participantsHead - 3 * regularLine - 12 - fieldsHeight - bottom;
    QStringList titleLines = ts.wrapWords(doc.conversationTitle, conversationTitle, width);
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
