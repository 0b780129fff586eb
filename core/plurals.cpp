#include "plurals.h"

#include <QCoreApplication>
#include <QTranslator>

namespace trovane {

namespace {

constexpr const char* context = "Trovane";

// English plural forms for every key of `context`: one for exactly 1, the other for every other
// count (0 included).
class EnglishPlurals : public QTranslator
{
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* ctx, const char* source, const char*, int n) const override
    {
        if (qstrcmp(ctx, context) != 0 || n < 0)
            return {};
        QString text = QString::fromUtf8(source);
        return text.replace(QStringLiteral("(s)"), n == 1 ? QString() : QStringLiteral("s"));
    }
};

void installEnglish()
{
    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    // Installed first, so a translation installed later takes precedence over it.
    QCoreApplication::installTranslator(new EnglishPlurals(QCoreApplication::instance()));
}

} // namespace

QString counted(const char* key, int n)
{
    installEnglish();
    QString text = QCoreApplication::translate(context, key, nullptr, n);
    // Without an application object nothing translates: English all the same.
    if (text.contains(QStringLiteral("(s)")))
        text.replace(QStringLiteral("(s)"), n == 1 ? QString() : QStringLiteral("s"));
    return text;
}

} // namespace trovane
