#include "codecs/JPEGImage.h"

#include <cstddef>
#include <cstdio>

// after <cstdio>: jpeglib.h needs FILE and size_t declared first
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pixolet {

namespace {

static_assert(JPEG_LIB_VERSION == 62, "the writer drives the libjpeg 6b interface");

// A libjpeg message code as the failure the user sees.
[[noreturn]] void Fail(int code) {
  if (code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
  throw EJPEG("JPEG エラー #" + std::to_string(code));
}

// libjpeg reports failures through error_exit and expects it not to return.
// Throwing unwinds through libjpeg's frames (built with unwind tables), and
// the guards below release what it allocated.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) { Fail(cinfo->err->msg_code); }

// Warnings and trace messages are neither shown nor counted.
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

jpeg_error_mgr* InitErrorManager(jpeg_error_mgr& err) {
  jpeg_std_error(&err);
  err.error_exit = ErrorExit;
  err.emit_message = IgnoreMessage;
  err.output_message = IgnoreOutput;
  return &err;
}

struct Compressor {
  jpeg_error_mgr err;
  jpeg_compress_struct cinfo;
  Compressor() {
    cinfo.err = InitErrorManager(err);
    jpeg_create_compress(&cinfo);
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

struct Decompressor {
  jpeg_error_mgr err;
  jpeg_decompress_struct cinfo;
  explicit Decompressor(const TMemoryStream& bytes) {
    cinfo.err = InitErrorManager(err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.Memory(), static_cast<unsigned long>(bytes.Size()));
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

// libjpeg writes straight into the stream's memory, which doubles whenever it
// is full; the unused tail is cut off at the end.
class StreamDestination {
 public:
  static constexpr int64_t kFirstBlock = int64_t{64} * 1024;

  StreamDestination(jpeg_compress_struct& cinfo, TMemoryStream& stream) : stream_(&stream) {
    mgr_.init_destination = Init;
    mgr_.empty_output_buffer = Grow;
    mgr_.term_destination = Term;
    cinfo.dest = &mgr_;
  }

 private:
  static StreamDestination& Self(j_compress_ptr cinfo) {
    // mgr_ is the first member of a standard-layout class.
    return *reinterpret_cast<StreamDestination*>(cinfo->dest);
  }
  static void Init(j_compress_ptr cinfo) {
    TMemoryStream& s = *Self(cinfo).stream_;
    s.SetSize(kFirstBlock);
    cinfo->dest->next_output_byte = s.Memory();
    cinfo->dest->free_in_buffer = kFirstBlock;
  }
  // libjpeg calls this when the buffer is full; all of it is kept.
  static boolean Grow(j_compress_ptr cinfo) {
    TMemoryStream& s = *Self(cinfo).stream_;
    const int64_t used = s.Size();
    s.SetSize(2 * used);
    cinfo->dest->next_output_byte = s.Memory() + used;
    cinfo->dest->free_in_buffer = static_cast<std::size_t>(used);
    return TRUE;
  }
  static void Term(j_compress_ptr cinfo) {
    TMemoryStream& s = *Self(cinfo).stream_;
    s.SetSize(s.Size() - static_cast<int64_t>(cinfo->dest->free_in_buffer));
  }

  jpeg_destination_mgr mgr_{};
  TMemoryStream* stream_;
};
static_assert(std::is_standard_layout_v<StreamDestination>);

void Compress(const TBitmap& bitmap, uint8_t quality, bool grayscale, bool progressive,
              const std::stop_token& stop, TJPEGData& data) {
  Compressor c;
  jpeg_compress_struct& cinfo = c.cinfo;
  TMemoryStream& out = data.Data.emplace();
  StreamDestination destination(cinfo, out);
  if (bitmap.Empty()) return;

  cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
  data.Width = bitmap.Width();
  data.Height = bitmap.Height();
  // Our rows are blue, green, red; libjpeg-turbo reads them as they are.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;

  // A 24-bit bitmap is fed as it is; only an 8-bit one needs a working copy.
  std::optional<TBitmap> expanded;
  if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
    expanded.emplace(bitmap);
    expanded->SetPixelFormat(TPixelFormat::pf24bit);
  }
  const TBitmap& pixels = expanded ? *expanded : bitmap;

  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
  if (grayscale) {
    data.Grayscale = true;
    jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  }
  if (progressive) jpeg_simple_progression(&cinfo);

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    if (cinfo.next_scanline % 16 == 0) ThrowIfStopped(stop);
    // libjpeg takes rows as non-const but only reads them.
    auto* row = const_cast<uint8_t*>(pixels.ScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}

// Fills in the size and colour of data from its bytes; returns whether the
// file is progressive.
bool ReadHeader(TJPEGData& data) {
  Decompressor d(*data.Data);
  jpeg_read_header(&d.cinfo, TRUE);
  data.Width = static_cast<int>(d.cinfo.image_width);
  data.Height = static_cast<int>(d.cinfo.image_height);
  data.Grayscale = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  return jpeg_has_multiple_scans(&d.cinfo) != FALSE;
}

// Decodes with the drawing settings: block smoothing, the floating-point
// inverse DCT and smooth chroma upsampling, at full scale, in the given
// output colour space; rowAt(y) is where row y (top first) goes.
// Screens of 8 bits per pixel would get a 236-colour quantised picture, but
// no screen this program runs on reports fewer than 24, so that path is left out.
template <class RowAt>
void Decode(const TMemoryStream& bytes, J_COLOR_SPACE colorSpace, RowAt rowAt) {
  Decompressor d(bytes);
  jpeg_decompress_struct& cinfo = d.cinfo;
  jpeg_read_header(&cinfo, TRUE);
  cinfo.do_block_smoothing = TRUE;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.scale_num = cinfo.scale_denom = 1;
  cinfo.buffered_image = FALSE;
  cinfo.out_color_space = colorSpace;
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPROW> rows(cinfo.output_height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = rowAt(static_cast<int>(y));
  while (cinfo.output_scanline < cinfo.output_height)
    jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                        cinfo.output_height - cinfo.output_scanline);
  jpeg_finish_decompress(&cinfo);
}

TBitmap Decode(const TJPEGData& data) {
  TBitmap picture(data.Width, data.Height);
  // Rows lie bottom-up in memory, so each one gets its own pointer.
  Decode(*data.Data, JCS_EXT_BGR, [&](int y) { return picture.ScanLine(y); });
  return picture;
}

const TBitmap kNoPicture;

}  // namespace

TJPEGImage::TJPEGImage() : data_(std::make_shared<const TJPEGData>()) {}

void TJPEGImage::AssignBitmap(const TBitmap& source) {
  AssignBitmap(std::make_shared<const TBitmap>(source));
}

void TJPEGImage::AssignBitmap(TBitmap&& source) {
  AssignBitmap(std::make_shared<const TBitmap>(std::move(source)));
}

void TJPEGImage::AssignBitmap(std::shared_ptr<const TBitmap> source) {
  data_ = std::make_shared<const TJPEGData>();
  bitmap_ = source ? std::move(source) : std::make_shared<const TBitmap>();
}

void TJPEGImage::Encode() {
  // A failed encode leaves no encoded data rather than a partial file, so a
  // later SaveToStream fails again instead of writing a broken file.
  data_ = std::make_shared<const TJPEGData>();
  auto data = std::make_shared<TJPEGData>();
  Compress(bitmap_ ? *bitmap_ : kNoPicture, quality_, grayscale_, progressive_, stop_, *data);
  data_ = std::move(data);
}

void TJPEGImage::EnsureEncoded() {
  if (!data_->Data) Encode();
}

void TJPEGImage::SaveToStream(TStream& stream) {
  EnsureEncoded();
  stream.Write(data_->Data->Bytes());
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  bitmap_.reset();
  auto data = std::make_shared<TJPEGData>();
  TMemoryStream& bytes = data->Data.emplace();
  const int64_t count = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  bytes.SetSize(count);
  stream.ReadBuffer(bytes.Memory(), static_cast<std::size_t>(count));
  // The bytes are the content even when their header cannot be read.
  data_ = data;
  if (count > 0) progressive_ = ReadHeader(*data);
}

int TJPEGImage::Width() const { return bitmap_ ? bitmap_->Width() : data_->Width; }

int TJPEGImage::Height() const { return bitmap_ ? bitmap_->Height() : data_->Height; }

const TBitmap& TJPEGImage::Bitmap() {
  if (!bitmap_) {
    if (!data_->Data || data_->Data->Size() == 0) return kNoPicture;
    bitmap_ = std::make_shared<const TBitmap>(Decode(*data_));
  }
  return *bitmap_;
}

void TJPEGImage::DecodeTo24(uint8_t* top, std::ptrdiff_t stride) const {
  if (!data_->Data || data_->Data->Size() == 0) Fail(JERR_INPUT_EMPTY);
  Decode(*data_->Data, JCS_EXT_BGR, [&](int y) { return top + y * stride; });
}

}  // namespace pixolet
