#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace pixolet {

// The size label's text, "#,##0 KB": whole kilobytes, thousands always
// grouped by the locale's separator.
QString SizeLabelText(int64_t bytes, const QLocale& locale = QLocale());

}  // namespace pixolet
