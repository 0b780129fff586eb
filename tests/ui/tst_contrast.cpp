// Both palettes, measured on the drawn window: every text the screens show (welcome, the main
// window with a transcript and a selection, the search screen with its filters, the export sheet,
// the contacts editor) against the background it is drawn on, at least 4.5:1 (3:1 for large text),
// the searched words marked in snippets and bubbles included;
// and the edge of every control (switch, check box, radio button, field, spin box, combo box,
// button) at least 3:1 against what surrounds it, at rest and as the ring shown while the keyboard
// is on it.
//
// A text's colour is the one its item declares (blended over the background when translucent); its
// background is the colour most of the pixels of its rectangle have in the grabbed window, so what
// lies under a text is whatever is really drawn there. A control's edge is its indicator or its
// frame: at rest the stronger of its declared border and fill counts (a filled control needs no
// line), with the keyboard on it the border alone (the ring); what surrounds it is the colour most
// pixels just outside the edge have. Disabled controls are left out, as they need not be read.

#include "uifixture.h"

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRegularExpression>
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

// The colour most pixels of `area` have, ties to the lowest value; `counted` leaves pixels out.
QColor dominant(const QImage& image, const QRect& area, const std::function<bool(int, int)>& counted = {})
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!counted || counted(x, y))
                ++counts[image.pixel(x, y) | 0xff000000];
        }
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

// A colour as the marks of rich text declare it: "#rrggbb", or "rgba(r,g,b,a)" with the alpha out
// of 255, in per cent or as a fraction.
QColor cssColor(const QString& text)
{
    if (!text.startsWith(QLatin1String("rgba(")))
        return QColor::fromString(text.trimmed());
    const QStringList parts = text.mid(5).chopped(1).split(u',');
    if (parts.size() != 4)
        return {};
    const QString a = parts[3].trimmed();
    // Qt writes the alpha back as a fraction ("0.45") when it normalises the text.
    const double alpha = a.endsWith(u'%')                              ? a.chopped(1).toDouble() / 100
                         : a.contains(u'.') || a.toDouble() <= 1 ? a.toDouble()
                                                                 : a.toDouble() / 255;
    QColor c(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt());
    c.setAlphaF(float(alpha));
    return c;
}

// The marked words of a rich text (the searched terms): each mark's text colour (its own, else
// the item's) against its background (blended over what the item is drawn on).
struct Mark
{
    QColor text;
    QColor background;
};

QList<Mark> marksOf(const QString& html, const QColor& itemColor, const QColor& drawnOn)
{
    static const QRegularExpression tag(QStringLiteral("<(?:b|span) style=\"([^\"]*)\""));
    static const QRegularExpression background(QStringLiteral("background-color:\\s*([^;]+)"));
    static const QRegularExpression colour(QStringLiteral("(?:^|;)\\s*color:\\s*([^;]+)"));
    QList<Mark> marks;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QString style = it.next().captured(1);
        const auto bg = background.match(style);
        if (!bg.hasMatch())
            continue;
        const QColor under = over(cssColor(bg.captured(1).trimmed()), drawnOn);
        const auto fg = colour.match(style);
        marks.append({over(fg.hasMatch() ? cssColor(fg.captured(1).trimmed()) : itemColor, under), under});
    }
    return marks;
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
                for (const Mark& mark : marksOf(text, item->property("color").value<QColor>(), background)) {
                    const double marked = contrast(mark.text, mark.background);
                    if (marked < 4.5)
                        faint << QStringLiteral("a marked word in “%1” (%2) %3 on %4: %5 < 4.5")
                                     .arg(text.left(40), item->objectName(), mark.text.name(), mark.background.name())
                                     .arg(marked, 0, 'f', 2);
                }
            }
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);
    return faint;
}

// The part of a control that shows where it is and whether it is on: the indicator of a switch,
// check box or radio button, the frame of a field or a button; none for anything else.
QQuickItem* edgeOf(QQuickItem* item)
{
    for (const char* type : {"QQuickSwitch", "QQuickCheckBox", "QQuickRadioButton"}) {
        if (item->inherits(type))
            return item->property("indicator").value<QQuickItem*>();
    }
    // The text part of a combo box or spin box is framed by the control around it.
    const QQuickItem* parent = item->parentItem();
    if (parent && (parent->inherits("QQuickComboBox") || parent->inherits("QQuickSpinBox")))
        return nullptr;
    for (const char* type : {"QQuickTextField", "QQuickSpinBox", "QQuickComboBox", "QQuickButton"}) {
        if (!item->inherits(type))
            continue;
        auto* frame = item->property("background").value<QQuickItem*>();
        // A field drawn without a frame of its own is framed by the rectangle it sits in.
        for (QQuickItem* up = item->parentItem(); frame && !frame->property("color").isValid() && up;
             up = up->parentItem())
            frame = up->property("border").isValid() ? up : frame;
        return frame;
    }
    return nullptr;
}

