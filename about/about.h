#pragma once
// What the About window shows: who the application is, its licence, and the libraries it runs
// with. Every answer is read at run time, so the window tells what this installation really uses
// (the system's shared libraries may be newer than the ones it was built against).

#include <QList>
#include <QString>

namespace trovane {

struct About
{
    struct Library
    {
        QString name;    // as the library calls itself: "Qt", "SQLite", "cairo", "Pango", "libheif"
        QString version; // the loaded library's own version text, e.g. "6.4.2"
    };

    static QString applicationName();    // "Trovane"
    static QString applicationVersion(); // the project's version, e.g. "0.1.0"
    static QString applicationId();      // the reverse-DNS identifier, e.g. "org.trovane.Trovane"
    // What the application does, in one sentence (the welcome screen's and the desktop entry's).
    static QString description();
    // The licence's short name ("MIT") and its full text as shipped in LICENSE.
    static QString licenceName();
    static QString licenceText();
    // Qt, SQLite, cairo, Pango and libheif, in that order, each with the version the loaded
    // library reports about itself.
    static QList<Library> runtimeLibraries();
};

} // namespace trovane
