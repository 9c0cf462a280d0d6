#ifndef SHELVIX_WRITTEN_SETTINGS_H
#define SHELVIX_WRITTEN_SETTINGS_H

// The settings record as it is written to the file, read back as one JSON
// object: a test reads it once and takes the keys it compares from it.

#include <QJsonDocument>
#include <QJsonObject>

#include "settings/app_settings.h"
#include "settings/app_settings_json.h"

inline QJsonObject writtenJson(const AppSettings &s)
{
    return QJsonDocument::fromJson(settingsJson(s).toJson(OrderedJson::Format::Compact)).object();
}

#endif
