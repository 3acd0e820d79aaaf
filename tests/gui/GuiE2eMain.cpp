// The tests of the window on real servers; started with --quit-during-transfer,
// the program plays the desktop program that a test ends with "Ukončit".
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

int QuitDuringTransfer();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--quit-during-transfer") == 0)
        return QuitDuringTransfer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
