#ifndef SHELVIX_APP_PATHS_H
#define SHELVIX_APP_PATHS_H

// Where the program keeps its files. One folder holds settings.json and
// errors.log: <APPDATA>/com.marlox.Shelvix when APPDATA is set (Windows, and
// the tests' private folders), else the per-user application data folder.

#include <QString>

// The full path of settings.json.
QString settingsFilePath();

// The folder of settingsFilePath(), absolute.
QString dataDirPath();

#endif
