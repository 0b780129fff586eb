/*
 * Finds a file whose recorded relative path differs on disk only in Unicode normalization form or
 * letter case. matchPath walks the recorded path one segment at a time: it tries each segment as
 * written first, and otherwise asks matchName to choose among that folder's entries. It also
 * records which kinds of difference it met. differenceNote turns a successful but inexact result
 * into a sentence. An ambiguous segment stops the walk with an explanation instead of a choice.
 */
#include "namematch.h"

#include <algorithm>

namespace trovane {

// Canonical caseless matching.
QString caselessKey(const QString& name)
{
    // Decomposing before case folding makes precomposed and decomposed letters fold alike.
    // Decomposing again afterwards puts anything folding produced back into NFD, so names equal
    // apart from case and form give the same key.
    return name.normalized(QString::NormalizationForm_D)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_D);
}

namespace {

QString quoted(const QString& name)
{
    return u'“' + name + u'”';
}

} // namespace

NameMatch matchName(const QString& wanted, const QStringList& names)
{
    NameMatch match;
    if (names.contains(wanted)) {
        match.kind = NameMatch::Kind::exact;
        match.name = wanted;
        return match;
    }
    // Sorting and removing duplicates makes an entry listed twice count once and gives the
    // candidates a stable order. Returns true when anything matched, so a later, looser way is not
    // tried.
    const auto settle = [&](QStringList found, NameMatch::Kind way) {
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (found.size() == 1) {
            match.kind = way;
            match.name = found.first();
        } else if (found.size() > 1) {
            match.kind = NameMatch::Kind::ambiguous;
            match.ambiguousWay = way;
            match.candidates = found;
        }
        return !found.isEmpty();
    };

    const QString composed = wanted.normalized(QString::NormalizationForm_C);
    QStringList sameLetters;
    for (const QString& name : names)
        if (name.normalized(QString::NormalizationForm_C) == composed)
            sameLetters << name;
    // Letter case is tried only when no entry shares the letters. An ambiguous form match also
    // ends the search here.
    if (settle(sameLetters, NameMatch::Kind::otherForm))
        return match;

    const QString key = caselessKey(wanted);
    QStringList sameName;
    for (const QString& name : names)
        if (caselessKey(name) == key)
            sameName << name;
    // When nothing matches, kind stays none.
    settle(sameName, NameMatch::Kind::otherCase);
    return match;
}

QString normalizationFormName(const QString& name)
{
    // NFC is tested first, so a name that is both forms at once (plain ASCII) is reported as
    // "NFC".
    if (name.normalized(QString::NormalizationForm_C) == name)
        return QStringLiteral("NFC");
    if (name.normalized(QString::NormalizationForm_D) == name)
        return QStringLiteral("NFD");
    return QStringLiteral("neither NFC nor NFD");
}

PathMatch matchPath(const QString& recorded,
                    const std::function<bool(const QString&)>& exists,
                    const std::function<QStringList(const QString&)>& list)
{
    PathMatch result;
    QString path;
    // Example: "a//b/./c" is looked up as "a", "b", "c".
    for (const QString& segment : recorded.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        const QString joined = path.isEmpty() ? segment : path + u'/' + segment;
        // The existence check comes first, so a folder is listed only when a segment is missing as
        // written.
        if (exists(joined)) {
            path = joined;
            continue;
        }
        // At the first segment path is empty, so the root is listed.
        const NameMatch match = matchName(segment, list(path));
        switch (match.kind) {
        case NameMatch::Kind::exact:
            path = joined;
            break;
        case NameMatch::Kind::otherForm:
        case NameMatch::Kind::otherCase:
            (match.kind == NameMatch::Kind::otherForm ? result.otherForm : result.otherCase) = true;
            // A name apart from letter case may also be stored in another form.
            if (normalizationFormName(match.name) != normalizationFormName(segment))
                result.otherForm = true;
            // The entry's own spelling is appended, so later existence checks and listings use the
            // name as it is on disk. Example: recorded "résumé" in NFC found as "RÉSUMÉ" in NFD
            // sets both otherCase and otherForm.
            path = path.isEmpty() ? match.name : path + u'/' + match.name;
            break;
        // The walk stops without a path; problem names every candidate with its form, for example
        // "2 files match the recorded name “x” (NFC) in another Unicode normalization form: …".
        case NameMatch::Kind::ambiguous: {
            QStringList names;
            for (const QString& candidate : match.candidates)
                names << quoted(candidate) + QStringLiteral(" (") + normalizationFormName(candidate) + u')';
            const QString way = match.ambiguousWay == NameMatch::Kind::otherForm
                                    ? QStringLiteral("in another Unicode normalization form")
                                    : QStringLiteral("apart from letter case");
            result.problem = QStringLiteral("%1 files match the recorded name %2 (%3) %4: %5; none was used, "
                                            "as choosing one would be a guess")
                                 .arg(match.candidates.size())
                                 .arg(quoted(segment), normalizationFormName(segment), way,
                                      names.join(QStringLiteral(", ")));
            return result;
        }
        // Both found and problem stay empty, which sets a plain miss apart from an ambiguous one.
        case NameMatch::Kind::none:
            return result;
        }
    }
    // A recorded path made only of empty or "." segments yields an empty found path.
    result.found = path;
    return result;
}

QString differenceNote(const QString& recorded, const PathMatch& match)
{
    // Empty when nothing was found or the name matched exactly at every level.
    if (!match.found || !match.differs())
        return {};
    QString how;
    if (match.otherCase)
        how = QStringLiteral("letter case");
    // With both flags set, the reason reads "letter case and Unicode normalization form (the
    // file's name is NFD, the record's NFC)". Here the forms are those of the whole paths.
    if (match.otherForm)
        how += (how.isEmpty() ? QString() : QStringLiteral(" and ")) +
               QStringLiteral("Unicode normalization form (the file's name is %1, the record's %2)")
                   .arg(normalizationFormName(*match.found), normalizationFormName(recorded));
    return QStringLiteral("File used: %1, whose name differs from the recorded %2 in %3")
        .arg(quoted(*match.found), quoted(recorded), how);
}

} // namespace trovane
