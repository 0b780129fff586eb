// What the PDF's text says: every writing system and emoji form read back exactly through poppler
// (which honours ActualText), nothing inserted as mupdf reads it (which ignores ActualText), real
// glyphs from the fonts the package lists name, no hyphen at a wrap, no line break the sender never
// typed, and the same bytes from the same input.

#include "exportfixture.h"

#include "export/pdfparts.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

using namespace exporttest;

namespace {

struct Sample
{
    const char* name;
    QString text;
    bool rightToLeft = false;
    QString expected = {}; // what reads back, when not `text`
};

// Messages in every writing system and emoji form, and the texts made only of characters that
// draw nothing.
const QList<Sample>& samples()
{
    static const QList<Sample> list = {
        {"latin with diacritics", QStringLiteral("Café naïve façade Ångström żółć")},
        {"combining marks", QStringLiteral("e\u0301 a\u0308 n\u0303 cafe\u0301")},
        {"greek", QStringLiteral("Ελληνικά γράμματα")},
        {"cyrillic", QStringLiteral("Русский текст")},
        {"armenian", QStringLiteral("Հայերեն լեզու")},
        {"georgian", QStringLiteral("ქართული ენა")},
        {"devanagari", QStringLiteral("हिन्दी क्षत्रिय")},
        {"bengali", QStringLiteral("বাংলা ভাষা")},
        {"tamil", QStringLiteral("தமிழ் ஸ்ரீ")},
        {"thai", QStringLiteral("ภาษาไทย น้ำ")},
        {"khmer", QStringLiteral("ភាសាខ្មែរ")},
        {"ethiopic", QStringLiteral("ኢትዮጵያ")},
        {"chinese simplified", QStringLiteral("简体中文测试")},
        {"chinese traditional", QStringLiteral("繁體中文測試")},
        {"japanese", QStringLiteral("日本語のテキスト カタカナ")},
        {"korean", QStringLiteral("한국어 텍스트")},
        {"joiners between letters", QStringLiteral("a\u200Db a\u200Cb")},
        {"variation selectors", QStringLiteral("\u2764\uFE0F \u203C\uFE0F \u263A\uFE0F \u2764\uFE0E")},
        {"zwj sequences", QStringLiteral("🤷‍♀️ 👩‍👩‍👧‍👦 🏳️‍🌈")},
        {"skin tones", QStringLiteral("👍🏽 👩🏿‍💻 👋🏻")},
        {"flags", QStringLiteral("🇺🇸 🇯🇵 🇩🇪")},
        {"tag sequences", QStringLiteral("🏴󠁧󠁢󠁳󠁣󠁴󠁿 🏴󠁧󠁢󠁷󠁬󠁳󠁿")},
        {"keycaps", QStringLiteral("1️⃣ #️⃣ *️⃣")},
        {"recent emoji", QStringLiteral("🦺 🫠 🪿")},
        {"emoji inside words", QStringLiteral("Party🎉time 😂ok")},
        {"hebrew", QStringLiteral("שלום עולם"), true},
        {"arabic", QStringLiteral("العربية لا"), true},
        {"persian with non-joiner", QStringLiteral("می‌خواهم فارسی"), true},
        {"only a joiner", QStringLiteral("\u200D")},
        {"only variation selectors", QStringLiteral("\uFE0F\uFE0F")},
        {"replacement character", QStringLiteral("broken \uFFFD here")},
        {"lone surrogate half", QStringLiteral("broken ") + QChar(0xD800) + QStringLiteral(" here"), false,
         QStringLiteral("broken \uFFFD here")},
    };
    return list;
}

QList<Message> sampleMessages()
{
    QList<Message> out;
    for (const Sample& s : samples())
        out.append(message(out.size() + 1, s.text, at(out.size())));
    return out;
}

// Writes the transcript of `messages` alone (no cover, no declaration).
QString writeTranscript(const QList<Message>& messages, const QTemporaryDir& dir, const QString& name = "out.pdf")
{
    ExportDocument doc = document(messages);
    doc.options.includeCover = doc.options.includeDeclaration = false;
    const QString path = dir.filePath(name);
    PDFExporter::write(doc, path);
    return path;
}

// The page's lines after the first message header and before the footer: one message's body.
QString bodyOf(const QString& pageText)
{
    QStringList body;
    bool inside = false;
    for (const QString& line : pageText.split(u'\n')) {
        if (line.trimmed().startsWith(QStringLiteral("Page ")))
            break;
        if (inside)
            body.append(line);
        else if (line.contains(QStringLiteral("Alex Rivera")) && line.contains(QStringLiteral("2024")))
            inside = true;
    }
    return body.join(u'\n');
}

// Every character but white space and poppler's own direction marks, sorted.
QList<char32_t> characters(const QString& text)
{
    QList<char32_t> out;
    for (const char32_t c : text.toUcs4()) {
        if (!QChar::isSpace(c) && c != 0x202A && c != 0x202B && c != 0x202C)
            out.append(c);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QString withoutSpace(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// The text mupdf reads, or a null string when mutool is not installed.
QString mupdfText(const QString& pdf)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty())
        return QString();
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"),
                 {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
                  QStringLiteral("-o"), QStringLiteral("-"), pdf});
    if (!mutool.waitForFinished(120'000) || mutool.exitCode() != 0)
        qFatal("mutool failed on %s", qPrintable(pdf));
    return QString::fromUtf8(mutool.readAllStandardOutput());
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPdfText : public QObject
{
    Q_OBJECT

private slots:
    void readBackExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QString>("expected");
        for (const Sample& s : samples())
            QTest::addRow("%s", s.name) << s.text << s.rightToLeft << (s.expected.isNull() ? s.text : s.expected);
    }

    // poppler gives every message back exactly (white space aside); right-to-left runs keep every
    // character, in an order of poppler's making.
    void readBackExactly()
    {
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const Pdf pdf(writeTranscript({message(1, text, at(0))}, dir));
        const QString body = bodyOf(pdf.text(0));
        if (rightToLeft)
            QCOMPARE(characters(body), characters(expected));
        else
            QCOMPARE(withoutSpace(body), withoutSpace(expected));
    }

    // Every sample shapes to real glyphs (no missing-glyph box), taken only from the Noto fonts,
    // emoji in colour; mupdf, which ignores ActualText, finds no character the messages lack.
    void realGlyphsNothingInserted()
    {
        {
            const pdf::Typesetter ts; // one typesetter at a time: it holds the PDF's font map
            for (const pdf::Font& font : {pdf::Font{pdf::Font::sans, 11}, pdf::Font{pdf::Font::sans, 10, true},
                                          pdf::Font{pdf::Font::mono, 9.5}}) {
                for (const Sample& s : samples())
                    QVERIFY2(ts.missingGlyphs(s.text, font) == 0, s.name);
            }
            // The check sees a missing glyph: a control character has none in any font.
            QCOMPARE(ts.missingGlyphs(QStringLiteral("a\u0001b"), pdf::Font{}), 1);
        }

        QTemporaryDir dir;
        const QString path = writeTranscript(sampleMessages(), dir);
        auto doc = Poppler::Document::load(path);
        QVERIFY(doc);
        for (const Poppler::FontInfo& font : doc->fonts()) {
            if (font.type() == Poppler::FontInfo::Type3)
                continue; // the invisible font that carries the characters of colour emoji
            QVERIFY2(font.name().contains(QStringLiteral("+Noto")), qPrintable(font.name()));
            QVERIFY(font.isEmbedded() && font.isSubset());
        }
        QRect coloured;
        for (int p = 0; p < doc->numPages(); ++p)
            coloured |= colouredArea(doc->page(p)->renderToImage(72, 72));
        QVERIFY2(!coloured.isEmpty(), "emoji are drawn in colour");

        const QString mupdf = mupdfText(path);
        if (mupdf.isNull())
            QSKIP("mutool (mupdf-tools) is not installed");
        // The page furniture: names, dates, page numbers, and the header's "Times in ZONE".
        QString allowed = QStringLiteral("AlexRivera0123456789:,APMMarPageof") + QChar(0xFFFD) +
                          QStringLiteral("Times in ") + ExportDocument().timeZoneID();
        // mupdf reads glyphs by their own character map: a letter and its mark drawn as one glyph
        // as the composed letter, a vowel drawn as two glyphs as its parts (Thai sara am), a
        // ligature as its presentation form (Arabic lam-alef). Each must come from the messages'
        // characters: equal to one, or composed or decomposed from them.
        for (const Sample& s : samples())
            allowed += s.text + s.text.normalized(QString::NormalizationForm_C) +
                       s.text.normalized(QString::NormalizationForm_KD);
        const QList<uint> allowedCharacters = allowed.toUcs4();
        for (const char32_t c : mupdf.toUcs4()) {
            if (QChar::isSpace(c) || allowedCharacters.contains(c))
                continue;
            const QList<uint> parts =
                QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD).toUcs4();
            for (const uint part : parts) {
                if (!allowedCharacters.contains(part))
                    QFAIL(qPrintable(QStringLiteral("mupdf reads U+%1").arg(quint32(c), 4, 16, QChar(u'0'))));
            }
        }
    }

    // A word longer than the line and a very long message break without adding anything: no
    // hyphen (neither in the text layer nor as mupdf reads it), no line break the sender never
    // typed, every character back.
    void longWordsBreakWithoutAdding_data()
    {
        QTest::addColumn<QString>("text");
        QString word;
        while (word.size() < 3000)
            word += QStringLiteral("Supercalifragilisticexpialidocious");
        QTest::addRow("a 3,000-character word") << word;
        QTest::addRow("a long address")
            << QStringLiteral("https://example.com/") + QString(400, u'a') + QStringLiteral("/account/0123456789");
        QString noBlank;
        for (int i = 0; noBlank.size() < 100'000; ++i)
            noBlank += QStringLiteral("x%1").arg(i % 10);
        QTest::addRow("100,000 characters without a blank") << noBlank.left(100'000);
    }

    void longWordsBreakWithoutAdding()
    {
        QFETCH(QString, text);
        ExportDocument doc = document({message(1, text, at(0)), message(2, "end", at(1))});
        QVERIFY(pdf::buildTranscript(doc).plainText().contains(text + u'\n'));
        QTemporaryDir dir;
        const QString path = writeTranscript(doc.messages, dir);
        const Pdf pdf(path);
        QString all; // the pages without their furniture: the title above, the footer below
        for (int p = 0; p < pdf.pages(); ++p)
            all += pdf.text(p).section(QStringLiteral("Page "), 0, 0).trimmed().section(u'\n', 1);
        QVERIFY(withoutSpace(all).contains(withoutSpace(text) + QStringLiteral("Mar7")));
        for (const QChar hyphen : {QChar(0x2010), QChar(0x00AD), QChar(u'-')})
            QVERIFY(!all.contains(hyphen));
        const QString mupdf = mupdfText(path);
        if (mupdf.isNull())
            QSKIP("mutool (mupdf-tools) is not installed");
        for (const QChar hyphen : {QChar(0x2010), QChar(0x00AD), QChar(u'-')})
            QVERIFY(!mupdf.contains(hyphen));
    }

    // Two exports of the same messages with the same options are the same file, byte for byte:
    // the document's times come from the export time, reactions keep their loaded order, and the
    // emoji's invisible glyphs are numbered by first use.
    void sameInputSameBytes()
    {
        QList<Message> messages = sampleMessages();
        messages[0].reactions = {Reaction{QStringLiteral("\u2764\uFE0F"), false, QStringLiteral("+15551234567")},
                                 Reaction{QStringLiteral("\U0001F602"), true, std::nullopt}};
        ExportDocument doc = document(messages);
        doc.options.bates.enabled = true;
        QTemporaryDir dir;
        PDFExporter::write(doc, dir.filePath("a.pdf"));
        PDFExporter::write(doc, dir.filePath("b.pdf"));
        const QByteArray a = bytesOf(dir.filePath("a.pdf"));
        QVERIFY(a.size() > 1000);
        QVERIFY(a == bytesOf(dir.filePath("b.pdf")));
    }

    // A message's header line never ends a page without the first line of its body; it still
    // opens a page of its own when what follows is taller than a page.
    void headerKeptWithItsBody_data()
    {
        QTest::addColumn<QList<double>>("heights"); // line heights, in paragraphs of one line
        QTest::addColumn<QList<bool>>("keep");      // which are kept with the next
        QTest::addColumn<QList<int>>("firsts");     // the first line of every page
        QTest::addRow("body fits after the header") << QList<double>{40, 40, 10, 10} << QList<bool>{0, 0, 1, 0}
                                                    << QList<int>{0};
        QTest::addRow("body would spill: header moves") << QList<double>{40, 40, 10, 20}
                                                        << QList<bool>{0, 0, 1, 0} << QList<int>{0, 2};
        QTest::addRow("header on an empty page stays") << QList<double>{10, 200} << QList<bool>{1, 0}
                                                       << QList<int>{0, 1};
        QTest::addRow("last line of the text") << QList<double>{90, 10} << QList<bool>{0, 1} << QList<int>{0};
    }

    void headerKeptWithItsBody()
    {
        QFETCH(QList<double>, heights);
        QFETCH(QList<bool>, keep);
        QFETCH(QList<int>, firsts);
        std::vector<pdf::Line> lines;
        for (int i = 0; i < heights.size(); ++i)
            lines.push_back(pdf::Line{i, 0, 0, heights[i], heights[i] * 0.8, keep[i]});
        QList<int> got;
        for (const pdf::PageRange& r : pdf::Typesetter::pageRanges(lines, 100))
            got.append(r.first);
        QCOMPARE(got, firsts);

        // Through the writer: no page's last text line is a message header.
        QList<Message> messages;
        for (int i = 0; i < 60; ++i)
            messages.append(message(i + 1, QStringLiteral("line of the body %1 ").arg(i).repeated(1 + i % 7), at(i)));
        QTemporaryDir dir;
        const Pdf pdf(writeTranscript(messages, dir));
        QVERIFY(pdf.pages() > 2);
        for (int p = 0; p < pdf.pages(); ++p) {
            const QStringList pageLines = pdf.text(p).section(QStringLiteral("Page "), 0, 0).trimmed().split(u'\n');
            QVERIFY2(!pageLines.last().contains(QStringLiteral("Alex Rivera")), qPrintable(pageLines.last()));
        }
    }

    // A line-height multiple makes every line of the paragraph that much taller.
    void lineHeightMultipleApplied()
    {
        const pdf::Typesetter ts;
        const QString text = QStringLiteral("words that wrap over several lines of a narrow column ").repeated(4);
        pdf::ParagraphStyle plainStyle;
        pdf::ParagraphStyle tall;
        tall.lineHeightMultiple = 1.12;
        pdf::StyledText a;
        a.append(text + u'\n', pdf::Font{}, pdf::grey::black, plainStyle);
        pdf::StyledText b;
        b.append(text + u'\n', pdf::Font{}, pdf::grey::black, tall);
        const auto plainLines = ts.layOut(a, 200);
        const auto tallLines = ts.layOut(b, 200);
        QVERIFY(plainLines.size() > 3);
        QCOMPARE(tallLines.size(), plainLines.size());
        for (std::size_t i = 0; i < plainLines.size(); ++i)
            QVERIFY(qAbs(tallLines[i].height - 1.12 * plainLines[i].height) < 0.01);
    }

    // The Bates label, whole however long, and "Page N of M" never share a spot of the footer.
    void batesLabelKeepsClearOfPageNumber_data()
    {
        QTest::addColumn<int>("prefixLength");
        QTest::addRow("usual") << 5;
        QTest::addRow("reaches the centre") << 40;
        QTest::addRow("200 characters") << 200;
    }

    void batesLabelKeepsClearOfPageNumber()
    {
        QFETCH(int, prefixLength);
        ExportDocument doc = document({message(1, "hello", at(0))});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        doc.options.bates.enabled = true;
        doc.options.bates.prefix = QString(prefixLength, u'B');
        QTemporaryDir dir;
        const QString path = dir.filePath("out.pdf");
        PDFExporter::write(doc, path);
        const Pdf pdf(path);
        QRectF label;
        QRectF page;
        for (const Word& w : pdf.words(0)) {
            if (w.box.top() < 740)
                continue;
            if (w.text.startsWith(u'B'))
                label |= w.box;
            else
                page |= w.box;
        }
        QVERIFY(!page.isEmpty());
        QVERIFY2(page.right() + 6 < label.left(),
                 qPrintable(QStringLiteral("%1 %2").arg(page.right()).arg(label.left())));
        QVERIFY(label.right() < 559 && page.left() >= 53);
        QVERIFY(pdf.text(0).contains(doc.options.bates.prefix + QStringLiteral("000001")));
    }
};

QTEST_GUILESS_MAIN(TestPdfText)
#include "tst_pdftext.moc"
