#pragma once
// RsmfValidator: our check of RSMF files, used by the tests and the probe. It reads a whole .rsmf
// (or .eml) message, an rsmf.zip, or an rsmf_manifest.json, and reports issues as errors (the file
// fails) or warnings (it passes with warnings), as the format owner's validator does:
//
// - the manifest against the 2.0.0 JSON schema (export/rsmf/rsmf_schema_2_0_0.json, compiled in):
//   types, required members, minimum lengths and enumerations are errors; a member the schema does
//   not define is a warning (ManifestUndefinedProperty). Schema errors stop the checks below, as
//   they do in the owner's validator;
// - ids unique strings (an error); a conversation, event, reaction, edit or receipt naming an
//   undefined participant, an event naming an undefined conversation, a parent naming no event of
//   its conversation, an attachment or avatar missing from the zip, a file in the zip that nothing
//   names, header dates or event count disagreeing with the manifest (warnings);
// - the message: the X-RSMF-Version header present, exactly one attachment, named rsmf.zip, in
//   valid base64, a zip that opens and holds rsmf_manifest.json (errors).
//
// Strict mode adds what we promise of our own files, as errors: the version header first and
// "2.0.0" in both places, every timestamp with a UTC offset, every event with an id, and no warnings
// at all (each warning counts as an error).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace trovane {

struct RsmfIssue
{
    enum class Severity { error, warning };
    Severity severity = Severity::error;
    QString code;    // such as "ManifestSchemaViolation", "ManifestInvalidEventParticipant"
    QString message; // what is wrong, with the JSON path or header concerned

    bool operator==(const RsmfIssue&) const = default;
};

struct RsmfReport
{
    QList<RsmfIssue> issues;
    QJsonObject manifest;   // the manifest read, when one was found
    QStringList zipEntries; // the names in rsmf.zip, when one was read

    bool passed() const; // no errors
    bool hasWarnings() const;
    QStringList codes() const; // every issue's code, in the order found
};

struct RsmfValidator
{
    enum class Mode {
        owner,  // the format owner's rules
        strict, // those and our own promises (see above)
    };
    // By the file's name: ".json" a manifest, ".zip" an rsmf.zip, anything else a message.
    static RsmfReport validateFile(const QString& path, Mode mode = Mode::owner);
    static RsmfReport validateMessage(const QByteArray& message, Mode mode = Mode::owner);
    static RsmfReport validateZip(const QByteArray& zip, Mode mode = Mode::owner);
    // `zipEntries` null: the manifest stands alone and the files it names are not checked.
    static RsmfReport validateManifest(const QByteArray& json, Mode mode = Mode::owner,
                                       const QStringList* zipEntries = nullptr);
};

} // namespace trovane
