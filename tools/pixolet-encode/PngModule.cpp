/*
 * Decodes a PNG held in memory into the caller's bitmap through one exported function with C
 * linkage. The stated size is tested first, then Qt decodes the bytes, and the conversion to a
 * bitmap comes last. Failures, exceptions included, come back as false with a text in error.
 */
#include "tools/pixolet-encode/PngModule.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <exception>

#include "dialog/BitmapAdapter.h"

// Reads as the program reads a clipboard picture, by Qt, so that both turn one
// picture into the same pixels (16-bit channels, transparency over white).
extern "C" __attribute__((visibility("default"))) bool PixoletReadPng(std::span<const uint8_t> file,
                                                                      int width, int height,
                                                                      pixolet::TBitmap& picture,
                                                                      std::string& error) noexcept {
  try {
    if (!pixolet::PictureFits(QSize(width, height))) {
      error =
          "the picture is too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
      return false;
    }
    pixolet::AllowLargePictures();
    // fromRawData does not copy, so file's bytes must stay valid until the read below is done.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                               static_cast<qsizetype>(file.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    if (image.isNull()) {
      error = reader.errorString().toStdString();
      return false;
    }
    // Assigned only after a successful decode, so the early returns above leave the caller's
    // picture untouched.
    picture = pixolet::ToBitmap(image);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}
