/*
 * Keeps the capture choices and the dialog's geometry in a QSettings object that reads and writes
 * its file through a registered format. Loading copies the stored values into a plain map and
 * passes each through a table that gives its name, kind, default and check, so one bad value does
 * not spoil the others. Storing skips those checks: it sets the values, then syncs at once, so
 * that a failed write reaches the caller as an exception.
 */
#include "app/SettingsStore.h"

#include <QIODevice>
#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <array>

#include "app/SettingsFile.h"
#include "core/Error.h"
#include "dialog/PreviewPipeline.h"

namespace pixolet {
namespace {

const QString kSettingsKey = QStringLiteral("SOFTWARE/Tarnwick/Pixolet/");

// The eight stored values. Each is read on its own: missing, of the wrong
// kind or failing its check, it gives its default. Names as stored,
// misspelling included: earlier files carry it.
enum TValue {
  // These double as indexes into kValues, so the order here and the order of the rows there must
  // stay the same.
  kCompressionType,
  kJpegCompressLevel,
  kColorBits,
  kAutoCompressType,
  kWindowTop,
  kWindowLeft,
  kWindowWidth,
  kWindowHeight,
  kValueCount
};

// What a check makes of a value of the right kind; an invalid variant rejects it.
using TCheck = QVariant (*)(const QVariant&);

QVariant AnyValue(const QVariant& value) { return value; }

// Rejects what lies outside, both ends included: a quality of 0 or 101 ends up as the default, not
// as the nearest limit.
template <int Low, int High>
QVariant Within(const QVariant& value) {
  return value.toInt() >= Low && value.toInt() <= High ? value : QVariant();
}

// Moves a value outside to the nearest limit instead of rejecting it: -3 becomes Low.
template <int Low, int High>
QVariant PulledInto(const QVariant& value) {
  return std::clamp(value.toInt(), Low, High);
}

struct TStoredValue {
  const char* Name;
  QMetaType::Type Kind;
  QVariant Default;  // none (invalid) where the dialog keeps its own value
  TCheck Check;
};

// Beyond what a window can measure, geometry is as unreadable as a wrong
// kind; within it, every sum of geometry stays inside int.
constexpr int kLastTarget = static_cast<int>(kSizeTargets.size()) - 1;
// Must stay above kValues, which copies from it: objects in one file are initialised in the order
// they are written.
const TCaptureSettings kDefaults;
// clang-format off
const std::array<TStoredValue, kValueCount> kValues{{
    // name                      kind                default                       check
    {"DefaltCompressionType",    QMetaType::QString, kDefaults.CompressionType,   AnyValue},
    {"DefaultJpegCompressLevel", QMetaType::Int,     kDefaults.JpegCompressLevel, Within<1, 100>},
    {"DefaultColorBits",         QMetaType::Int,     kDefaults.ColorBits,         AnyValue},
    {"DefaultAutoCompressType",  QMetaType::Int,     kDefaults.AutoCompressType,  PulledInto<0, kLastTarget>},
    {"WindowTop",                QMetaType::Int,     QVariant(),                  Within<-QWIDGETSIZE_MAX, QWIDGETSIZE_MAX>},
    {"WindowLeft",               QMetaType::Int,     QVariant(),                  Within<-QWIDGETSIZE_MAX, QWIDGETSIZE_MAX>},
    {"WindowWidth",              QMetaType::Int,     QVariant(),                  Within<0, QWIDGETSIZE_MAX>},
    {"WindowHeight",             QMetaType::Int,     QVariant(),                  Within<0, QWIDGETSIZE_MAX>},
}};
// clang-format on

QString Key(TValue which) { return kSettingsKey + QLatin1String(kValues[which].Name); }

// The kind is compared before the check runs, because the checks use toInt, which would accept the
// text "80" as a number. A missing key gives an invalid variant, whose kind matches no row, so it
// takes the default by the same test.
QVariant Read(const QSettings::SettingsMap& values, TValue which) {
  const TStoredValue& value = kValues[which];
  const QVariant stored = values.value(Key(which));
  if (stored.typeId() != value.Kind) return value.Default;
  const QVariant checked = value.Check(stored);
  return checked.isValid() ? checked : value.Default;
}

// Meant for the rows without a default, where an invalid result means absent; toInt alone would
// turn that into 0, a valid position.
std::optional<int> ReadOptional(const QSettings::SettingsMap& values, TValue which) {
  const QVariant value = Read(values, which);
  return value.isValid() ? std::optional(value.toInt()) : std::nullopt;
}

bool ReadValues(QIODevice& device, QSettings::SettingsMap& map) {
  map = ParseSettingsText(device.readAll());
  return true;
}

// A refused map and a short write both count as failure, which QSettings then reports through its
// status.
bool WriteValues(QIODevice& device, const QSettings::SettingsMap& map) {
  const std::optional<QByteArray> text = SettingsText(map);
  return text && device.write(*text) == text->size();
}

QSettings::Format ValuesFormat() {
  // Registered once and shared by all stores, since QSettings has only a limited number of slots
  // for custom formats.
  static const QSettings::Format format = QSettings::registerFormat("settings", ReadValues, WriteValues);
  if (format == QSettings::InvalidFormat) throw TError("The settings format could not be registered");
  return format;
}

}  // namespace

TSettingsStore::TSettingsStore()
    : settings_(std::make_unique<QSettings>(ValuesFormat(), QSettings::UserScope, QStringLiteral("Tarnwick"),
                                            QStringLiteral("Pixolet"))) {
  // Without this, QSettings would look up a missing key in the organisation's and the system's
  // settings too, instead of leaving it to the default.
  settings_->setFallbacksEnabled(false);
}

TSettingsStore::TSettingsStore(const QString& fileName)
    : settings_(std::make_unique<QSettings>(fileName, ValuesFormat())) {
  settings_->setFallbacksEnabled(false);
}

TSettingsStore::~TSettingsStore() = default;

QString TSettingsStore::FileName() const { return settings_->fileName(); }

TCaptureSettings CaptureSettingsFrom(const QSettings::SettingsMap& values) {
  return {Read(values, kCompressionType).toString(), Read(values, kJpegCompressLevel).toInt(),
          Read(values, kColorBits).toInt(), Read(values, kAutoCompressType).toInt()};
}

TDialogGeometry DialogGeometryFrom(const QSettings::SettingsMap& values) {
  return {ReadOptional(values, kWindowTop), ReadOptional(values, kWindowLeft),
          ReadOptional(values, kWindowWidth), ReadOptional(values, kWindowHeight)};
}

TCaptureSettings TSettingsStore::LoadCaptureSettings() const { return CaptureSettingsFrom(Values()); }

void TSettingsStore::StoreCaptureSettings(const TCaptureSettings& s) {
  settings_->setValue(Key(kCompressionType), s.CompressionType);
  settings_->setValue(Key(kJpegCompressLevel), s.JpegCompressLevel);
  settings_->setValue(Key(kColorBits), s.ColorBits);
  settings_->setValue(Key(kAutoCompressType), s.AutoCompressType);
  Sync();
}

TDialogGeometry TSettingsStore::LoadDialogGeometry() const { return DialogGeometryFrom(Values()); }

QSettings::SettingsMap TSettingsStore::Values() const {
  QSettings::SettingsMap values;
  // The keys are full paths, as Key builds them, so Read finds them unchanged.
  for (const QString& key : settings_->allKeys()) values.insert(key, settings_->value(key));
  return values;
}

void TSettingsStore::StoreDialogGeometry(const QRect& outer) {
  settings_->setValue(Key(kWindowTop), outer.top());
  settings_->setValue(Key(kWindowLeft), outer.left());
  settings_->setValue(Key(kWindowWidth), outer.width());
  settings_->setValue(Key(kWindowHeight), outer.height());
  Sync();
}

// setValue only changes QSettings' memory, and the file would otherwise be written at some later
// time. Syncing here brings a failure out while the caller can still react, so each store function
// must end with this call.
void TSettingsStore::Sync() {
  settings_->sync();
  if (settings_->status() != QSettings::NoError)
    throw TError(QStringLiteral("The settings could not be written to %1").arg(FileName()).toStdString());
}

}  // namespace pixolet
