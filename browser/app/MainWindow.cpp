/*
 * Keeps the registered window in a QPointer, which becomes null when that window is destroyed, so
 * lookups then fall back.
 */
#include "MainWindow.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget> &Registered()
{
    static QPointer<QWidget> window;
    return window;
}
} // namespace

QWidget *MainWindow()
{
    if (Registered())
        return Registered().data();
    return QApplication::activeWindow();
}

void SetMainWindow(QWidget *window)
{
    Registered() = window;
}
