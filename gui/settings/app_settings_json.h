#ifndef SHELVIX_APP_SETTINGS_JSON_H
#define SHELVIX_APP_SETTINGS_JSON_H

// The settings record as the JSON of settings.json, without passwords.

#include "settings/app_settings.h"
#include "settings/ordered_json.h"

#include <QJsonObject>

// Reads every key it knows; a missing key or one of the wrong type leaves the
// record's value as it is (the defaults, for a fresh record). The one place
// where the file's numbers and texts become the record's choices.
void readSettingsJson(const QJsonObject &json, AppSettings &settings);

// Every key, in the file's fixed order; a choice read from a value without a
// name is written back as that value.
OrderedJson settingsJson(const AppSettings &settings);

#endif
