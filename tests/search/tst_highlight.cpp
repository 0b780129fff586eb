// Highlighting: snippets with the index's markers, and search terms inside a message body counted in
// whole characters, with combining marks, emoji sequences, flags, surrogate pairs and lower-casing
// that changes the length of the text.

#include "search/highlight.h"

#include <QTest>

using namespace trovane;

namespace {

// The runs with highlighted ones in brackets; also checks the runs' shape.
QString render(const StyledText& styled)
{
    QString out;
    // If the runs break their rules, render returns a marker string in place of the text, so
    // QCOMPARE fails with the reason: an empty run, or two neighbouring runs with the same
    // highlight that should have been one.
    for (qsizetype i = 0; i < styled.runs.size(); ++i) {
        const StyledRun& run = styled.runs[i];
        if (run.text.isEmpty())
            return QStringLiteral("<empty run>");
        if (i > 0 && styled.runs[i - 1].highlighted == run.highlighted)
            return QStringLiteral("<neighbouring runs alike>");
        // A highlighted run is wrapped in brackets, which makes run boundaries visible in the
        // compared string.
        out += run.highlighted ? u'[' + run.text + u']' : run.text;
    }
    return out;
}

} // namespace

class TestHighlight : public QObject
{
    Q_OBJECT

private slots:
    void snippet_data()
    {
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QString>("expected");
        QTest::addRow("one match") << QStringLiteral("…we met at the\u0002cafe\u0003 on Main…")
                                   << QStringLiteral("…we met at the[cafe] on Main…");
        QTest::addRow("two matches") << QStringLiteral("\u0002a\u0003 b \u0002c\u0003")
                                     << QStringLiteral("[a] b [c]");
        QTest::addRow("no markers") << QStringLiteral("plain text") << QStringLiteral("plain text");
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("unbalanced opening") << QStringLiteral("ab\u0002cd") << QStringLiteral("ab[cd]");
        QTest::addRow("closing without opening") << QStringLiteral("ab\u0003cd") << QStringLiteral("abcd");
        QTest::addRow("opened twice") << QStringLiteral("a\u0002b\u0002c\u0003d") << QStringLiteral("a[bc]d");
        // When only markers remain, nothing is left to show and no runs are produced.
        QTest::addRow("markers only") << QStringLiteral("\u0002\u0003\u0003\u0002") << QString();
        // A marker pair around a joined emoji sequence keeps the whole sequence in one run.
        QTest::addRow("marker around emoji")
            << QStringLiteral("x\u0002👨‍👩‍👧\u0003y") << QStringLiteral("x[👨‍👩‍👧]y");
    }

    void snippet()
    {
        QFETCH(QString, snippet);
        QFETCH(QString, expected);
        const StyledText styled = Highlight::snippet(snippet);
        QCOMPARE(render(styled), expected);
        QCOMPARE(styled.strength, HighlightStrength::snippet);
    }

    // The index marks whole tokens; marked again with the terms, the snippet marks what the
    // opened message marks.
    void snippetMarkedAsTheMessage_data()
    {
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QString>("expected");
        // With terms the snippet is marked again, so the index's mark over 京国 narrows to the term
        // 京.
        QTest::addRow("a character inside pairs") << QStringLiteral("The conference was at 東\u0002京国\u0003際…")
                                                  << QStringList{"京"} << QStringLiteral("The conference was at 東[京]国際…");
        QTest::addRow("words as the index marked them") << QStringLiteral("…we met at the \u0002cafe\u0003 on Main…")
                                                        << QStringList{"cafe"} << QStringLiteral("…we met at the [cafe] on Main…");
        // The typed straight apostrophe matches the curly one in That’s.
        QTest::addRow("an apostrophe word") << QStringLiteral("\u0002That’s\u0003 amazing") << QStringList{"that's"}
                                            << QStringLiteral("[That’s] amazing");
        // With no terms the index's own marks stay as they are.
        QTest::addRow("no terms: the index's marks") << QStringLiteral("a \u0002b\u0003") << QStringList{}
                                                     << QStringLiteral("a [b]");
    }

