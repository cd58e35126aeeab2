// Preloaded into the program: every deflate that begins before the file
// $PIXOLET_HOLD/released exists waits for it, so that a test can close the
// window in the middle of a PNG encode without guessing how long one takes.
// Each call's thread, and whether it began before or after the release, goes
// to $PIXOLET_HOLD/calls; $PIXOLET_HOLD/held appears at the first hold.
#include <dlfcn.h>
#include <libdeflate.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void Append(const std::string& path, const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (FILE* file = std::fopen(path.c_str(), "a")) {
    std::fputs(line.c_str(), file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" size_t libdeflate_deflate_compress(libdeflate_compressor* compressor, const void* in,
                                              size_t inBytes, void* out, size_t outRoom) {
  using TCompress = size_t (*)(libdeflate_compressor*, const void*, size_t, void*, size_t);
  static const auto real = reinterpret_cast<TCompress>(::dlsym(RTLD_NEXT, "libdeflate_deflate_compress"));
  if (const char* folder = std::getenv("PIXOLET_HOLD")) {
    const std::string dir = folder, released = dir + "/released";
    const bool held = !Exists(released);
    Append(dir + "/calls", std::to_string(::gettid()) + (held ? " before\n" : " after\n"));
    if (held) {
      Append(dir + "/held", "");
      while (!Exists(released)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return real(compressor, in, inBytes, out, outRoom);
}
