// Any bytes as a settings file: a record always comes out, every value in its
// range, and only values whose line is written exactly as the store writes it.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <cstdint>

#include "app/SettingsFile.h"
#include "app/SettingsStore.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

QStringList Lines(QByteArrayView text) {
  QStringList lines = QString::fromUtf8(text).split(u'\n');
  for (QString& line : lines)
    if (line.endsWith(u'\r')) line.chop(1);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace pixolet;
  const QByteArrayView file(data, static_cast<qsizetype>(size));
  const QSettings::SettingsMap values = ParseSettingsText(file);

  const TCaptureSettings capture = CaptureSettingsFrom(values);
  FUZZ_CHECK(capture.JpegCompressLevel >= 1 && capture.JpegCompressLevel <= 100);
  FUZZ_CHECK(capture.AutoCompressType >= 0 && capture.AutoCompressType <= 5);
  const TDialogGeometry geometry = DialogGeometryFrom(values);
  for (const std::optional<int>& place : {geometry.Top, geometry.Left})
    FUZZ_CHECK(!place || (*place >= -QWIDGETSIZE_MAX && *place <= QWIDGETSIZE_MAX));
  for (const std::optional<int>& extent : {geometry.Width, geometry.Height})
    FUZZ_CHECK(!extent || (*extent >= 0 && *extent <= QWIDGETSIZE_MAX));

  // Written back, the values are lines of the file as it was, and read the same.
  const std::optional<QByteArray> written = SettingsText(values);
  FUZZ_CHECK(written.has_value());
  const QStringList original = Lines(file);
  const QSet<QString> originalLines(original.begin(), original.end());
  for (const QString& line : Lines(*written)) FUZZ_CHECK(line.isEmpty() || originalLines.contains(line));
  FUZZ_CHECK(ParseSettingsText(*written) == values);
  return 0;
}
