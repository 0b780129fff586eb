// The small value rules of the reader: timestamps, date formats, canonical handles, and the
// derived values of attachments and messages.

#include "messages/appledate.h"
#include "messages/format.h"
#include "messages/phonenumber.h"
#include "messages/records.h"
#include "messages/unicodetext.h"

#include <QTest>

#include <limits>

using namespace trovane;

// Lets QTest data columns hold optional values, as used by the appleDate, attachmentIsImage and
// attachmentDisplayName data tables.
Q_DECLARE_METATYPE(std::optional<std::int64_t>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestValues : public QObject
{
    Q_OBJECT

private slots:
    // The rows show the rule for raw values. NULL and 0 give no date. Values up to 100,000,000,000
    // are seconds after 2001-01-01 UTC. Larger values are nanoseconds, so 100,000,000,001 is about
    // 100 seconds, which is 00:01:40. Negative values are always seconds, so -86400 is one day
    // earlier. Examples: 700,000,000,000,000,000 ns is 700,000,000 s after the reference, and
    // -63,113,904,000 s reaches the first second of year 1.
    void appleDate_data()
    {
        QTest::addColumn<std::optional<std::int64_t>>("raw");
        QTest::addColumn<QString>("expectedUtc"); // empty: no date; "invalid": an invalid date
        QTest::addRow("NULL") << std::optional<std::int64_t>() << "";
        QTest::addRow("zero") << std::optional<std::int64_t>(0) << "";
        QTest::addRow("one second") << std::optional<std::int64_t>(1) << "2001-01-01T00:00:01.000Z";
        QTest::addRow("negative seconds")
            << std::optional<std::int64_t>(-86400) << "2000-12-31T00:00:00.000Z";
        QTest::addRow("limit is seconds")
            << std::optional<std::int64_t>(100'000'000'000) << "5169-11-16T09:46:40.000Z";
        QTest::addRow("above limit is nanoseconds")
            << std::optional<std::int64_t>(100'000'000'001) << "2001-01-01T00:01:40.000Z";
        QTest::addRow("modern nanoseconds")
            << std::optional<std::int64_t>(700'000'000'000'000'000) << "2023-03-08T20:26:40.000Z";
        // The ends of the 64-bit range and of years 1 to 9999. Positive values never leave those
        // years (seconds end in 5169, nanoseconds in 2293); negative ones count as seconds.
        QTest::addRow("small negative") << std::optional<std::int64_t>(-1) << "2000-12-31T23:59:59.000Z";
        QTest::addRow("largest 64-bit value, nanoseconds")
            << std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max()) << "2293-04-11T23:47:16.854Z";
        QTest::addRow("first second of year 1")
            << std::optional<std::int64_t>(-63'113'904'000) << "0001-01-01T00:00:00.000Z";
        // One second earlier than the first second of year 1 leaves years 1 to 9999, so the value
        // gives a date that is present but invalid.
        QTest::addRow("a second before year 1") << std::optional<std::int64_t>(-63'113'904'001) << "invalid";
        QTest::addRow("negative nanoseconds read as seconds")
            << std::optional<std::int64_t>(-100'000'000'000'000'000) << "invalid";
        QTest::addRow("smallest 64-bit value")
            << std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min()) << "invalid";
    }

    // Every format prints an invalid date as such, with the value stored, and never a date.
    void appleDate()
    {
        QFETCH(std::optional<std::int64_t>, raw);
        QFETCH(QString, expectedUtc);
        // A row with an empty expectation must give no date. Otherwise, "invalid" selects an
        // invalid date and anything else selects a valid one.
        const auto date = AppleDate::date(raw);
        QCOMPARE(date.has_value(), !expectedUtc.isEmpty());
        if (!date)
            return;
        QCOMPARE(date->isValid(), expectedUtc != u"invalid");
        // All four shared formats are tried, plus a timestamp in a UTC+14 zone, so a zone shift
        // cannot turn an edge value into a date.
        const QList<QString> printed{Format::dayHeader().format(*date), Format::timestamp().format(*date),
                                     Format::timeOnly().format(*date), Format::shortDate().format(*date),
                                     Format::timestamp(QStringLiteral("Pacific/Kiritimati")).format(*date)};
        if (date->isValid()) {
            QCOMPARE(date->toDateTime().toString(Qt::ISODateWithMs), expectedUtc);
            for (const QString& text : printed)
                QVERIFY2(!text.contains(QStringLiteral("invalid")), qPrintable(text));
            return;
        }
        QVERIFY(!date->toDateTime().isValid());
        // An invalid date keeps the raw value it came from.
        QCOMPARE(date->invalidRaw, *raw);
        for (const QString& text : printed)
            QCOMPARE(text, QStringLiteral("invalid date (raw value %1)").arg(*raw));
    }

    // Years 1 to 9999 in UTC are dates, whatever the zone they are printed in; the rest, including
    // what arithmetic can make (NaN, infinities), are not.
    void validYears_data()
    {
        // Examples: -62135596800 Unix seconds is the first second of year 1 in UTC, and
        // 253402300799 is the last second of year 9999. In UTC+14 the latter prints in year 10000,
        // yet it is still a date.
        QTest::addColumn<double>("unixSeconds");
        QTest::addColumn<QString>("printed"); // in en_US, Pacific/Kiritimati (UTC+14)
        // ICU's calendar is Julian before October 1582, and Kiritimati then kept local mean time.
        QTest::addRow("first second of year 1") << -62135596800.0 << "Jan 2, 1  1:30 PM";
        QTest::addRow("a second before") << -62135596801.0 << "invalid date";
        QTest::addRow("last second of year 9999") << 253402300799.0 << "Jan 1, 10000  1:59 PM";
        QTest::addRow("first second of year 10000") << 253402300800.0 << "invalid date";
        QTest::addRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "invalid date";
        QTest::addRow("infinity") << std::numeric_limits<double>::infinity() << "invalid date";
    }

    void validYears()
    {
        // QTEST compares the printed text with the row's "printed" column.
        QFETCH(double, unixSeconds);
        const DateFormatter kiritimati =
            DateFormatter::withPattern(QStringLiteral("MMM d, y  h:mm a"), QStringLiteral("en_US"),
                                       QStringLiteral("Pacific/Kiritimati"));
        QTEST(kiritimati.format(Instant{unixSeconds}), "printed");
        // Invalid instants sort before every date, in the order of their stored values.
        QVERIFY(Instant::invalid(std::numeric_limits<std::int64_t>::max()) < Instant{Instant::validFromSeconds});
        // This comparison shows that invalid instants compare by their stored raw values, with -2
        // before -1.
        QVERIFY(Instant::invalid(-2) < Instant::invalid(-1));
    }

    void rawNanos()
    {
        // rawNanos maps an instant back to nanoseconds after the reference; AppleDate::earliest
        // maps to 0. One second later gives 1,000,000,000, and 1.5 seconds earlier gives
        // -1,500,000,000.
        QCOMPARE(AppleDate::rawNanos(AppleDate::earliest), 0);
        QCOMPARE(AppleDate::rawNanos(Instant{AppleDate::earliest.unixSeconds + 1}), 1'000'000'000);
        QCOMPARE(AppleDate::rawNanos(Instant{AppleDate::earliest.unixSeconds - 1.5}), -1'500'000'000);
        // NaN maps to 0. An instant too far away for 64 bits clamps to the largest or smallest
        // value instead of wrapping.
        QCOMPARE(AppleDate::rawNanos(Instant{std::numeric_limits<double>::quiet_NaN()}), 0);
        QCOMPARE(AppleDate::rawNanos(Instant{1e12}), std::numeric_limits<std::int64_t>::max());
        QCOMPARE(AppleDate::rawNanos(Instant{-1e12}), std::numeric_limits<std::int64_t>::min());
        // Round trip through the index's representation.
        const auto date = AppleDate::date(700'000'000'123'456'789);
        // The date holds seconds as a double, so the test only holds the round trip to whole
        // microseconds.
        QCOMPARE(AppleDate::rawNanos(*date) / 1000, 700'000'000'123'456'789 / 1000);
    }

    void formats_data()
    {
        // The instant 1709841900 is printed in each locale and zone. New York at UTC−5 gives 3:05
        // PM, London at UTC+0 gives 8:05 pm, and Tokyo at UTC+9 gives 5:05 AM on the next day,
        // which also moves the day header to Friday.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("dayHeader");
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("timeOnly");
        QTest::addColumn<QString>("shortDate");
        // 2024-03-07 20:05:00 UTC
        QTest::addRow("en_US New York") << "en_US"
                                        << "America/New_York"
                                        << "Thursday, March 7, 2024"
                                        << "Mar 7, 2024  3:05 PM"
                                        << "3:05 PM"
                                        << "Mar 7, 2024";
        QTest::addRow("en_GB London") << "en_GB"
                                      << "Europe/London"
                                      << "Thursday, March 7, 2024"
                                      << "Mar 7, 2024  8:05 pm"
                                      << "8:05 pm"
                                      << "7 Mar 2024";
        QTest::addRow("en_US Tokyo crosses midnight") << "en_US"
                                                      << "Asia/Tokyo"
                                                      << "Friday, March 8, 2024"
                                                      << "Mar 8, 2024  5:05 AM"
                                                      << "5:05 AM"
                                                      << "Mar 8, 2024";
    }

    void formats()
    {
        QFETCH(QString, locale);
        QFETCH(QString, zone);
        // The fixed patterns, including the double space before the time, give the same text in
        // every locale. Only mediumDate follows the locale's own layout, so en_GB prints "7 Mar
        // 2024".
        const Instant instant{1709841900.0};
        QTEST(DateFormatter::withPattern(QStringLiteral("EEEE, MMMM d, yyyy"), locale, zone).format(instant),
              "dayHeader");
        QTEST(DateFormatter::withPattern(QStringLiteral("MMM d, yyyy  h:mm a"), locale, zone).format(instant),
              "timestamp");
        QTEST(DateFormatter::withPattern(QStringLiteral("h:mm a"), locale, zone).format(instant), "timeOnly");
        QTEST(DateFormatter::mediumDate(locale, zone).format(instant), "shortDate");
    }

    void sharedFormattersExist()
    {
        // The shared ones follow the user's settings; only their shape is stable here.
        const Instant instant{1709841900.0};
        // Only the shape is checked: the year appears in the day header, the timestamp and the
        // short date, the timestamp has two spaces after the year, and the time alone has no year.
        QVERIFY(Format::dayHeader().format(instant).contains(QStringLiteral("2024")));
        QVERIFY(Format::timestamp().format(instant).contains(QStringLiteral("2024  ")));
        QVERIFY(!Format::timeOnly().format(instant).contains(QStringLiteral("2024")));
        QVERIFY(Format::shortDate().format(instant).contains(QStringLiteral("2024")));
    }

    void canonicalHandles_data()
    {
        // The rows show the canonical rules. Whitespace, including no-break and em spaces, is
        // trimmed. A handle of digits with spaces, brackets, dashes or a plus gets "+1" when it
        // has ten digits. Other digit counts get a bare "+", including eleven digits that begin
        // with 1. Any letter makes the whole trimmed handle lowercase, digits included.
        // Punctuation alone stays as it is, and a blank handle becomes empty. Digits from other
        // scripts count as digits, and a combining mark stays.
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QString>("canonical");
        QTest::addRow("ten digits dressed") << " (555) 123-4567 "
                                            << "+15551234567";
        QTest::addRow("ten digits bare") << "5551234567"
                                         << "+15551234567";
        QTest::addRow("plus one and blanks") << "+1 555 123 4567"
                                             << "+15551234567";
        QTest::addRow("eleven digits with 1") << "15551234567"
                                              << "+15551234567";
        QTest::addRow("country code") << "+44 20 7946 0958"
                                      << "+442079460958";
        QTest::addRow("eleven digits with 0") << "07700 900 123"
                                              << "+07700900123";
        QTest::addRow("short code") << "22000"
                                    << "+22000";
        QTest::addRow("e-mail") << " Ann.Lee@Example.COM\n"
                                << "ann.lee@example.com";
        QTest::addRow("name") << "Bob"
                              << "bob";
        QTest::addRow("letters win over digits") << "Bob 555"
                                                 << "bob 555";
        QTest::addRow("punctuation only") << "***"
                                          << "***";
        QTest::addRow("blank") << "   "
                               << "";
        QTest::addRow("empty") << ""
                               << "";
        QTest::addRow("non-Latin letters") << "ÉMILE"
                                           << "émile";
        QTest::addRow("Arabic-Indic digits") << "٠١٢٣٤٥٦٧٨٩"
                                             << "+1٠١٢٣٤٥٦٧٨٩";
        QTest::addRow("full-width digits") << "５５５"
                                           << "+５５５";
        QTest::addRow("no-break spaces trimmed") << "\u00a0+1 555 123 4567\u2003"
                                                 << "+15551234567";
        QTest::addRow("digits with a combining mark") << "5\u0301"
                                                      << "+5\u0301";
    }

    void canonicalHandles()
    {
        QFETCH(QString, handle);
        // QTEST compares the result with the row's "canonical" column.
        QTEST(PhoneNumber::canonical(handle), "canonical");
    }

    void characterWalksNest()
    {
        // A walk inside another walk must not cut the outer one short.
        QStringList outer;
        int inner = 0;
        // The walk yields whole user-perceived characters, so the emoji with its combining accent
        // is one step. The inner walk runs once per outer step, which gives 3 × 3 = 9 visits,
        // while the outer walk still yields all three characters.
        unicode::forEachCharacter(u"a👍́b", [&](QStringView character) {
            outer.append(character.toString());
            unicode::forEachCharacter(u"xyz", [&](QStringView) { ++inner; });
        });
        QCOMPARE(outer, QStringList({"a", "👍́", "b"}));
        QCOMPARE(inner, 9);
    }

    void attachmentIsImage_data()
    {
        // A present MIME type decides on its own, case-sensitively, so "video/mp4" beats a JPEG
        // UTI and "Image/PNG" is not an image. Only when the MIME type is absent does the UTI
        // decide: HEIC and PNG are images and PDF is not.
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<std::optional<QString>>("uti");
        QTest::addColumn<bool>("isImage");
        using S = std::optional<QString>;
        QTest::addRow("jpeg mime") << S("image/jpeg") << S() << true;
        QTest::addRow("mime decides") << S("video/mp4") << S("public.jpeg") << false;
        QTest::addRow("mime is case-sensitive") << S("Image/PNG") << S("public.png") << false;
        QTest::addRow("heic uti") << S() << S("public.heic") << true;
        QTest::addRow("png uti") << S() << S("public.png") << true;
        QTest::addRow("pdf uti") << S() << S("com.adobe.pdf") << false;
        QTest::addRow("nothing") << S() << S() << false;
    }

    void attachmentIsImage()
    {
        QFETCH(std::optional<QString>, mime);
        QFETCH(std::optional<QString>, uti);
        // A default Attachment with only these two fields set, so nothing else can affect the
        // answer.
        Attachment attachment;
        attachment.mimeType = mime;
        attachment.uti = uti;
        QTEST(attachment.isImage(), "isImage");
    }

    void attachmentDisplayName_data()
    {
        // A non-empty transfer name wins. An empty or absent one falls back to the last path
        // component of the filename, and with neither the name is "Attachment".
        QTest::addColumn<std::optional<QString>>("transferName");
        QTest::addColumn<std::optional<QString>>("filename");
        QTest::addColumn<QString>("name");
        using S = std::optional<QString>;
        const S path("~/Library/Messages/Attachments/ab/12/X/IMG_1.HEIC");
        QTest::addRow("transfer name") << S("Holiday.jpg") << path << "Holiday.jpg";
        QTest::addRow("empty transfer name") << S("") << path << "IMG_1.HEIC";
        QTest::addRow("no transfer name") << S() << path << "IMG_1.HEIC";
        QTest::addRow("neither") << S() << S() << "Attachment";
    }

    void attachmentDisplayName()
    {
        QFETCH(std::optional<QString>, transferName);
        QFETCH(std::optional<QString>, filename);
        Attachment attachment;
        attachment.transferName = transferName;
        attachment.filename = filename;
        QTEST(attachment.displayName(), "name");
    }

    void editedAndUnsent()
    {
        // wasEdited follows dateEdited alone. Setting dateRetracted then marks the message as
        // unsent.
        Message message;
        message.dateEdited = Instant{1};
        QVERIFY(message.wasEdited() && !message.wasUnsent());
        message.dateRetracted = Instant{2};
        QVERIFY(message.wasUnsent());
    }
};

// Runs every private slot without creating a Qt application object.
QTEST_APPLESS_MAIN(TestValues)
#include "tst_values.moc"
