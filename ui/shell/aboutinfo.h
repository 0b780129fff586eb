#pragma once
// AboutInfo (`AboutInfo` in QML): what the About dialog shows, read once from `About`: the name,
// version and one-line description, the licence's name and full text, and the libraries the
// program runs with as a list of {name, version} maps a Repeater can show directly.
//
// Every value is constant for the life of the process; the singleton holds no other state.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace trovane {

class AboutInfo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString licenceName READ licenceName CONSTANT)
    Q_PROPERTY(QString licenceText READ licenceText CONSTANT)
    // Qt, SQLite, cairo, Pango and libheif in that order, each {"name": …, "version": …} with the
    // version the loaded library reports.
    Q_PROPERTY(QVariantList libraries READ libraries CONSTANT)

public:
    explicit AboutInfo(QObject* parent = nullptr);

    QString name() const;
    QString version() const;
    QString description() const;
    QString licenceName() const;
    QString licenceText() const;
    QVariantList libraries() const;
};

} // namespace trovane