struct Edge
{
    QColor border; // transparent when the edge has no line
    QColor fill;
};

Edge declaredEdge(const QQuickItem* edge)
{
    Edge e{Qt::transparent, Qt::transparent};
    if (const auto* pen = edge->property("border").value<QObject*>()) {
        if (pen->property("width").toReal() >= 1)
            e.border = pen->property("color").value<QColor>();
    }
    if (edge->property("color").isValid())
        e.fill = edge->property("color").value<QColor>();
    return e;
}

// The colour most pixels have in a band `width` wide just outside `r`.
QColor around(const QImage& image, const QRect& r, int width)
{
    const QRect outer = r.adjusted(-width, -width, width, width) & image.rect();
    return dominant(image, outer, [&r](int x, int y) { return !r.contains(x, y); });
}

// "what (ratio < 3)" for every control under `root` whose edge, or whose ring while the keyboard
// is on it, does not stand out from what surrounds it.
QStringList faintEdges(QQuickWindow* window, QQuickItem* root)
{
    const QImage shot = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    struct Seen
    {
        QQuickItem* control;
        QQuickItem* edge;
        QColor surround;
    };
    QList<Seen> controls;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        QQuickItem* edge = edgeOf(item);
        if (edge && shownInFull(item)) {
            const QRectF r = edge->mapRectToScene(QRectF(0, 0, edge->width(), edge->height()));
            const QRect pixels(QPoint(int(r.left() * dpr), int(r.top() * dpr)),
                               QPoint(int(r.right() * dpr) - 1, int(r.bottom() * dpr) - 1));
            if (pixels.width() >= 4 && pixels.height() >= 4 && shot.rect().contains(pixels))
                controls.append({item, edge, around(shot, pixels, int(3 * dpr))});
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);

    QStringList faint;
    const auto name = [](const Seen& seen) {
        const QString label = seen.control->property("text").toString();
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(seen.control->metaObject()->className()).section(u'_', 0, 0),
                                           seen.control->objectName().isEmpty() ? label.left(30) : seen.control->objectName());
    };
    for (const Seen& seen : controls) {
        if (!seen.edge->isVisible())
            continue; // a flat button at rest
        const Edge edge = declaredEdge(seen.edge);
        const double line = edge.border.alpha() > 0 ? contrast(over(edge.border, seen.surround), seen.surround) : 0;
        const double fill = edge.fill.alpha() > 0 ? contrast(over(edge.fill, seen.surround), seen.surround) : 0;
        if (std::max(line, fill) < 3.0)
            faint << QStringLiteral("%1: edge %2 / fill %3 on %4: %5 < 3")
                         .arg(name(seen), edge.border.name(QColor::HexArgb), edge.fill.name(QColor::HexArgb),
                              seen.surround.name())
                         .arg(std::max(line, fill), 0, 'f', 2);
    }

    // The rings: each control given the keyboard in turn, as Tab would, then the focus put back.
    QQuickItem* hadFocus = window->activeFocusItem();
    for (const Seen& seen : controls) {
        seen.control->forceActiveFocus(Qt::TabFocusReason);
        if (!seen.control->hasActiveFocus())
            continue;
        const Edge edge = declaredEdge(seen.edge);
        const double ring = seen.edge->isVisible() && edge.border.alpha() > 0
                                ? contrast(over(edge.border, seen.surround), seen.surround)
                                : 0;
        if (ring < 3.0)
            faint << QStringLiteral("%1: focus ring %2 on %3: %4 < 3")
                         .arg(name(seen), edge.border.name(QColor::HexArgb), seen.surround.name())
                         .arg(ring, 0, 'f', 2);
    }
    if (hadFocus)
        hadFocus->forceActiveFocus(Qt::OtherFocusReason);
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
            QQuickItem* shown = root ? root : h.window->contentItem();
            for (const QString& f : faintTexts(h.window, shown) + faintEdges(h.window, shown))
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
        // The keyboard on a hit draws its row in the accent colour, under the marked words too.
        h.visible("searchField")->forceActiveFocus();
        h.key(Qt::Key_Down);
        QTRY_VERIFY(h.window->activeFocusItem() && !h.window->activeFocusItem()->inherits("QQuickTextInput"));
        look("search results with the keyboard on a hit", nullptr);
        // Opened, the hit's words are marked in its bubble.
        h.key(Qt::Key_Return);
        QTRY_VERIFY(!h.state.isSearchMode());
        QTRY_VERIFY(h.visible("body"));
        look("transcript at a hit", nullptr);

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
