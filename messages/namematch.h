#pragma once
// Finds a file whose recorded name was changed in transit. A Mac keeps file names decomposed
// (NFD) while the database records them as typed (usually composed, NFC), and a copy made by
// another system, an archive or a backup may hold either form; a copy onto a volume that ignores
// letter case may change that too. So a name not found exactly is looked for in its other
// Unicode forms and, failing that, apart from letter case, folder by folder. A name that matches
// more than one entry is never guessed at: the lookup names every candidate and chooses none.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace trovane {

struct NameMatch
{
    enum class Kind
    {
        none,      // nothing matches
        exact,     // the recorded name itself
        otherForm, // the same letters in another Unicode normalization form
        otherCase, // the same name apart from letter case (and form)
        ambiguous, // more than one entry matches in the first way that matched at all
    };
    Kind kind = Kind::none;
    QString name;           // the entry found (exact, otherForm, otherCase)
    QStringList candidates; // ambiguous: every entry that matched, in code-point order
    Kind ambiguousWay = Kind::none; // ambiguous: otherForm or otherCase
};

// `names`: the entries of one folder. The recorded name itself wins whenever it is present.
NameMatch matchName(const QString& wanted, const QStringList& names);

// The same key for names equal apart from letter case and Unicode normalization form.
QString caselessKey(const QString& name);

// "NFC", "NFD", or "neither NFC nor NFD".
QString normalizationFormName(const QString& name);

// A relative path ("a/b/c") looked up segment by segment below some root.
struct PathMatch
{
    std::optional<QString> found; // the path as it exists, when one entry was found at every level
    bool otherForm = false;       // some segment was found in another normalization form
    bool otherCase = false;       // some segment was found apart from letter case
    QString problem;              // why nothing was chosen although entries resemble the name

    bool differs() const { return otherForm || otherCase; }
};

// `exists(path)` tells whether the relative path exists as written; `list(folder)` gives the
// entries of a relative folder ("" for the root). Empty and "." segments are skipped; the caller
// refuses "..".
PathMatch matchPath(const QString& recorded,
                    const std::function<bool(const QString&)>& exists,
                    const std::function<QStringList(const QString&)>& list);

// The sentence a record prints when the file used is not named exactly as the database records
// it: which file, and how its name differs. Empty when the names are the same.
QString differenceNote(const QString& recorded, const PathMatch& match);

} // namespace trovane
