/*
 * Encodes and decodes the mail pieces of an RSMF file. isPlainAscii decides whether text may stand
 * as written; otherwise headerText and mailbox fall back to encodedWords. quotedPrintable writes
 * the body with soft breaks, and foldHeader breaks long header lines at blanks. decodeHeaderText
 * and decodeQuotedPrintable reverse the encodings, the former calling the latter for "Q" words.
 */
#include "mime.h"

#include <QList>

namespace trovane::mime {

namespace {

// True only when every character lies in 0x20 to 0x7e, so tabs, line ends and any non-ASCII
// character fail; empty text counts as plain.
bool isPlainAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// The encoded words of `text`: each "=?UTF-8?B?…?=" at most 75 characters, whole UTF-8 sequences.
QList<QByteArray> encodedWords(const QString& text)
{
    constexpr int maxPayload = 45; // 45 bytes → 60 base64 characters; with "=?UTF-8?B?" and "?=" 72
    const QByteArray utf8 = text.toUtf8();
    QList<QByteArray> words;
    qsizetype start = 0;
    while (start < utf8.size()) {
        // Each word takes up to 45 bytes: 100 bytes of UTF-8 give words of 45, 45 and 10 bytes,
        // one fewer wherever a multi-byte character would straddle the cut, which then starts the
        // next word.
        qsizetype end = std::min<qsizetype>(start + maxPayload, utf8.size());
        // Back off to the start of a UTF-8 sequence (never end on a continuation byte's middle).
        while (end < utf8.size() && end > start && (static_cast<unsigned char>(utf8[end]) & 0xc0) == 0x80)
            --end;
        words.append("=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=");
        start = end;
    }
    return words;
}

} // namespace

QByteArray headerText(const QString& text)
{
    if (isPlainAscii(text))
        return text.toLatin1();
    // Joining with CRLF and a blank folds the header; decodeHeaderText later drops that blank
    // between two encoded words.
    return encodedWords(text).join("\r\n ");
}

QByteArray mailbox(const QString& name, const QString& address)
{
    const QByteArray angle = "<" + address.toUtf8() + ">";
    if (name.isEmpty())
        return angle;
    // A non-ASCII name becomes encoded words, which need no quoting.
    if (!isPlainAscii(name))
        return headerText(name) + " " + angle;
    // A name containing any of these bytes is written as a quoted string, with '"' and '\' escaped
    // by a backslash: Doe, Jane gives "Doe, Jane" <address>.
    static const QByteArray specials = "()<>[]:;@\\,.\"";
    const QByteArray latin = name.toLatin1();
    bool needsQuotes = false;
    for (const char c : latin)
        needsQuotes = needsQuotes || specials.contains(c);
    if (!needsQuotes)
        return latin + " " + angle;
    QByteArray quoted = "\"";
    for (const char c : latin) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" " + angle;
}

QByteArray quotedPrintable(const QByteArray& utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 4);
    qsizetype column = 0;
    const auto put = [&](const QByteArray& token) {
        // Tokens are never split, so an escape such as "=C3" stays whole; at most 75 characters
        // plus the soft break's "=" keeps each line within 76.
        if (column + token.size() > 75) { // room for the soft break's "="
            out += "=\r\n";
            column = 0;
        }
        out += token;
        column += token.size();
    };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // A CR directly before LF is dropped and the LF writes the CRLF; a lone CR is not plain
        // and is escaped as =0D.
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            continue; // the "\n" that follows ends the line
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        // A blank is escaped when a line end or the end of data follows, so no line ends in a bare
        // blank: "a \n" gives "a=20\r\n".
        const bool lineEndFollows = i + 1 >= utf8.size() || utf8[i + 1] == '\n' || utf8[i + 1] == '\r';
        const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndFollows);
        if (plain) {
            put(QByteArray(1, char(c)));
        } else {
            // High nibble then low nibble: byte 0xC3 becomes "=C3".
            const char escaped[] = {'=', hex[c >> 4], hex[c & 15]};
            put(QByteArray(escaped, 3));
        }
    }
    return out;
}

