/*
 * Answers the About window's questions: the name, description and licence name are fixed text, the
 * version and identifier come from build-time macros, the licence is read from a compiled-in Qt
 * resource, and each library's version is asked of the loaded library at run time.
 */
#include "about/about.h"
#include "trovane/version.h"

#include <QFile>

#include <cairo.h>
#include <libheif/heif.h>
#include <pango/pango.h>
#include <sqlite3.h>

// The licence is compiled into this static library; its resources must be registered by name,
// outside any namespace, before the first lookup.
static void registerLicenceResource()
{
    Q_INIT_RESOURCE(about_licence);
}

namespace trovane {

QString About::applicationName()
{
    return QStringLiteral("Trovane");
}

QString About::applicationVersion()
{
    return QStringLiteral(TROVANE_VERSION);
}

QString About::applicationId()
{
    return QStringLiteral(TROVANE_APP_ID);
}

QString About::description()
{
    return QStringLiteral("Search, review, and produce court-ready records of your text messages.");
}

QString About::licenceName()
{
    return QStringLiteral("MIT");
}

QString About::licenceText()
{
    // The static local is built once, on the first call, with thread-safe initialisation, so the
    // resource is registered and read a single time; if the file cannot be opened, the empty
    // string is kept and returned on every later call.
    static const QString text = [] {
        registerLicenceResource();
        QFile file(QStringLiteral(":/trovane/LICENSE"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return text;
}

QList<About::Library> About::runtimeLibraries()
{
    // Each version call returns a C string, read as Latin-1 into a QString.
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion())},
        {QStringLiteral("SQLite"), QString::fromLatin1(sqlite3_libversion())},
        {QStringLiteral("cairo"), QString::fromLatin1(cairo_version_string())},
        {QStringLiteral("Pango"), QString::fromLatin1(pango_version_string())},
        {QStringLiteral("libheif"), QString::fromLatin1(heif_get_version())},
    };
}

} // namespace trovane
