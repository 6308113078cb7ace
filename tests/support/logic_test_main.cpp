#include <QCoreApplication>

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The logic needs an event loop for queued signals, never a display.
int main(int argc, char** argv) {
    // Remembered settings go to a folder of this run's own, never the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvarro"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvarro"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
