// The widget tests need one QApplication for the whole program.
#include "util/common.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // As the program itself ends: no thread a library started keeps it alive.
    ketra::util::EndProcess(status);
}
