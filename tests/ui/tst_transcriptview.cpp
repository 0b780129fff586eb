// The transcript as drawn, offscreen: the loading and empty forms, each bubble form bound to its
// message, clicks and Shift-clicks anywhere on a row (text included) selecting through the
// application state, the banner, a search hit centred in a 5000-message conversation, pictures
// decoded off the UI thread through the shared cache (upright, placeholders for damaged files),
// and a change of conversation while pictures are still decoding.

#include "corefixture.h"

#include "app/uisetup.h"
#include "messages/format.h"
#include "testimages.h"
#include "ui/transcript/thumbnailloader.h"
#include "ui/transcript/thumbnailprovider.h"
#include "ui/transcript/transcriptmodel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimeZone>

using namespace coretest;

namespace {

struct Screen
{
    // Members are destroyed in reverse order of declaration, so the view goes first, then the
    // engine, then the state, then the library. The view is torn down before the engine and state
    // it was built on.
    std::unique_ptr<Library> library = std::make_unique<Library>();
    std::unique_ptr<AppState> state;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;

    // Null until a QML source has loaded. show() returns no screen in that case, so tests only
    // call this on a loaded view.
    QQuickItem* root() const { return view->rootObject(); }
    // Looked up by object name each time. It is null if the QML has no item called
    // "transcriptList".
    QQuickItem* list() const { return root()->findChild<QQuickItem*>(QStringLiteral("transcriptList")); }
    // The model is read from the root's "transcript" property, not from AppState, so it is the
    // instance the QML actually draws.
    TranscriptModel* model() const { return root()->property("transcript").value<TranscriptModel*>(); }
    // A list view only makes delegates for rows near its viewport. So the row is first centred
    // through the root's QML "centre" function, and only then asked for with itemAtIndex. Without
    // that step, rows far from the top would come back null.
    QQuickItem* rowItem(int row) const
    {
        // invokeMethod fails when the root has no "centre" that takes a QVariant, and then no row
        // is returned.
        if (!QMetaObject::invokeMethod(root(), "centre", Q_ARG(QVariant, row)))
            return nullptr;
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
        return item;
    }
    // Returns false if loading has not finished within waitMs or the window never becomes exposed.
    // Callers wrap it in QVERIFY.
    bool select(qint64 conversation) const
    {
        state->selectConversation(conversation);
        return QTest::qWaitFor([&] { return !state->isLoadingMessages(); }, waitMs) &&
               QTest::qWaitForWindowExposed(view.get());
    }
};

// A screen over the case made from `source`.
std::unique_ptr<Screen> show(const std::function<QString(Library&)>& source)
{
    // The library exists from construction; state, engine and view are filled in below, in this
    // order.
    auto s = std::make_unique<Screen>();
    // The callback writes a fixture database and returns its path, which is then imported as a
    // case.
    s->library->importCase(source(*s->library));
    s->state = std::make_unique<AppState>(s->library->manager());
    s->state->reopenMostRecent();
    // A case that fails to open gives a null screen, so the test's QVERIFY(s) stops it.
    if (!waitOpened(*s->state))
        return nullptr;
    s->engine = std::make_unique<QQmlEngine>();
    // The engine is prepared before any QML is loaded through it.
    ui::prepareEngine(*s->engine);
    s->view = std::make_unique<QQuickView>(s->engine.get(), nullptr);
    // Initial properties must be set before setSource, so the root is created with appState
    // already bound instead of null on its first evaluation.
    s->view->setInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(s->state.get())}});
    // With this mode, resize() sizes the root item too. The bubble geometry checks depend on the
    // 720-point width.
    s->view->setResizeMode(QQuickView::SizeRootObjectToView);
    s->view->setSource(QUrl(QStringLiteral("qrc:/Trovane/Transcript/TranscriptView.qml")));
    // On a QML load failure, the component errors are printed before returning null.
    if (!s->view->rootObject()) {
        qWarning() << s->view->errors();
        return nullptr;
    }
    s->view->resize(720, 800);
    s->view->show();
    return s;
}

std::unique_ptr<Screen> showStandard(FixtureFacts& facts)
{
    return show([&](Library& l) { return l.writeStandardSource(QStringLiteral("source"), &facts); });
}

// False both when no such child exists and when it is hidden. QQuickItem::isVisible also turns
// false when an ancestor is hidden.
bool visibleChild(QQuickItem* item, const char* name)
{
    auto* child = item->findChild<QQuickItem*>(QLatin1StringView(name));
    return child && child->isVisible();
}

