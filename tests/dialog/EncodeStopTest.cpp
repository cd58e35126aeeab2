// Every tab's encode gives up once a stop is requested, as it must when the
// dialog closes: with TCancelled, never with bytes other than the whole
// file, and never by hanging (a lane of the dithering waits on the row above
// it, whose lane may have stopped first).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <stop_token>
#include <thread>

#include "codecs/GIFImage.h"
#include "codecs/JPEGImage.h"
#include "codecs/PNGImage.h"
#include "component/MedianCut.h"
#include "core/Error.h"
#include "core/WorkerPool.h"
#include "dialog/PreviewPipeline.h"
#include "support/Pictures.h"

namespace pixolet {
namespace {

using TEncode = void (*)(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out);

void Jpeg(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  TJPEGImage jpeg;
  jpeg.SetStop(stop);
  EncodeJpeg(source, {}, 80, jpeg, out);
}

// Down to quality 1: every encode of the search, on the pool's workers too.
void Automatic(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  TJPEGImage jpeg;
  jpeg.SetStop(stop);
  EncodeAutomatic(source, {}, 1, jpeg, out);
}

// In many parts, so that the stop can come between them.
void Png(const TBitmap& source, bool reduce, const std::stop_token& stop, TMemoryStream& out) {
  TPNGObject png;
  png.SetStop(stop);
  png.SetPartBytes(64 * 1024);
  EncodePng(source, {}, reduce, png, out);
}
void Png24(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  Png(source, false, stop, out);
}
void Png8(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  Png(source, true, stop, out);
}

void Bmp8(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  TBitmap buffer;
  EncodeBmp(source, {}, true, buffer, out, {}, TWorkerPool::Shared(), stop);
}

void Gif(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  TGIFImage gif;
  gif.SetStop(stop);
  EncodeGif(source, {}, gif, out);
}

// More lanes than this machine may have cores: lanes wait on each other.
void ReduceOnFourLanes(const TBitmap& source, const std::stop_token& stop, TMemoryStream& out) {
  TWorkerPool pool(3);
  QuantizeBitmap(source, 8, pool, stop).SaveToStream(out);
}

// A stop that the work itself asks for at its nth check, as long as this lives.
class TStopAtCheck {
 public:
  explicit TStopAtCheck(int check) {
    source_ = &stop_;
    left_ = check;
    StopCheckProbe = &Probe;
  }
  TStopAtCheck(const TStopAtCheck&) = delete;
  TStopAtCheck& operator=(const TStopAtCheck&) = delete;
  ~TStopAtCheck() { StopCheckProbe = nullptr; }
  std::stop_token Token() const { return stop_.get_token(); }

 private:
  static void Probe() {
    if (left_.fetch_sub(1) == 1) source_.load()->request_stop();
  }
  static inline std::atomic<int> left_ = 0;
  static inline std::atomic<std::stop_source*> source_ = nullptr;
  std::stop_source stop_;
};

struct TStopCase {
  const char* Name;
  TEncode Encode;
};

void PrintTo(const TStopCase& c, std::ostream* out) { *out << c.Name; }

class EncodeStopTest : public ::testing::TestWithParam<TStopCase> {};

TEST_P(EncodeStopTest, GivesUpOrWritesTheWholeFile) {
  const TBitmap source = test::MakeBitmap24(640, 480, test::Noise);
  TMemoryStream whole;
  GetParam().Encode(source, {}, whole);

  std::stop_source before;
  before.request_stop();
  TMemoryStream out;
  EXPECT_THROW(GetParam().Encode(source, before.get_token(), out), TCancelled);

  // Asked from inside the encode, at its first checks, on whichever lane
  // comes to them: it gives up, however its other lanes stand.
  for (const int check : {1, 2, 3}) {
    const TStopAtCheck stop(check);
    TMemoryStream stopped;
    EXPECT_THROW(GetParam().Encode(source, stop.Token(), stopped), TCancelled) << "check " << check;
  }

  // Asked at moments spread over the encode, from another thread: it gives
  // up, or it had passed its last check and wrote the whole file.
  for (const int micros : {0, 100, 500, 2000, 8000, 30000}) {
    std::stop_source stop;
    TMemoryStream racing;
    std::jthread asker([&stop, micros] {
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
      stop.request_stop();
    });
    try {
      GetParam().Encode(source, stop.get_token(), racing);
      EXPECT_TRUE(std::ranges::equal(racing.Bytes(), whole.Bytes())) << micros << " us";
    } catch (const TCancelled&) {
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tabs, EncodeStopTest,
                         ::testing::Values(TStopCase{"Jpeg", Jpeg}, TStopCase{"Automatic", Automatic},
                                           TStopCase{"Png24", Png24}, TStopCase{"Png8", Png8},
                                           TStopCase{"Bmp8", Bmp8}, TStopCase{"Gif", Gif},
                                           TStopCase{"ReduceOnFourLanes", ReduceOnFourLanes}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace pixolet
