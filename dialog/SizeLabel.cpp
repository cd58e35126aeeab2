/*
 * Turns bytes into the label's text by integer division: 1023 gives 0 KB, 2047 gives 1 KB.
 */
#include "dialog/SizeLabel.h"

namespace pixolet {

QString SizeLabelText(int64_t bytes, const QLocale& locale) {
  QLocale grouped = locale;
  grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(static_cast<qlonglong>(bytes / 1024)) + QStringLiteral(" KB");
}

}  // namespace pixolet
