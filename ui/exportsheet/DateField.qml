// A date-only picker: month, day and year, kept inside [from, to]. Shows `date`; a change by the
// user is reported through `picked` (the caller stores it and feeds it back through `date`).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: field
    required property date date
    required property date from
    required property date to
    signal picked(date day)

    spacing: 4

    function daysIn(year, month) { // month 1 … 12
        return new Date(year, month, 0).getDate()
    }
    function report(year, month, day) {
        const d = new Date(year, month - 1, Math.min(day, daysIn(year, month)))
        const clamped = d < from ? from : d > to ? to : d
        field.picked(clamped)
    }

    ComboBox {
        id: month
        objectName: "month"
        implicitWidth: 80
        model: Qt.locale().standaloneMonthName ? [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].map(
                                                   m => Qt.locale().standaloneMonthName(m - 1, Locale.ShortFormat)) : []
        currentIndex: field.date.getMonth()
        onActivated: index => field.report(year.value, index + 1, day.value)
    }
    SpinBox {
        id: day
        objectName: "day"
        implicitWidth: 86
        from: 1
        to: field.daysIn(field.date.getFullYear(), field.date.getMonth() + 1)
        value: field.date.getDate()
        editable: true
        onValueModified: field.report(year.value, month.currentIndex + 1, value)
    }
    SpinBox {
        id: year
        objectName: "year"
        implicitWidth: 100
        from: field.from.getFullYear()
        to: field.to.getFullYear()
        value: field.date.getFullYear()
        editable: true
        textFromValue: (v, locale) => String(v)
        valueFromText: (text, locale) => parseInt(text, 10)
        onValueModified: field.report(value, month.currentIndex + 1, day.value)
    }
}
