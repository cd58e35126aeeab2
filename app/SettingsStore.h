#pragma once

#include <QRect>
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

#include "dialog/DialogServices.h"

namespace pixolet {

// The four choices remembered between runs.
struct TCaptureSettings {
  QString CompressionType = QStringLiteral("Jpeg");  // "Jpeg", "PNG", "Bitmap", "GIF" or "AUTO"
  int JpegCompressLevel = 80;                        // 1 to 100
  int ColorBits = 24;                                // 24 or 8
  int AutoCompressType = 0;                          // size-target index, 0 to 5
  friend bool operator==(const TCaptureSettings&, const TCaptureSettings&) = default;
};

// The dialog's stored outer geometry; a value that is missing or unreadable
// is absent, and the dialog keeps its own value for it.
struct TDialogGeometry {
  std::optional<int> Top;
  std::optional<int> Left;
  std::optional<int> Width;
  std::optional<int> Height;
  friend bool operator==(const TDialogGeometry&, const TDialogGeometry&) = default;
};

// The per-user settings: eight values below "SOFTWARE/Tarnwick/Pixolet",
// each a string or a 32-bit integer. The file format keeps the two kinds
// apart, so a value of the wrong kind reads as unreadable.
class TSettingsStore final : public TGeometryStore {
 public:
  // The user's own store (organisation "Tarnwick", application "Pixolet").
  TSettingsStore();
  // A store in the given file, for tests and tools.
  explicit TSettingsStore(const QString& fileName);
  ~TSettingsStore() override;
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;

  QString FileName() const;

  // Never fails: each missing or unreadable value gives its default, then
  // the quality outside 1..100 becomes 80 and the size target is pulled into 0..5.
  TCaptureSettings LoadCaptureSettings() const;
  // Writes the record as given, unchecked. Throws TError when it cannot be written.
  void StoreCaptureSettings(const TCaptureSettings& settings);

  TDialogGeometry LoadDialogGeometry() const;
  // Throws TError when it cannot be written.
  void StoreDialogGeometry(const QRect& outer) override;

 private:
  QSettings::SettingsMap Values() const;
  void Sync();

  std::unique_ptr<QSettings> settings_;
};

// The records that a file's values give (full paths as keys): each value is
// read on its own and falls back to its default when missing, of the wrong
// kind or out of range, as TSettingsStore's loads describe. Never fail.
TCaptureSettings CaptureSettingsFrom(const QSettings::SettingsMap& values);
TDialogGeometry DialogGeometryFrom(const QSettings::SettingsMap& values);

}  // namespace pixolet
