// Drives a disk page heap and a virtual array on it with a script of operations read from the
// input, checking both against plain models: every page keeps the bytes last written to it,
// every array element the value the model says, through any amount of swapping. Some
// operations are refused on purpose (bad indices, free handles) and must change nothing. One
// operation damages the page file behind the heap's back (overwrites or truncates it), as
// another program could; from then on contents are not compared, but nothing may crash, read
// or write out of bounds, or leak.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zt/frame/error.h"
#include "zt/vmem/page_heap.h"
#include "zt/vmem/virtual_array.h"

namespace {

unsigned reports = 0;
unsigned indexReports = 0;
void counting(ZtErrObject err, va_list*) {
  ++reports;
  if (err.code == MAIN_LONGINDEX) ++indexReports;
}

struct Script {
  const std::uint8_t* p;
  std::size_t n;
  bool empty() const { return n == 0; }
  unsigned byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  unsigned word() { return byte() | byte() << 8; }
};

constexpr long kMaxLength = 800;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ZtErrHandler previous = setZtErrHandler(counting);
  Script in{data, size};
  const unsigned nBuffers = in.byte() % 5;  // 0 buffers: every lock fails
  static const unsigned kPageSizes[] = {2, 8, 16, 24, 64};
  const unsigned pageSize = kPageSizes[in.byte() % 5];
  {
    ZtDiskPageHeap heap(nullptr, nBuffers, pageSize);
    std::map<unsigned, std::string> pages;  // live handle -> bytes
    std::vector<unsigned> live;
    ZtVirtualArray<std::int16_t> array(static_cast<long>(in.byte()), &heap);
    std::vector<std::int16_t> model(static_cast<std::size_t>(array.length()));
    bool trusted = nBuffers > 0;  // a heap without buffers shows no page at all

    for (int step = 0; step < 1000 && !in.empty(); ++step) {
      const unsigned before = reports, beforeIndex = indexReports;
      bool refused = false;  // the operation must be refused with an index report
      const long n = static_cast<long>(model.size());
      switch (in.byte() % 10) {
        case 0: {
          const unsigned h = heap.allocate();
          if (h == 0 || pages.count(h) != 0) std::abort();
          pages[h] = std::string(pageSize, '\0');
          live.push_back(h);
          break;
        }
        case 1: {
          if (live.empty()) {
            const unsigned h = in.word();
            if (heap.handleValid(h) && h != 0) break;  // one of the array's pages
            heap.deallocate(h);  // free or unknown: nothing happens
            break;
          }
          const std::size_t i = in.byte() % live.size();
          heap.deallocate(live[i]);
          pages.erase(live[i]);
          live.erase(live.begin() + static_cast<long>(i));
          break;
        }
        case 2: {  // write into a page, or look at one
          if (live.empty()) {
            const unsigned h = in.word();
            if (heap.handleValid(h) && h != 0) break;  // one of the array's pages
            if (heap.lock(h) != nullptr) std::abort();  // a free handle was handed a page
            break;
          }
          const unsigned h = live[in.byte() % live.size()];
          char* page = static_cast<char*>(heap.lock(h));
          if (page == nullptr) {
            if (trusted) std::abort();  // nothing was damaged, yet the page is gone
            break;
          }
          if (trusted && std::string(page, pageSize) != pages[h]) std::abort();
          const unsigned at = in.byte() % pageSize;
          page[at] = static_cast<char>(in.byte());
          pages[h][at] = page[at];
          heap.dirty(h);
          heap.unlock(h);
          break;
        }
        case 3: {  // damage the page file
          std::FILE* f = heap.file();
          if (f == nullptr) break;
          std::fflush(f);
          const long at = static_cast<long>(in.word());
          if (in.byte() % 2 == 0) {
            if (::ftruncate(::fileno(f), at) != 0) break;
          } else {
            const char junk[3] = {'\x5a', '\xa5', '\x00'};
            std::fseek(f, at, SEEK_SET);
            std::fwrite(junk, 1, sizeof junk, f);
          }
          trusted = false;
          break;
        }
        case 4: {  // set an element, maybe outside the array
          const long i = static_cast<long>(in.word() % (n + 2)) - 1;
          const auto v = static_cast<std::int16_t>(in.word());
          array[i] = v;
          if (i >= 0 && i < n) model[static_cast<std::size_t>(i)] = v;
          else refused = true;
          break;
        }
        case 5: {  // slide, maybe with a bad start or too many to remove
          const long start = static_cast<long>(in.word() % (n + 2));
          const long delta = static_cast<long>(in.byte() % 80) - 40;
          if (delta > 0 && n + delta > kMaxLength) break;
          array.slide(start, delta);
          if (delta == 0) break;
          if (start == 0 && delta < 0) {  // at the front: the first -delta elements go
            if (-delta > n) refused = true;
            else model.erase(model.begin(), model.begin() - delta);
          } else if (start > n || start + delta < 0) {
            refused = true;
          } else if (delta > 0) {
            model.insert(model.begin() + start, static_cast<std::size_t>(delta), 0);
          } else {
            model.erase(model.begin() + (start + delta), model.begin() + start);
          }
          break;
        }
        case 6: {
          const long to = static_cast<long>(in.word() % (kMaxLength + 1));
          array.reshape(to);
          model.resize(static_cast<std::size_t>(to));
          break;
        }
        case 7: {  // replace a run by a run of the array itself or of a slice of it
          const long a = static_cast<long>(in.word() % (n + 1));
          const long m = static_cast<long>(in.word() % (n - a + 1));
          const long b = static_cast<long>(in.word() % (n + 1));
          const long k = static_cast<long>(in.word() % (n - b + 1));
          if (n - m + k > kMaxLength) break;
          const std::vector<std::int16_t> src(model.begin() + b, model.begin() + b + k);
          if (in.byte() % 2 == 0) {
            array.setSlice(a, m, array, b, k);
          } else {
            const ZtVirtualArray<std::int16_t> part = array.slice(b, k);
            array.setSlice(a, m, part, 0, k);
          }
          model.erase(model.begin() + a, model.begin() + a + m);
          model.insert(model.begin() + a, src.begin(), src.end());
          break;
        }
        case 8: {  // a copy changed: the array must not see it
          ZtVirtualArray<std::int16_t> copy = array;
          if (n > 0) copy[0] = static_cast<std::int16_t>(model[0] + 1);
          copy.reshape(n / 2);
          break;
        }
        default: {
          if (!trusted) {
            for (long i = 0; i < n; ++i) (void)array.val(i);
            break;
          }
          for (long i = 0; i < n; ++i) {
            if (array.val(i) != model[static_cast<std::size_t>(i)]) std::abort();
          }
        }
      }
      if (array.length() != static_cast<long>(model.size())) std::abort();
      if (refused && indexReports == beforeIndex) std::abort();  // a bad index went unreported
      if (!refused && indexReports != beforeIndex) std::abort();
      // Beyond the index reports asked for, only damage may make a report (a page that cannot
      // be read back fails its lock).
      if (reports - before != indexReports - beforeIndex && trusted) std::abort();
    }
  }
  setZtErrHandler(previous);
  return 0;
}
