/*
 * Turns sizes and file times into text in the user's locale and compares names without regard to
 * ASCII case. Both formatters share one locale object that lasts for the whole run, so a later
 * change of the conventions does not show. The two text shortcuts turn a formatter's false into a
 * question mark, while the name comparison uses no locale.
 */
#include "Formatters.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace {

// The user's number and date conventions, read once at the first use. Digit
// grouping is always written, also in locales that leave it out by default.
const QLocale &UserLocale()
{
    static const QLocale locale = [] {
        QLocale l;
        l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
        return l;
    }();
    return locale;
}

constexpr quint64 kUnixEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601

// Folds A to Z only, so Ä and ä stay different and the result does not depend on the locale.
inline ushort FoldChar(ushort c)
{
    return (c >= 'A' && c <= 'Z') ? ushort(c + ('a' - 'A')) : c;
}

QString ReadableSize(const QLocale &locale, quint64 bytes)
{
    constexpr quint64 kUnit = 1024;
    if (bytes < kUnit)
        return locale.toString(qulonglong(bytes)) + (bytes == 1 ? QLatin1String(" byte") : QLatin1String(" bytes"));
    static const char *const kUnits[] = {"KB", "MB", "GB"};
    double value = double(bytes) / double(kUnit);
    int unit = 0;
    // Stops at GB, the last entry of kUnits, so larger sizes just get larger numbers. 1536 bytes
    // give 1.5 KB; 348160 bytes give 340 KB, without a decimal.
    while (value >= double(kUnit) && unit < 2) {
        value /= double(kUnit);
        ++unit;
    }
    // One decimal while the number is small, as the file managers write it.
    const int decimals = value < 100.0 ? 1 : 0;
    return locale.toString(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

} // namespace

bool FormatSize(quint64 bytes, QString &out, int mode)
{
    const QLocale &locale = UserLocale();
    // Adding 1 after the division cannot overflow near the top of the range, as adding 1023 before
    // it could.
    auto roundUpK = [](quint64 n) { return n / 1024 + (n % 1024 ? 1 : 0); };
    switch (mode) {
    case 0: {
        quint64 k = roundUpK(bytes);
        const char *unit = "KB";
        // Rounding up a count that was already rounded up gives the same as rounding once from the
        // bytes: 1048577 bytes become 1025 KB, then 2 MB.
        if (k >= 1024) {
            k = roundUpK(k);
            unit = "MB";
            if (k >= 1024) {
                k = roundUpK(k);
                unit = "GB";
            }
        }
        out = locale.toString(qulonglong(k)) + QLatin1Char(' ') + QLatin1String(unit);
        return true;
    }
    case 2:
        out = locale.toString(qulonglong(bytes));
        return true;
    case 3:
        out = locale.toString(qulonglong(bytes)) + QLatin1String(" bytes");
        return true;
    case kSizeReadable:
        out = ReadableSize(locale, bytes);
        return true;
    default:
        out = locale.toString(qulonglong(roundUpK(bytes))) + QLatin1String(" KB");
        return true;
    }
}

bool FormatFileTime(quint64 fileTime, QString &out, int dateStyle, int timeStyle)
{
    // Earlier times are refused because the unsigned subtraction below would wrap. Zero is let
    // through and comes out as the start of 1970.
    if (fileTime < kUnixEpochAsFileTime && fileTime != 0)
        return false;
    // 10000 steps of 100 ns make one millisecond; the rest is cut off.
    const qint64 ms = fileTime == 0 ? 0 : qint64((fileTime - kUnixEpochAsFileTime) / 10000);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!when.isValid())
        return false;
    const QLocale &locale = UserLocale();
    out = locale.toString(when.date(), dateStyle == 1 ? QLocale::LongFormat : QLocale::ShortFormat);
    if (out.isEmpty())
        return false;
    if (timeStyle == 0)
        return true;
    QString format = locale.timeFormat(timeStyle == 2 ? QLocale::LongFormat : QLocale::ShortFormat);
    // The long form names the time zone; the time is UTC as stored, shown bare.
    format.remove(QLatin1Char('t'));
    format = format.trimmed();
    // A short format may carry seconds as well, and only style 2 shows them.
    if (timeStyle != 2) {
        format.remove(QStringLiteral(":ss"));
        format.remove(QStringLiteral(".ss"));
    }
    out += QLatin1Char(' ') + locale.toString(when.time(), format);
    return true;
}

QString SizeText(quint64 bytes, int mode)
{
    QString text;
    return FormatSize(bytes, text, mode) ? text : QStringLiteral("?");
}

QString FileTimeText(quint64 fileTime, int dateStyle, int timeStyle)
{
    QString text;
    return FormatFileTime(fileTime, text, dateStyle, timeStyle) ? text : QStringLiteral("?");
}

// The first UTF-16 unit that still differs after folding decides; when one name is the start of
// the other, the shorter comes first. So "doc" precedes "Docs", and "Docs" equals "docs".
int CompareNoCase(const QString &a, const QString &b)
{
    // Equal characters are equal folded too: fold only where they differ.
    const QChar *pa = a.constData();
    const QChar *pb = b.constData();
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        ushort ca = pa[i].unicode();
        ushort cb = pb[i].unicode();
        if (ca == cb)
            continue;
        ca = FoldChar(ca);
        cb = FoldChar(cb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
