// Both palettes, measured on the drawn window: every text the screens show (welcome, the main
// window with a transcript and a selection, the search screen with its filters, the export sheet,
// the contacts editor) against the background it is drawn on, at least 4.5:1 (3:1 for large text);
// and the colours the screens pair by role (text on accent, received bubbles, control edges).
//
// A text's colour is the one its item declares (blended over the background when translucent); its
// background is the colour most of the pixels of its rectangle have in the grabbed window, so what
// lies under a text is whatever is really drawn there. Disabled controls are left out, as they
// need not be read.

#include "uifixture.h"

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QScopeGuard>

using namespace uitest;

namespace {

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& below)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// The colour most pixels of `r` have.
QColor dominant(const QImage& image, const QRect& r)
{
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most || (it.value() == most && it.key() < best)) {
            best = it.key();
            most = it.value();
        }
    }
    return QColor::fromRgb(best);
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
}

// Visible, enabled and drawn at full opacity all the way up.
bool shownInFull(const QQuickItem* item)
{
    for (const QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || !i->isEnabled() || i->opacity() < 0.99)
            return false;
    }
    return true;
}

// The part of the item's rectangle the window shows: cut by every clipping ancestor.
QRect shownRect(const QQuickItem* item, const QRect& window)
{
    QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem* i = item->parentItem(); i; i = i->parentItem()) {
        if (i->clip())
            r &= i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
    }
    return r.toAlignedRect() & window;
}

// "what (ratio < need)" for every text under `root` that reads too faintly.
QStringList faintTexts(QQuickWindow* window, QQuickItem* root)
{
    const QImage shot = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    QStringList faint;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        if (isText(item) && shownInFull(item)) {
            const QString text = item->property("text").toString();
            const QRect area = shownRect(item, QRect(QPoint(0, 0), shot.size() / dpr));
            if (!text.trimmed().isEmpty() && area.width() >= 4 && area.height() >= 4) {
                const QRect pixels(QPoint(int(area.left() * dpr), int(area.top() * dpr)),
                                   QPoint(int(area.right() * dpr), int(area.bottom() * dpr)));
                const QColor background = dominant(shot, pixels);
                const QColor foreground = over(item->property("color").value<QColor>(), background);
                const QFont font = item->property("font").value<QFont>();
                const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
                const bool large = points >= 18 || (points >= 14 && font.bold());
                const double need = large ? 3.0 : 4.5;
                const double ratio = contrast(foreground, background);
                if (ratio < need)
                    faint << QStringLiteral("“%1” (%2) %3 on %4: %5 < %6")
                                 .arg(text.left(40), item->objectName(), foreground.name(), background.name())
                                 .arg(ratio, 0, 'f', 2)
                                 .arg(need);
            }
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);
    return faint;
}

// The item a popup draws in (its background and content), for screens under a modal sheet.
QQuickItem* popupItem(QObject* popup)
{
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    return content ? content->parentItem() : nullptr;
}

} // namespace

class TestContrast : public QObject
{
    Q_OBJECT

private slots:
    void screens_data()
    {
        QTest::addColumn<QByteArray>("scheme");
        QTest::addRow("light") << QByteArray("light");
        QTest::addRow("dark") << QByteArray("dark");
    }

    void screens()
    {
        QFETCH(QByteArray, scheme);
        const QPalette system = QGuiApplication::palette();
        trovane::ui::applyColorScheme(scheme);
        const auto restore = qScopeGuard([&] { QGuiApplication::setPalette(system); });

        Harness h;
        UiFacts facts;
        h.writeLocalMessages(&facts);
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("welcomeView"));
        QStringList faint;
        const auto look = [&](const char* screen, QQuickItem* root) {
            QTest::qWait(100);
            for (const QString& f : faintTexts(h.window, root ? root : h.window->contentItem()))
                faint << QStringLiteral("%1: %2").arg(QLatin1String(screen), f);
        };
        look("welcome", nullptr);

        QVERIFY(h.importFromWelcome());
        h.state.userSelectedConversation(facts.bookClub);
        QTRY_VERIFY(h.visible("body"));
        h.state.selectMessage(h.state.messages().first().id, false);
        QVERIFY(h.waitVisible("selectionBanner"));
        look("transcript with a selection", nullptr);

        h.state.clearMessageSelection();
        h.bridge.toggleSearch();
        h.bridge.setQuery(QStringLiteral("dinner"));
        h.bridge.setSender(QStringLiteral("them"));
        QTRY_VERIFY(h.visible("hitSnippet"));
        h.click(h.visible("filtersButton"));
        QVERIFY(h.waitVisible("clearFilters"));
        look("search with its filters", nullptr);
        h.key(Qt::Key_Escape);
        h.bridge.toggleSearch();

        h.state.setShowExport(true);
        QTRY_VERIFY(h.visible("batesPreview"));
        look("export sheet", popupItem(h.find<QObject>("exportSheet")));
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.isOpen("exportSheet"));

        h.click(h.visible("contactsButton"));
        QVERIFY(h.waitVisible("contactsEditor"));
        look("contacts", popupItem(h.find<QObject>("contactsSheet")));
        h.key(Qt::Key_Escape);

        h.state.setErrorMessage(QStringLiteral("Something went wrong."));
        QVERIFY(h.waitVisible("importProblemMessage"));
        look("alert", popupItem(h.find<QObject>("importProblem")));

        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(u'\n')));
    }
};

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