QByteArray foldHeader(const QByteArray& name, const QByteArray& value)
{
    QByteArray out = name + ":";
    // The column counts from after "Name:"; every word is then written with its leading blank.
    qsizetype column = out.size();
    // Existing folds (CRLF + blank) are kept; other blanks are places to fold.
    const QList<QByteArray> lines = value.split('\n');
    for (qsizetype l = 0; l < lines.size(); ++l) {
        QByteArray line = lines[l];
        if (line.endsWith('\r'))
            line.chop(1);
        if (l > 0) {
            out += "\r\n";
            column = 0;
        }
        const QList<QByteArray> words = line.split(' ');
        for (qsizetype w = 0; w < words.size(); ++w) {
            const QByteArray& word = words[w];
            if (l > 0 && w == 0 && word.isEmpty())
                continue; // the blank that starts a folded line is written below
            // column > 1 means a word too long for any line stands alone on its line instead of
            // producing empty lines.
            if (column > 1 && column + 1 + word.size() > 78) {
                out += "\r\n";
                column = 0;
            }
            out += ' ';
            out += word;
            column += 1 + word.size();
        }
    }
    return out;
}

QString decodeHeaderText(const QByteArray& value)
{
    // Unfold, then decode each encoded word; blanks between two encoded words are dropped.
    QByteArray unfolded = value;
    // Unfolding turns CRLF plus a blank or tab into a single blank, so encoded words meet only
    // across blanks.
    unfolded.replace("\r\n", "\n");
    unfolded.replace("\n ", " ");
    unfolded.replace("\n\t", " ");
    QByteArray utf8;
    qsizetype i = 0;
    bool lastWasEncoded = false;
    QByteArray pendingBlanks;
    while (i < unfolded.size()) {
        if (unfolded.mid(i, 2) == "=?") {
            const qsizetype q1 = unfolded.indexOf('?', i + 2);
            const qsizetype q2 = q1 < 0 ? -1 : unfolded.indexOf('?', q1 + 1);
            const qsizetype close = q2 < 0 ? -1 : unfolded.indexOf("?=", q2 + 1);
            // Without a complete "=?charset?encoding?payload?=", or with a charset other than
            // UTF-8, the "=" falls through and is copied as plain text.
            if (close > 0) {
                const QByteArray charset = unfolded.mid(i + 2, q1 - i - 2).toLower();
                const QByteArray encoding = unfolded.mid(q1 + 1, q2 - q1 - 1).toUpper();
                const QByteArray payload = unfolded.mid(q2 + 1, close - q2 - 1);
                if (charset == "utf-8" && (encoding == "B" || encoding == "Q")) {
                    // Blanks after plain text are kept; blanks between two encoded words are
                    // dropped, so the two words join directly.
                    if (!lastWasEncoded)
                        utf8 += pendingBlanks;
                    pendingBlanks.clear();
                    if (encoding == "B") {
                        utf8 += QByteArray::fromBase64(payload);
                    } else {
                        QByteArray q = payload;
                        // In the Q encoding an underscore stands for a space.
                        q.replace('_', ' ');
                        utf8 += decodeQuotedPrintable(q);
                    }
                    lastWasEncoded = true;
                    i = close + 2;
                    continue;
                }
            }
        }
        const char c = unfolded[i++];
        // Blanks wait in pendingBlanks until the next token decides whether they are kept.
        if (c == ' ' || c == '\t') {
            pendingBlanks += c;
            continue;
        }
        utf8 += pendingBlanks;
        pendingBlanks.clear();
        utf8 += c;
        lastWasEncoded = false;
    }
    utf8 += pendingBlanks;
    return QString::fromUtf8(utf8);
}

QByteArray decodeQuotedPrintable(const QByteArray& encoded)
{
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '=') {
            out += c;
            continue;
        }
        // A soft break, "=" before CRLF or before a bare LF, is removed together with its line
        // end.
        if (encoded.mid(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        if (i + 1 < encoded.size() && encoded[i + 1] == '\n') {
            i += 1;
            continue;
        }
        bool ok = false;
        // Two hex digits give one byte; anything else, such as "=ZZ", keeps the "=" and carries on
        // with the next character.
        const int value = encoded.mid(i + 1, 2).toInt(&ok, 16);
        if (ok) {
            out += char(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace trovane::mime
