#pragma once
// The few pieces of Internet mail an RSMF file is made of: header text for names in any script
// (RFC 2047 encoded words, UTF-8, base64 "B" encoding), mailboxes (RFC 5322), a plain-text body in
// quoted-printable (RFC 2045, UTF-8, lines of at most 76 characters, CRLF line ends), and base64 in
// lines of 76 characters. Every function returns 7-bit ASCII bytes.
//
// Encoded words never split a UTF-8 sequence, so each word decodes on its own; a name of plain
// printable ASCII stays as written (quoted when it holds RFC 5322 specials).

#include <QByteArray>
#include <QString>

namespace trovane::mime {

// Header text: `text` as written when it is printable ASCII, else encoded words of at most 75
// characters joined by CRLF and a blank (a folded header line).
QByteArray headerText(const QString& text);
// "Display Name <address>", the name quoted or encoded as needed; "<address>" when the name is
// empty; `address` may be empty ("Name <>").
QByteArray mailbox(const QString& name, const QString& address);
// The body's bytes (UTF-8, "\n" or "\r\n" line ends) as quoted-printable with CRLF line ends.
QByteArray quotedPrintable(const QByteArray& utf8);
// Folds a header field "Name: value" so no line exceeds 78 characters where a blank allows it.
QByteArray foldHeader(const QByteArray& name, const QByteArray& value);

// Decoding, for the validator and the tests.
QString decodeHeaderText(const QByteArray& value);
QByteArray decodeQuotedPrintable(const QByteArray& encoded);

} // namespace trovane::mime
