// The portable reader takes its integers, the white space before a character or string and
// the raw characters of escapes and strings straight from the buffer when the stream's
// settings are the plain ones. A stream with a tied output stream always takes the standard
// extractions, so two readers over the same text, one of them tied to an unused stream, must
// agree after every operation: the values stored (or left alone), the state bits, the count
// of the last unformatted read, the reports and the characters left unread. The text is
// random and damaged: signs, zeros, digit runs at and beyond every width's limits, every
// white-space character, high bytes, escapes and quotes; between operations the settings that
// the direct path must leave to the standard one (base, skipping, locale) are changed on both
// readers alike, and a buffer that fails part way checks the bad bit.
#include "zt/stream/pstream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/xorshift.h"

namespace {

using zt::test::ErrorCapture;
using zt::test::Xorshift;

// A number in text: around the limits of every width, or short and random.
std::string numberText(Xorshift& r) {
  static const char* const kEdges[] = {
      "32767",      "32768",       "-32768",      "-32769",      "65535",
      "65536",      "-65535",      "-65536",      "2147483647",  "2147483648",
      "-2147483648", "-2147483649", "4294967295",  "4294967296",  "-4294967295",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "99999999999999999999999", "0", "-0", "+0",
      "000000000000000000000000000012", "-", "+", "--1", "+-1", "0x1f", "0X", "1.5", ".5", "12e3"};
  std::string s;
  switch (r.in(0, 3)) {
    case 0: s = kEdges[r.in(0, sizeof kEdges / sizeof *kEdges - 1)]; break;
    case 1: {
      if (r.oneIn(3)) s += r.oneIn(2) ? '-' : '+';
      const unsigned n = r.in(1, 24);
      for (unsigned i = 0; i < n; ++i) s += static_cast<char>('0' + r.in(0, 9));
      break;
    }
    default: s = std::to_string(static_cast<int>(r.in(0, 70000)) - 35000); break;
  }
  return s;
}

std::string randomText(Xorshift& r) {
  static const char kSpace[] = {' ', '\t', '\n', '\v', '\f', '\r'};
  static const char kOther[] = {'"', '\\', 'x', 'a', 'F', '[', ']', '{', ':', '@', '.', '#', '\0'};
  std::string s;
  const unsigned items = r.in(0, 12);
  for (unsigned i = 0; i < items; ++i) {
    switch (r.in(0, 5)) {
      case 0: s += kSpace[r.in(0, 5)]; break;
      case 1: s += kOther[r.in(0, sizeof kOther - 1)]; break;
      case 2: s += static_cast<char>(r.in(0x80, 0xFF)); break;
      case 3: s += "\"ab\\x4" + std::string(r.oneIn(2) ? "1" : "") + "c\""; break;
      default: s += numberText(r); s += r.oneIn(4) ? ' ' : '\n'; break;
    }
  }
  // Damage: cut the text anywhere.
  if (!s.empty() && r.oneIn(3)) s.resize(r.in(0, static_cast<unsigned>(s.size())));
  return s;
}

// A buffer with no get area over a text that fails (throws) on reaching position `failAt`.
class FailingBuffer : public std::streambuf {
 public:
  FailingBuffer(std::string text, std::size_t failAt) : text_(std::move(text)), failAt_(failAt) {}

 protected:
  int_type underflow() override {
    if (pos_ >= failAt_) throw std::runtime_error("device failed");
    return pos_ < text_.size() ? traits_type::to_int_type(text_[pos_]) : traits_type::eof();
  }
  int_type uflow() override {
    const int_type c = underflow();
    if (c != traits_type::eof()) ++pos_;
    return c;
  }

