#include <QApplication>

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Widget tests need one QApplication for the whole run (offscreen platform).
int main(int argc, char** argv) {
    // Listing the tests runs this too, outside ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Remembered settings go to a folder of this run's own, never the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvarro"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvarro"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
