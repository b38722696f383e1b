// main() of the desktop program's tests: the application object first, then
// GoogleTest. The settings go to Qt's test locations, never the user's own.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("tavix"));
    QApplication::setApplicationName(QStringLiteral("Browser"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