 private:
  std::string text_;
  std::size_t failAt_;
  std::size_t pos_ = 0;
};

// One reader and what its operations answered.
struct Reader {
  explicit Reader(std::streambuf* sb) : in(sb) {}
  Ztpistream in;
  std::vector<std::string> answers;
};

template <class T>
void extract(Reader& r) {
  T v = static_cast<T>(77);  // shows whether the value was stored or left alone
  static_cast<Ztvistream&>(r.in) >> v;
  r.answers.push_back(std::to_string(static_cast<long long>(v)));
}

// Operation `op` on one reader.
void run(Reader& r, unsigned op) {
  Ztvistream& v = r.in;
  switch (op) {
    case 0: extract<int>(r); break;
    case 1: extract<long>(r); break;
    case 2: extract<short>(r); break;
    case 3: extract<unsigned short>(r); break;
    case 4: extract<unsigned>(r); break;
    case 5: extract<unsigned long>(r); break;
    case 6: r.answers.push_back(std::to_string(v.get())); break;
    case 7: {
      char c = 'q';
      v.get(c);
      r.answers.push_back(std::to_string(static_cast<int>(c)));
      break;
    }
    case 8: {
      int p[3] = {5, 5, 5};
      v.get(p, 3);
      r.answers.push_back(std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]));
      break;
    }
    case 9: {
      char c = 'q';
      v >> c;
      r.answers.push_back(std::to_string(static_cast<int>(c)));
      break;
    }
    case 10: {
      char s[8];
      std::memset(s, 'z', sizeof s);
      v.getString(s, sizeof s);
      r.answers.push_back(std::string(s, sizeof s));
      break;
    }
    case 11: skipWhite(r.in); break;
    case 12: r.in.clear(); break;  // reading goes on after a failure
    case 13: r.in.setf(std::ios_base::hex, std::ios_base::basefield); break;
    case 14: r.in.unsetf(std::ios_base::skipws); break;
    case 15: r.in.imbue(std::locale(std::locale::classic(), new std::numpunct<char>)); break;
    default:  // back to the plain settings
      r.in.setf(std::ios_base::dec | std::ios_base::skipws, std::ios_base::basefield | std::ios_base::skipws);
      r.in.imbue(std::locale::classic());
      break;
  }
  r.answers.push_back(std::to_string(static_cast<int>(r.in.rdstate())) + "/" + std::to_string(r.in.gcount()));
}

unsigned pickOp(Xorshift& r) {
  // Mostly reads; now and then a recovery or a change of settings.
  const unsigned roll = r.in(0, 99);
  if (roll < 80) return r.in(0, 11);
  if (roll < 90) return 12;
  return r.in(13, 16);
}

std::string rest(std::streambuf* sb) {
  std::string out;
  try {
    for (int c = sb->sbumpc(); c != std::char_traits<char>::eof(); c = sb->sbumpc())
      out += static_cast<char>(c);
  } catch (const std::runtime_error&) {
    out += "<failed>";
  }
  return out;
}

}  // namespace

TEST(PortableDirectRead, AgreesWithTheStandardExtractionOnRandomAndDamagedText) {
  std::ostringstream unused;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    Xorshift r(seed, 11);
    const std::string text = randomText(r);
    std::stringbuf directBuf(text), standardBuf(text);
    Reader direct(&directBuf), standard(&standardBuf);
    standard.in.tie(&unused);  // a tied stream: every read takes the standard extraction
    const unsigned ops = r.in(1, 10);
    for (unsigned i = 0; i < ops; ++i) {
      const unsigned op = pickOp(r);
      std::vector<std::string> directReports, standardReports;
      {
        ErrorCapture errors;
        run(direct, op);
        for (const auto& e : errors.errors()) directReports.push_back(std::to_string(e.code) + e.text);
      }
      {
        ErrorCapture errors;
        run(standard, op);
        for (const auto& e : errors.errors()) standardReports.push_back(std::to_string(e.code) + e.text);
      }
      ASSERT_EQ(direct.answers, standard.answers) << "seed " << seed << " op " << op;
      ASSERT_EQ(directReports, standardReports) << "seed " << seed;
    }
    ASSERT_EQ(rest(&directBuf), rest(&standardBuf)) << "seed " << seed;
  }
}

TEST(PortableDirectRead, ABufferFailingPartWaySetsTheBadBitAlike) {
  std::ostringstream unused;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    Xorshift r(seed, 12);
    const std::string text = randomText(r);
    const std::size_t failAt = r.in(0, static_cast<unsigned>(text.size()));
    FailingBuffer directBuf(text, failAt), standardBuf(text, failAt);
    Reader direct(&directBuf), standard(&standardBuf);
    standard.in.tie(&unused);
    const unsigned ops = r.in(1, 6);
    for (unsigned i = 0; i < ops; ++i) {
      const unsigned op = r.oneIn(5) ? 12 : r.in(0, 11);
      ErrorCapture errors;
      run(direct, op);
      run(standard, op);
      ASSERT_EQ(direct.answers, standard.answers) << "seed " << seed << " op " << op;
    }
  }
}
