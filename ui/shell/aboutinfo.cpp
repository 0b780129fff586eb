/*
 * Serves the About dialog's values by forwarding each getter to About. Only libraries builds
 * anything: it turns each runtime library into a map with name and version keys.
 */
#include "shell/aboutinfo.h"

#include "about/about.h"

#include <QVariantMap>

namespace trovane {

AboutInfo::AboutInfo(QObject* parent) : QObject(parent) {}

QString AboutInfo::name() const
{
    return About::applicationName();
}

QString AboutInfo::version() const
{
    return About::applicationVersion();
}

QString AboutInfo::description() const
{
    return About::description();
}

QString AboutInfo::licenceName() const
{
    return About::licenceName();
}

QString AboutInfo::licenceText() const
{
    return About::licenceText();
}

QVariantList AboutInfo::libraries() const
{
    QVariantList list;
    // One map per library, in the order About lists them.
    for (const About::Library& library : About::runtimeLibraries())
        list.append(QVariantMap{{QStringLiteral("name"), library.name},
                                {QStringLiteral("version"), library.version}});
    return list;
}

} // namespace trovane
