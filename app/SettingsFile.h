#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>
#include <optional>

// The settings file's line format: one value per line, "path=sz:text" or
// "path=dword:-12". Qt's own INI format would read 80 back as the text "80";
// this one keeps the two kinds apart.
namespace pixolet {

// The values of a file's text: strings and 32-bit integers. Never fails: a
// damaged line (no key, an unknown kind, a bad escape, an integer not
// written as SettingsText writes one, or beyond 32 bits) is skipped, so that
// a damaged file costs only its damaged values.
QSettings::SettingsMap ParseSettingsText(QByteArrayView text);

// The text for the values, one line each in key order; none when a key holds
// "=" or a line feed, or a value is neither a string nor an integer.
std::optional<QByteArray> SettingsText(const QSettings::SettingsMap& values);

}  // namespace pixolet
