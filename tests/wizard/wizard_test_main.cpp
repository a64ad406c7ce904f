// The wizard's test programs: a QApplication exists before the first test, as in the program,
// so widgets can be made and queued calls reach the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Without a display a Qt program aborts; the tests (and CTest's listing of them) run
    // offscreen unless the caller chose a platform, such as a real X server.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
