#pragma once
// Texts with a count in them. Each is one key holding "%n" for the count and "(s)" where English
// adds its plural ending ("%n message(s)"), looked up through Qt's translation with the count
// (QCoreApplication::translate(context, key, nullptr, n)), so a translation can give a language its
// own plural forms. English is the program's own language: its forms come from a translator that
// `counted` installs on first use, which drops "(s)" for exactly one and writes "s" otherwise.
//
// Threads: the first call must come from the main thread (it installs the translator).

#include <QString>

namespace trovane {

// The key's text for `n`: counted("%n message(s)", 1) is "1 message"; 0 and 2 give "messages".
QString counted(const char* key, int n);

} // namespace trovane
