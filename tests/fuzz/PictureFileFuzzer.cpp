// Any bytes as a picture file for the encode tool: a bitmap with all its
// pixels or a TError, and no allocation beyond what the file's bytes can fill
// (libFuzzer's malloc limit and the replay's allocation limit catch one).
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "core/Error.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/pixolet-encode/PictureFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool quiet =
      (qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}), true);
  (void)quiet;
  try {
    const pixolet::TBitmap bitmap = pixolet::ReadPicture({data, size});
    FUZZ_CHECK(!bitmap.Empty());
    FUZZ_CHECK(bitmap.Bits().size() == static_cast<std::size_t>(bitmap.Stride()) * bitmap.Height());
  } catch (const pixolet::TError&) {
    // a refusal is a sound answer
  }
  return 0;
}
