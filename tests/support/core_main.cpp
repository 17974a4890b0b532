// Test entry for tests of Qt Core alone: one QCoreApplication (an event loop
// for the receive queue's wakes and timers), no Gui.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
