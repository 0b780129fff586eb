// Writes seed images for fuzz_messagestore into a folder: small Messages databases from the fixture
// builder (the standard fixture in both schemas, the damaged kinds that stay small) and their
// in-between states, each a few pages, so that mutations reach the records and not only the header.

#include "fixturebuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace trovane::testsupport;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_messagestore_seeds DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    try {
        writeStandardFixture(dir + QStringLiteral("/standard.db"), QString());
        writeStandardFixture(dir + QStringLiteral("/standard-ios13.db"), QString(), {}, Schema::Ios13);
        writeScaleFixture(dir + QStringLiteral("/scale-40.db"), 40, 1);
        for (const Damage damage :
             {Damage::WalFile, Damage::MissingColumns, Damage::ExtraColumns, Damage::DanglingJoins})
            writeDamagedFixture(dir + u'/' + damageName(damage) + QStringLiteral(".db"), damage);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_messagestore_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
