// The baseline: one empty main window, shown, and the program ends once it is.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(795, 548);
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit); // after the first show has been handled
    return QApplication::exec();
}
