// The size and time texts of the file list, the tree's status text and the
// properties dialog, and the ASCII case folding the views compare names with.
#pragma once

#include <QString>
#include <QtGlobal>

// Size modes: whole kilobytes, megabytes or gigabytes rounded up (0); whole
// kilobytes rounded up, "KB" (1); the bytes (2); the bytes and "bytes" (3);
// the unit that reads best, as the desktop's file managers show sizes:
// "512 bytes", "1.5 KB", "340 KB", "2.0 MB", "4.7 GB" (kSizeReadable).
// Numbers carry the locale's digit grouping. False when it cannot be written.
constexpr int kSizeReadable = 4;
bool FormatSize(quint64 bytes, QString &out, int mode);

// Date styles: 1 long, other short. Time styles: 0 none, 2 with seconds,
// other without. The time is shown as stored (UTC), with no zone shift.
bool FormatFileTime(quint64 fileTime, QString &out, int dateStyle, int timeStyle);

// Shortcuts that give "?" when the formatter fails.
QString SizeText(quint64 bytes, int mode);
QString FileTimeText(quint64 fileTime, int dateStyle, int timeStyle);

// Names compared with ASCII letters folded.
int CompareNoCase(const QString &a, const QString &b);
inline bool SameNameNoCase(const QString &a, const QString &b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
