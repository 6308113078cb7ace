#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need one QApplication for the whole run (offscreen platform).
int main(int argc, char** argv) {
    // Listing the tests runs this too, outside ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