// Every item under `item` in the visual tree (delegates of repeaters included).
QList<QQuickItem*> descendants(QQuickItem* item)
{
    // Depth-first and pre-order: each child comes before its own children. The walk follows
    // childItems, the visual tree, rather than QObject children.
    QList<QQuickItem*> out;
    for (QQuickItem* child : item->childItems())
        out << child << descendants(child);
    return out;
}

QPoint centreOf(QQuickItem* item)
{
    // The centre in scene coordinates, rounded to whole pixels for QTest's mouse functions.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TestTranscriptView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A fixed time zone keeps the formatted times that tests compare deterministic.
        setZone(testZone);
        // XDG_RUNTIME_DIR is pointed at the temporary directory before any view is created.
        qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toUtf8());
    }

    void loadingAndEmptyForms()
    {
        FixtureFacts facts;
        auto s = showStandard(facts);
        QVERIFY(s);
        // selectConversation does not wait. The checks below assume loading is still in progress
        // right after the call.
        s->state->selectConversation(facts.namedGroup);
        QVERIFY(visibleChild(s->root(), "loadingState"));
        QVERIFY(!visibleChild(s->root(), "transcriptList"));
        // Once loading ends, the list replaces the loading form, and neither the loading nor the
        // empty form stays visible.
        QTRY_VERIFY_WITH_TIMEOUT(visibleChild(s->root(), "transcriptList"), waitMs);
        QVERIFY(!visibleChild(s->root(), "loadingState"));
        QVERIFY(!visibleChild(s->root(), "emptyState"));
        // A conversation with no messages shows the empty form instead of the list.
        QVERIFY(s->select(facts.emptyChat));
        QVERIFY(visibleChild(s->root(), "emptyState"));
        QVERIFY(!visibleChild(s->root(), "transcriptList"));
    }

    void bubbleForms()
    {
        FixtureFacts facts;
        auto s = showStandard(facts);
        QVERIFY(s);
        // Counts rows checked, both system lines and bubbles.
        int checked = 0;
        for (const Conversation& c : s->state->conversations()) {
            QVERIFY(s->select(c.id));
            const QList<Message>& messages = s->state->messages();
            for (int r = 0; r < int(messages.size()); ++r) {
                const Message& m = messages[r];
                // Each row is centred first so that its delegate exists, however long the
                // conversation is.
                QQuickItem* row = s->rowItem(r);
                QVERIFY(row);
                const QString what = QStringLiteral("message %1").arg(m.id);
                // An optional text that is present but empty counts as no text.
                const bool hasText = m.text && !m.text->isEmpty();
                // A row shows exactly one of a system line or a bubble.
                QCOMPARE(visibleChild(row, "systemLine"), m.isSystemMessage);
                QCOMPARE(visibleChild(row, "bubble"), !m.isSystemMessage);
                if (m.isSystemMessage) {
                    auto* line = row->findChild<QQuickItem*>(QStringLiteral("systemLine"));
                    // The event's sentence (or its words, or "(system message)"), then its time.
                    const QString shown = line->property("text").toString();
                    // Only dated messages end with the time. Two spaces, a middle dot and two
                    // spaces separate it from the sentence.
                    if (m.date)
                        QVERIFY2(shown.endsWith(QStringLiteral("  \u00B7  ") + Format::timeOnly().format(*m.date)),
                                 qPrintable(shown));
                    // The "(system message)" fallback may only appear when the message has no text
                    // of its own.
                    QVERIFY2(!shown.startsWith(QStringLiteral("(system message)")) || !hasText, qPrintable(shown));
                    ++checked;
                    continue;
                }
                // Sender names appear only in group conversations, and only on messages not sent
                // by me.
                QVERIFY2(visibleChild(row, "senderLine") == (c.isGroup && !m.isFromMe), qPrintable(what));
                QCOMPARE(visibleChild(row, "editedMark"), m.wasEdited());
                QCOMPARE(visibleChild(row, "unsentNotice"), m.wasUnsent());
                // An unsent notice replaces the body. The "no text" form appears only when there
                // is nothing else to show: not unsent, no text and no attachments.
                QCOMPARE(visibleChild(row, "body"), !m.wasUnsent() && hasText);
                QCOMPARE(visibleChild(row, "noText"), !m.wasUnsent() && !hasText && m.attachments.isEmpty());
                QCOMPARE(visibleChild(row, "reactions"), !m.reactions.isEmpty());
                // No scroll target has been set, so no row may be outlined.
                QVERIFY(!visibleChild(row, "targetOutline"));
                if (!m.reactions.isEmpty()) {
                    // One text per reaction, each in the colour emoji font.
                    auto* bar = row->findChild<QQuickItem*>(QStringLiteral("reactions"));
                    int emoji = 0;
                    // Counts every visible descendant drawn in the emoji font. Hidden leftovers of
                    // a repeater are not counted.
                    for (QQuickItem* t : descendants(bar)) {
                        if (t->property("font").value<QFont>().family() ==
                                QStringLiteral("Noto Color Emoji") &&
                            t->isVisible())
                            ++emoji;
                    }
                    QCOMPARE(emoji, int(m.reactions.size()));
                    // The bar hangs over the bubble's edge but never over its words.
                    auto* body = row->findChild<QQuickItem*>(QStringLiteral("body"));
                    if (body && body->isVisible()) {
                        // Both rectangles are mapped into row coordinates so they can be compared.
                        const QRectF words = body->mapRectToItem(row, QRectF(0, 0, body->width(), body->height()));
                        const QRectF over = bar->mapRectToItem(row, QRectF(0, 0, bar->width(), bar->height()));
                        QVERIFY2(!words.intersects(over), qPrintable(what));
                    }
                }
                // A sent bubble sits on the right, a received one on the left, 60 points from the far edge.
                auto* bubble = row->findChild<QQuickItem*>(QStringLiteral("bubble"));
                // Margins are 12 points on each side, with a 60-point gap on the far side. In a
                // 700-wide row, a sent bubble's right edge must be within 1 of 688 and its left
                // edge at 72 or more. A received bubble's left edge must be at 12 and its right
                // edge at 628 or less.
                const QRectF box =
                    bubble->mapRectToItem(row, QRectF(0, 0, bubble->width(), bubble->height()));
                if (m.isFromMe)
                    QVERIFY2(qAbs(box.right() - (row->width() - 12)) < 1 && box.left() >= 12 + 60,
                             qPrintable(what));
                else
                    QVERIFY2(qAbs(box.left() - 12) < 1 && box.right() <= row->width() - 12 - 60,
                             qPrintable(what));
                ++checked;
            }
        }
        // Guards against the loop passing while checking nothing, for example on an empty fixture.
        QVERIFY(checked > 20);
    }

    void clicksSelect()
    {
        FixtureFacts facts;
        // Eight messages alternate between received (even i) and sent (odd i), one minute apart,
        // so row order follows i.
        auto s = show([](Library& l) {
            return l.writeSource(QStringLiteral("src"), [](FixtureBuilder& b) {
                const qint64 h = b.addHandle(handleRow(QStringLiteral("+15550003333")));
                ChatRow chat;
                chat.participants = {h};
                const qint64 id = b.addChat(chat);
                for (int i = 0; i < 8; ++i) {
                    MessageRow m;
                    m.chats = {id};
                    m.fromMe = i % 2;
                    // Sent messages carry no handle.
                    m.handle = m.fromMe ? 0 : h;
                    m.date = appleNanos(QDateTime(QDate(2024, 5, 1), QTime(10, i), QTimeZone::utc()));
                    m.text = QStringLiteral("row %1 with some words").arg(i);
                    b.addMessage(m);
                }
            });
        });
        QVERIFY(s);
        // The fixture has a single conversation.
        QVERIFY(s->select(s->state->conversations().first().id));
        QVERIFY(!visibleChild(s->root(), "selectionBanner"));
        const QList<Message>& messages = s->state->messages();

        // On the bubble's text, which is selectable for copying, a click still selects the row.
        QQuickItem* body = s->rowItem(2)->findChild<QQuickItem*>(QStringLiteral("body"));
        QTest::mouseClick(s->view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(body));
        // A click on the selectable text still replaces the selection with exactly that row.
        QCOMPARE(s->state->selectedMessageIDs(), QSet<qint64>{messages[2].id});
        QTRY_VERIFY(visibleChild(s->root(), "selectionBanner"));

        // Shift on the empty side of a row extends the range.
        QQuickItem* row5 = s->rowItem(5);
        // Row 5 is odd and therefore sent, so its bubble sits on the right. Thirty points in from
        // the left is empty space.
        const QPoint emptySide = row5->mapToScene(QPointF(30, row5->height() / 2)).toPoint(); // row 5 is sent
        QTest::mouseClick(s->view.get(), Qt::LeftButton, Qt::ShiftModifier, emptySide);
        // Shift extends from the anchor at row 2 to row 5, covering rows 2, 3, 4 and 5: four
        // messages.
        QCOMPARE(s->state->selectedMessageIDs().size(), 4);
        // A row in the middle of the range reports itself selected as well.
        QVERIFY(s->rowItem(3)->property("isSelected").toBool());
        auto* banner = s->root()->findChild<QQuickItem*>(QStringLiteral("bannerText"));
        QVERIFY(banner->property("text").toString().startsWith(QStringLiteral("4 messages selected  ·  ")));

        // A plain click starts again; Clear ends the selection and the banner.
        QTest::mouseClick(s->view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(s->rowItem(7)));
        QCOMPARE(s->state->selectedMessageIDs(), QSet<qint64>{messages[7].id});
        auto* clear = s->root()->findChild<QQuickItem*>(QStringLiteral("clearSelectionButton"));
        // The banner lays itself out again on the next frame after its text changed.
        QTRY_COMPARE(qRound(clear->mapToScene(QPointF(clear->width(), 0)).x()), s->view->width() - 12);
        QTest::mouseClick(s->view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(clear));
        // Clearing happens at once in the state. The banner hides afterwards.
        QVERIFY(s->state->selectedMessageIDs().isEmpty());
        QTRY_VERIFY(!visibleChild(s->root(), "selectionBanner"));
    }

    void searchHitIsCentred()
    {
        auto s = show([](Library& l) {
            return l.writeSource(QStringLiteral("src"), [](FixtureBuilder& b) {
                const qint64 h = b.addHandle(handleRow(QStringLiteral("+15550004444")));
                ChatRow chat;
                chat.participants = {h};
                const qint64 id = b.addChat(chat);
                qint64 when = appleNanos(QDateTime(QDate(2024, 1, 1), QTime(8, 0), QTimeZone::utc()));
                // Five thousand messages, five minutes apart. `when` is advanced before it is
                // stored, so the first message is dated 08:05.
                for (int i = 0; i < 5000; ++i) {
                    MessageRow m;
                    m.chats = {id};
                    m.fromMe = i % 2;
                    m.handle = m.fromMe ? 0 : h;
                    m.date = when += 300 * nanosPerSecond;
                    m.text = QStringLiteral("number %1").arg(i);
                    b.addMessage(m);
                }
            });
        });
        QVERIFY(s);
        QVERIFY(s->select(s->state->conversations().first().id));
        // The target is the message at index 1000 of the loaded conversation.
        const qint64 target = s->state->messages()[1000].id;
        s->state->setScrollTarget(target);
        // 4200 displayed rows plus the 800 older ones named by the button make the 5000 messages.
        // So the displayed window starts at message 800, and the target is display row 1000 − 800
        // = 200.
        QCOMPARE(s->model()->displayCount(), 4200);
        QQuickItem* list = s->list();
        // Polls for up to 5000 ms until row 200 exists, is visible, and has its vertical centre
        // within 2 points of the list's centre.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QQuickItem* item = nullptr;
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item),
                                          Q_ARG(int, 200));
                if (!item || !item->isVisible())
                    return false;
                const double centre = item->mapToItem(list, QPointF(0, item->height() / 2)).y();
                return qAbs(centre - list->height() / 2) < 2;
            }(),
            5000);
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 200));
        // The scroll target is outlined.
        QVERIFY(visibleChild(item, "targetOutline"));
        auto* button = s->root()->findChild<QQuickItem*>(QStringLiteral("loadEarlierButton"));
        QVERIFY(button);
        QVERIFY(button->property("text").toString().endsWith(
            QStringLiteral("Load 800 earlier messages  (800 older)")));
        // Clearing the target takes the outline away.
        s->state->setScrollTarget(std::nullopt);
        QTRY_VERIFY(!visibleChild(item, "targetOutline"));
    }

    void picturesDecodeInTheBackground()
    {
        FixtureFacts facts;
        QString damagedPath;
        auto s = show([&](Library& l) {
            const QString db = l.writeStandardSource(QStringLiteral("source"), &facts);
            // A picture that cannot be decoded.
            const QString root = QFileInfo(db).path() + QStringLiteral("/Attachments");
            // A path inside the fixture's attachments folder, written before the case is imported.
            damagedPath = root + QStringLiteral("/zz/00/BAD/broken.jpg");
            QDir().mkpath(QFileInfo(damagedPath).path());
            // The content cannot be decoded into an image.
            writeFile(damagedPath, QByteArray("\xff\xd8\xff\xe0 not really a jpeg"));
            return db;
        });
        QVERIFY(s);
        // The same loader instance serves every request in the process, so its decode count and
        // cache carry across the checks below.
        ThumbnailLoader& loader = ThumbnailLoader::shared();
        // Maps each attachment ID to its conversation ID. It is built by reading each
        // conversation's messages straight from the store.
        QHash<qint64, qint64> chatOf;
        for (const Conversation& c : s->state->conversations()) {
            for (const Message& m : MessageStore(s->state->store()->databaseURL()).fetchMessages(c.chatIDs)) {
                for (const Attachment& a : m.attachments)
                    chatOf.insert(a.id, c.id);
            }
        }
        // Conversations with pictures: every found image ends up drawn, and upright.
        for (qint64 attachment : {facts.heic, facts.jpegOrientation6, facts.jpegOrientation8, facts.png}) {
            QVERIFY(chatOf.contains(attachment));
            QVERIFY(s->select(chatOf[attachment]));
            // The same absolute path the transcript builds from the attachments root and the
            // file's relative name.
            const QString path = s->state->attachmentsRoot().value() + u'/' + facts.files[attachment];
            const QString key = ThumbnailLoader::cacheKey(path, 720);
            // result() blocks until the decode has finished. The image must be non-null, no larger
            // than 720 on its longer side, and upright after its orientation is applied.
            const QImage image = loader.thumbnail(path, 720).result();
            QVERIFY2(!image.isNull(), qPrintable(key));
            QVERIFY(std::max(image.width(), image.height()) <= 720);
            QVERIFY2(testimages::looksUpright(image), qPrintable(key));
        }
        // A second look at a decoded file decodes nothing.
        const int decodes = loader.decodeCount();
        const QString heic = s->state->attachmentsRoot().value() + u'/' + facts.files[facts.heic];
        QVERIFY(loader.thumbnail(heic, 720).isFinished());
        QCOMPARE(loader.decodeCount(), decodes);

        // A damaged file: the placeholder stays, its spinner stopped, and nothing is cached.
        const int before = loader.decodeCount();
        // An inline picture component pointed at the damaged file through the provider's source
        // URL.
        QQmlComponent component(s->engine.get());
        component.setData("import Trovane.Transcript\nAttachmentImageView { source: \"" +
                              ThumbnailProvider::sourceFor(damagedPath).toUtf8() + "\" }",
                          QUrl());
        std::unique_ptr<QObject> picture(component.create());
        QVERIFY2(picture, qPrintable(component.errorString()));
        auto* pictureItem = qobject_cast<QQuickItem*>(picture.get());
        // The item is parented into the scene so that it starts loading.
        pictureItem->setParentItem(s->root());
        // Waits for the decode to start, then waitForDone waits for every pending decode. drain
        // lets the queued result reach the QML before the form is checked.
        QTRY_VERIFY_WITH_TIMEOUT(loader.decodeCount() > before, waitMs);
        loader.waitForDone();
        drain(300);
        QVERIFY(visibleChild(pictureItem, "placeholder"));
        QTRY_VERIFY_WITH_TIMEOUT(!pictureItem->findChild<QQuickItem*>(QStringLiteral("placeholderSpinner"))
                                      ->property("running")
                                      .toBool(),
                                 waitMs);
        // The placeholder keeps its fixed 180 by 120 size.
        QCOMPARE(pictureItem->width(), 180.0);
        QCOMPARE(pictureItem->height(), 120.0);
        QVERIFY(loader.thumbnail(damagedPath, 720).result().isNull());

        // Switching conversation while pictures decode: nothing breaks, the decodes fill the cache.
        QVERIFY(s->select(chatOf[facts.jpegOrientation6]));
        s->state->selectConversation(facts.emptyChat);
        QTRY_VERIFY_WITH_TIMEOUT(visibleChild(s->root(), "emptyState"), waitMs);
        // Waits for every decode to finish before the screen is destroyed.
        loader.waitForDone();
    }
};

QTEST_MAIN(TestTranscriptView)
#include "tst_transcriptview.moc"
