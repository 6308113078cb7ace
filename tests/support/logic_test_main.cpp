#include <QCoreApplication>

#include <gtest/gtest.h>

// The logic needs an event loop for queued signals, never a display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