    void snippetMarkedAsTheMessage()
    {
        QFETCH(QString, snippet);
        QFETCH(QStringList, terms);
        QFETCH(QString, expected);
        const StyledText styled = Highlight::snippet(snippet, terms);
        QCOMPARE(render(styled), expected);
        QCOMPARE(styled.strength, HighlightStrength::snippet);
    }

    void snippetRuns()
    {
        const StyledText styled =
            Highlight::snippet(QStringLiteral("…we met at the\u0002cafe\u0003 on Main…"));
        // Runs split exactly at the marker positions, and no space is added or removed around
        // them.
        QCOMPARE(styled.runs, (QList<StyledRun>{{QStringLiteral("…we met at the"), false},
                                                {QStringLiteral("cafe"), true},
                                                {QStringLiteral(" on Main…"), false}}));
        // An empty snippet has no runs at all, not one empty run.
        QCOMPARE(Highlight::snippet(QString()).runs, QList<StyledRun>());
        // A snippet's highlight is drawn lighter than a message's: 0.35 against 0.45.
        QCOMPARE(backgroundOpacity(HighlightStrength::snippet), 0.35);
        QCOMPARE(backgroundOpacity(HighlightStrength::message), 0.45);
    }

    void text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QString>("expected");
        // Each row converts UTF-8 literals with QString::fromUtf8, so the source's emoji and
        // scripts arrive intact.
        auto row = [](const char* name, const char* text, QStringList terms, const char* expected) {
            QTest::addRow("%s", name) << QString::fromUtf8(text) << terms << QString::fromUtf8(expected);
        };
        // Whole words found by their beginning, as the search finds them: never letters inside a word.
        row("prefix marks the whole word", "Pizzas and pizza", {"pizza"}, "[Pizzas] and [pizza]");
        // "an" occurs twice in Banana but never at the start of a word, so nothing is marked.
        row("inside a word is not a match", "Banana", {"an"}, "Banana");
        row("end of a word is not a match", "Hello, HELLO world", {"llo"}, "Hello, HELLO world");
        row("diacritics folded", "café", {"cafe"}, "[café]");
        // The base letter is followed by a combining acute, and the bracket takes in the mark, so
        // a highlight never splits a character.
        row("decomposed diacritic", "cafe\u0301 cafe", {"cafe"}, "[cafe\u0301] [cafe]");
        row("decomposed term", "cafe\u0301!", {"CAFE\u0301"}, "[cafe\u0301]!");
        // "its" and "obrien" match words with an apostrophe inside, and the whole word, O'Brien's,
        // is marked; don't matches neither term.
        row("apostrophes inside words", "It’s O'Brien's, don't", {"its", "obrien"}, "[It’s] [O'Brien's], don't");
        // don't matches don’t and dont, but not "don t", where a space splits the word.
        row("apostrophe typed or not", "don’t dont don t", {"don't"}, "[don’t] [dont] don t");
        row("quotes around a word are not the word", "'quoted'", {"quoted"}, "'[quoted]'");
        row("no terms", "hello", {}, "hello");
        // An empty term and a punctuation-only term mark nothing.
        row("an empty term", "hello", {""}, "hello");
        row("punctuation term", "a?b", {"?"}, "a?b");
        // "he" is also a prefix of hello; overlapping matches give one run, not nested or split
        // ones.
        row("terms are independent", "hello", {"hello", "he"}, "[hello]");
        row("two terms, two words", "ab cd", {"ab", "cd"}, "[ab] [cd]");
        row("term longer than the word", "ab", {"abc"}, "ab");
        row("empty text", "", {"a"}, "");
        row("combining marks", "e\u0301te\u0301 ne\u0301", {"ete", "n"}, "[e\u0301te\u0301] [ne\u0301]");
        // İ folds to i; its lower-case form is two UTF-16 units.
        row("dotted capital I", "İSTANBUL İzmir", {"izmir"}, "İSTANBUL [İzmir]");
        // Each İ lower-cases to two UTF-16 units, so before "ok" the folded text is two units
        // longer. The mark must still land on "ok" in the original text.
        row("lengthened before the match", "İİ 👨‍👩‍👧 ok", {"ok"},
            "İİ 👨‍👩‍👧 [ok]");
        // The term's own İ is folded the same way, so "İz" matches İzmir.
        row("term with a dotted capital", "İzmir", {"İz"}, "[İzmir]");
        row("emoji sequence", "hi 👨‍👩‍👧 there 👨‍👩‍👧", {"👨‍👩‍👧"},
            "hi [👨‍👩‍👧] there [👨‍👩‍👧]");
        // 👩 inside the joined family sequence is not a whole character, so nothing is marked.
        row("part of an emoji sequence", "👨‍👩‍👧", {"👩"}, "👨‍👩‍👧");
        row("skin tone found by the plain emoji", "👍🏽 👍", {"👍"}, "[👍🏽] [👍]");
        row("variation selector ignored", "❤️ ❤", {"❤"}, "[❤️] [❤]");
        row("emoji inside a word", "hi👋there", {"👋"}, "hi[👋]there");
        // A flag is a pair of regional indicators. 🇷🇩 spans the border between two flags and does
        // not match.
        row("flags", "🇫🇷🇩🇪 x", {"🇩🇪"}, "🇫🇷[🇩🇪] x");
        row("regional indicators across two flags", "🇫🇷🇩🇪", {"🇷🇩"}, "🇫🇷🇩🇪");
        // A capital stored as a surrogate pair matches its lower-case term, and the whole word is
        // marked.
        row("surrogate pairs with case", "𐐀𐐁x", {"𐐨"}, "[𐐀𐐁x]");
        // 𝐀 has no case, while the term's B folds to b, so the prefix matches.
        row("surrogate pairs without case", "𝐀bc", {"𝐀B"}, "[𝐀bc]");
        // CRLF counts as a break, so b starts a word.
        row("CRLF", "a\r\nb", {"b"}, "a\r\n[b]");
        // Scripts without spaces: the term's characters wherever they occur in a row.
        row("Chinese substring", "東京都庁で会いましょう", {"京都"}, "東[京都]庁で会いましょう");
        row("Japanese substring", "東京都庁で会いましょう", {"会いま"}, "東京都庁で[会いま]しょう");
        row("last characters of a run", "東京", {"京"}, "東[京]");
        // One character typed alone is found in the pairs it begins: it alone is marked.
        row("one character inside a run", "東京国際フォーラム, 京都で", {"京"}, "東[京]国際フォーラム, [京]都で");
        // In scripts without spaces, a term is matched as a run of characters rather than as the
        // start of a word.
        row("one voiced kana", "がいぎ", {"が"}, "[が]いぎ");
        row("one Thai character", "ไทยแลนด์", {"แ"}, "ไทย[แ]ลนด์");
        row("Thai substring", "ไทยแลนด์", {"แลน"}, "ไทย[แลน]ด์");
        // 東 and 都 are not next to each other, so the term does not match.
        row("characters not in a row", "東京都", {"東都"}, "東京都");
    }

    void text()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, terms);
        QFETCH(QString, expected);
        const StyledText styled = Highlight::text(text, terms);
        QCOMPARE(render(styled), expected);
        // plainText joins the runs back into the exact input, which shows highlighting never adds,
        // drops or changes a character.
        QCOMPARE(styled.plainText(), text);
        QCOMPARE(styled.strength, HighlightStrength::message);
    }
};

QTEST_GUILESS_MAIN(TestHighlight)
#include "tst_highlight.moc"
