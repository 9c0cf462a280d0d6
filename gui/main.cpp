/*
 * Starts the program: either the self-test alone, or the application with its theme and one main
 * window, whose event loop result becomes the exit code.
 */
#include <QApplication>
#include <QIcon>

#include <cstring>
#include <memory>

#include "settings/app_settings.h"
#include "library/main_window.h"
#include "app/selftest.h"
#include "app/theme.h"

int main(int argc, char *argv[])
{
    // Checked before any Qt object exists, so the self-test needs no display.
    for (int i = 1; i < argc; ++i) {
        // The argument may stand at any position but must match whole: "--selftest=1" starts the
        // normal program.
        if (argv[i] && std::strcmp(argv[i], "--selftest") == 0)
            return runSelftest();
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlox Shelvix"));
    QApplication::setOrganizationName(QStringLiteral("Marlox Software"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/shelvix/appicon.ico")));

    // Applied before the window is built, so its widgets are created under the chosen theme.
    applyTheme(AppSettings::load().ThemePreference);

    // Destroyed before the application object.
    auto window = std::make_unique<MainWindow>();
    window->show();
    const int result = QApplication::exec();
    window.reset();
    return result;
}
