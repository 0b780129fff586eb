#pragma once
// Row helpers of the fixture builder (fixturebuilder.cpp) shared by the files that write the
// ready-made databases.

#include "fixturebuilder.h"

namespace trovane::testsupport {

namespace detail {
// In fixturebuilder.cpp.
QString tapbackText(int type, const QString& target);
// A system message row (group renamed, member added…), from `from` (0: the account holder).
MessageRow systemRow(qint64 chat,
                     qint64 from,
                     qint64 date,
                     int itemType,
                     int action,
                     std::optional<QString> title,
                     qint64 other);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray vcard(const QString& name, const QString& phone, const QString& email);
} // namespace detail

} // namespace trovane::testsupport
