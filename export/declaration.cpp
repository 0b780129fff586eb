// The declaration of authenticity: a heading, an opening line and six numbered statements shared by
// every form, the closing attestation and signature block of the chosen form, and a fixed notice.

#include "custody.h"
#include "pdfparts.h"

#include "messages/format.h"

#include <algorithm>

namespace trovane::pdf {

namespace {

// Thirty underscores, left for the signer to fill in by hand: the signature, date and place, and
// the name when the document has no owner name.
const QString blank = QString(30, u'_');

// "dated <first> through <last>", or "with no associated dates", days in the export's zone.
QString dateSpan(const QList<Message>& messages, const QString& zone)
{
    // Counts dates the same way the cover's date range does, so the declaration's span matches the
    // cover.
    const auto bounds = dateBounds(messages);
    if (!bounds)
        return QStringLiteral("with no associated dates");
    return QStringLiteral("dated ") + Format::shortDate(zone).format(bounds->first) +
           QStringLiteral(" through ") + Format::shortDate(zone).format(bounds->second);
}

} // namespace

// Appends every paragraph to one StyledText in reading order. The typesetter is used only to wrap
// fingerprints to 486 points, so a long digest line breaks inside the 18-point indent instead of
// running past the page.
StyledText buildDeclaration(const ExportDocument& doc, const Typesetter& typesetter)
{
    const Font title{Font::sans, 18, true};
    const Font body{Font::sans, 11};
    const Font heading{Font::sans, 11, true};
    const Font fingerprint{Font::mono, 9.5};
    const Font notice{Font::sans, 8.5};

    ParagraphStyle titleParagraph;
    titleParagraph.spaceAfter = 14;
    ParagraphStyle openingParagraph;
    openingParagraph.spaceAfter = 10;
    ParagraphStyle itemParagraph;
    itemParagraph.headIndent = 18;
    itemParagraph.spaceAfter = 8;
    itemParagraph.lineHeightMultiple = 1.12;
    itemParagraph.tabStop = 18;
    ParagraphStyle fingerprintParagraph;
    fingerprintParagraph.headIndent = 18;
    fingerprintParagraph.firstLineHeadIndent = 18;
    fingerprintParagraph.spaceAfter = 6;
    ParagraphStyle attestation;
    attestation.spaceBefore = 8;
    attestation.spaceAfter = 10;
    attestation.lineHeightMultiple = 1.12;
    ParagraphStyle signature;
    signature.spaceBefore = 18;
    signature.spaceAfter = 14;
    ParagraphStyle block;
    block.spaceAfter = 14;
    ParagraphStyle noticeParagraph;
    noticeParagraph.spaceBefore = 14;

    // Without an owner name, both the opening and the printed name become blanks. The opening's
    // blank also asks for the full name to be printed.
    const bool named = !doc.ownerName.isEmpty();
    const QString printedName = named ? doc.ownerName : blank;
    const QString openingName = named ? doc.ownerName : blank + QStringLiteral(" (print full name)");

    StyledText out;
    const auto add = [&](const QString& text, const Font& font, const ParagraphStyle& paragraph,
                         double colour = grey::black) { out.append(text, font, colour, paragraph); };
    // Each numbered statement is its number, a period and a tab. The 18-point tab stop and head
    // indent align its text, so wrapped lines sit under the text rather than under the number.
    const auto item = [&](int n, const QString& text) {
        add(QString::number(n) + QStringLiteral(".\t") + text + u'\n', body, itemParagraph);
    };

    add(QStringLiteral("Declaration of Authenticity\n"), title, titleParagraph);
    add(QStringLiteral("I, ") + openingName + QStringLiteral(", declare:\n"), body, openingParagraph);
    item(1,
         QStringLiteral("I am over the age of 18 and competent to make this declaration. The matters stated "
                        "here are within my personal knowledge, and if called as a witness I could and "
                        "would testify competently to them."));
    item(2, QStringLiteral("The attached pages are a true and accurate record of text messages (iMessage "
                           "and/or SMS) sent to and received from my device. I am a party to the "
                           "conversation shown in these messages."));
    // Statement 3 describes the source by its kind: a device backup when sourceDevice is set,
    // otherwise a Mac's chat.db.
    if (doc.sourceDevice)
        item(3, QStringLiteral("This record was produced from the Messages database in a backup of the device "
                               "described on the cover, using the application Trovane. The backup was read "
                               "without being changed; its database was copied (and decrypted, where the backup "
                               "is encrypted) and opened read-only; the backup was not altered, edited, or "
                               "modified in any way in producing this record."));
    else
        item(3, QStringLiteral("This record was produced from the Messages database (chat.db) on a Macintosh "
                               "computer using the application Trovane. The original database was copied and "
                               "opened read-only; it was not altered, edited, or modified in any way in "
                               "producing this record."));
    // Each value is wrapped separately, so one file's name-and-digest line never runs into the
    // next file's.
    const auto fingerprintLines = [&](const QString& value) {
        for (const QString& line : typesetter.wrap(value, fingerprint, 486))
            add(line + u'\n', fingerprint, fingerprintParagraph);
    };
    const QStringList acquired = sourceFingerprintLines(doc);
    if (acquired.isEmpty()) {
        // A case imported before the source's own files were fingerprinted: only the copy's value
        // is known, and the statement says exactly that.
        item(4, QStringLiteral("To identify the source data and confirm it was not changed, the copied "
                               "database was fingerprinted using the SHA-256 algorithm. Its SHA-256 value is:"));
        fingerprintLines(doc.sha256);
    } else {
        // With source fingerprints, statement 4 lists each file's digest as acquired. A
        // continuation paragraph then gives the working copy's digest, so the two kinds of value
        // are kept apart as on the cover.
        if (doc.sourceDevice)
            item(4, QStringLiteral("To identify the source data and confirm it was not changed, each file read "
                                   "from the backup (the Messages database's files, then the backup's own index "
                                   "and description files) was fingerprinted using the SHA-256 algorithm as it "
                                   "was read, as it lies in the backup. Their SHA-256 values, as acquired, are:"));
        else
            item(4, QStringLiteral("To identify the source data and confirm it was not changed, each file of the "
                                   "Messages database was fingerprinted using the SHA-256 algorithm as it was "
                                   "copied. Their SHA-256 values, as acquired, are:"));
        for (const QString& line : acquired)
            fingerprintLines(line);
        // The continuation copies the item style but also indents its first line. It reads as part
        // of statement 4, with no number of its own.
        ParagraphStyle continued = itemParagraph;
        continued.firstLineHeadIndent = 18;
        add(QStringLiteral("The working copy from which this record was produced, with the database's "
                           "write-ahead log folded in, has the SHA-256 value:\n"),
            body, continued);
        fingerprintLines(doc.sha256);
    }

    const QString zone = doc.timeZoneID();
    const qsizetype count = doc.messages.size();
    // Statement 5 is assembled piece by piece. For example, 3 of 120 messages selected gives "This
    // record contains 3 messages selected by hand from a conversation of 120 messages, dated …
    // through …. It was exported on …."
    QString five = QStringLiteral("This record contains %1 message").arg(count);
    if (count != 1)
        five += u's';
    if (isSelection(doc)) {
        const qsizetype all = doc.conversationMessageCount;
        five += QStringLiteral(" selected by hand from a conversation of %1 message").arg(all);
        if (all != 1)
            five += u's';
        // The comma closes the selection clause before the date span that follows.
        five += u',';
    }
    five += u' ' + dateSpan(doc.messages, zone) + QStringLiteral(". ");
    // The export day is shown in the document's zone, like the date span before it.
    five += QStringLiteral("It was exported on ") + Format::shortDate(zone).format(doc.exportedAt) + u'.';
    // Only the first Bates label is named. The last depends on the total page count, which the
    // cover receives and this builder does not.
    if (doc.options.bates.enabled)
        five += QStringLiteral(" The pages are consecutively numbered for identification, beginning with ") +
                doc.options.bates.label(doc.options.bates.start) + u'.';
    item(5, five);
    if (isSelection(doc)) {
        // A hand-picked selection leaves messages out by design: its signer cannot attest that the
        // record is complete, only that what it holds is unaltered.
        item(6, QStringLiteral("To the best of my knowledge, the messages in this record are authentic. They "
                               "are a selection and do not include every message of the conversation for the "
                               "dates shown; I have not edited, fabricated, or rearranged the messages "
                               "included."));
    } else {
        // Only a document that is not a hand-picked selection claims completeness, and only for
        // the date range shown.
        item(6, QStringLiteral("To the best of my knowledge, the messages in this record are authentic and, "
                               "for the date range shown, complete; I have not edited, deleted, fabricated, "
                               "or rearranged them."));
    }

    // Each of the four forms listed closes with its own attestation and signature block. Any other
    // value adds no closing, and the notice follows directly.
    switch (doc.options.declarationJurisdiction) {
    case DeclarationJurisdiction::generic:
        add(QStringLiteral("I declare that the information in this record is true and correct to the best of "
                           "my knowledge and belief.\n"),
            body, attestation);
        // Date and place are blanks for the signer, unlike the export date given in statement 5.
        add(QStringLiteral("Executed on ") + blank + QStringLiteral(" (date), at ") + blank +
                QStringLiteral(" (place).\n"),
            body, attestation);
        add(QStringLiteral("Signature: ") + blank + u'\n', body, signature);
        add(QStringLiteral("Printed name: ") + printedName + u'\n', body, block);
        break;
    // The state's name is left blank, and the place asks for both city and state.
    case DeclarationJurisdiction::unitedStates:
        add(QStringLiteral("I declare under penalty of perjury under the laws of the State of ") + blank +
                QStringLiteral(" that the foregoing is true and correct.\n"),
            body, attestation);
        add(QStringLiteral("Executed on ") + blank + QStringLiteral(" (date), at ") + blank +
                QStringLiteral(" (city and state).\n"),
            body, attestation);
        add(QStringLiteral("Signature: ") + blank + u'\n', body, signature);
        add(QStringLiteral("Printed name: ") + printedName + u'\n', body, block);
        break;
    // The Canadian form repeats the printed name inside its solemn declaration. It adds a block
    // naming the place and date it is declared before an official.
    case DeclarationJurisdiction::canada:
        add(QStringLiteral("I, ") + printedName +
                QStringLiteral(", do solemnly declare that the matters stated in this record are true, and I "
                               "make this solemn declaration conscientiously believing it to be true and "
                               "knowing that it is of the same force and effect as if made under oath.\n"),
            body, attestation);
        add(QStringLiteral("Declarant's signature: ") + blank + u'\n', body, signature);
        add(QStringLiteral("Declared before me at ") + blank + QStringLiteral(" (place),\n"), body, block);
        add(QStringLiteral("on ") + blank + QStringLiteral(" (date).\n"), body, block);
        // A bare blank for the official's signature, above their title.
        add(blank + u'\n', body, block);
        add(QStringLiteral("Commissioner for Oaths / Notary Public\n"), body, block);
        break;
    case DeclarationJurisdiction::unitedKingdom:
        // The heading font sets the statement of truth's title apart from its text.
        add(QStringLiteral("Statement of truth\n"), heading, attestation);
        add(QStringLiteral("I believe that the facts stated in this document are true. I understand that "
                           "proceedings for contempt of court may be brought against anyone who makes, or "
                           "causes to be made, a false statement in a document verified by a statement of "
                           "truth without an honest belief in its truth.\n"),
            body, attestation);
        add(QStringLiteral("Signed: ") + blank + u'\n', body, signature);
        add(QStringLiteral("Full name: ") + printedName + u'\n', body, block);
        add(QStringLiteral("Date: ") + blank + u'\n', body, block);
        break;
    }
    // The notice follows every form, in the smaller notice font and mid grey.
    add(QStringLiteral("This declaration is a template provided for convenience and is not legal advice. The "
                       "requirements for declarations, affidavits, and the authentication of evidence differ "
                       "by jurisdiction and by court. Review and adapt it with your attorney before filing."),
        notice, noticeParagraph, grey::mid);
    return out;
}

} // namespace trovane::pdf
