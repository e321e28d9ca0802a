// Test support: the stored form of an object graph written out by hand from the format's
// rules, for the three media, so a model test can compare what the library writes byte for
// byte without asking the library how.
//
//     zt::test::GraphBytes g(zt::test::Medium::portable);
//     g.object(&five);           // ":" "32778\n" "\[" "5\n" "\]"
//     g.bytes();
//
// The rules restated here:
//  - An outermost save to a ZtFile starts with the long 0x8888 (88 88 00 00).
//  - An object met for the first time gets the next number (1, 2, ... in pre-order) and is
//    written as its class identifier followed by its contents; on a stream the identifier is
//    preceded by the character ':' and the contents are enclosed in the characters '{' '}'.
//  - An object met again, and a null pointer (number 0), is a back-reference: on a file
//    FF FF and the number (16 bits), on a stream the character '@' and the number as an int.
//  - Binary stream and file: 16-bit and 32-bit values little-endian, characters as one byte.
//  - Portable stream: an integer is its decimal text and a newline; a character is its
//    escaped form (\[ \] for braces, \xNN for unprintables and space, ...); a string is a
//    quoted run of escaped characters. Characters and strings go through line wrapping: a
//    unit (the quote, one escaped character) that would take the line past 80 characters
//    starts a new line first; integers do not count towards the line.
//  - Contents: an int is an int; a date or time its 32-bit unsigned value; a string its
//    length (unsigned) and then the characters (on a stream as a string item, which on a
//    binary stream carries its own 16-bit length again; on a file the bare bytes); an
//    association its key and then its value, each an object of the graph; a collection its
//    count (unsigned) and then each item as an object of the graph.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/persist_media.h"
#include "zt/frame/simple_collectables.h"

namespace zt::test {

class GraphBytes {
 public:
  explicit GraphBytes(Medium m) : medium_(m) {
    if (m == Medium::file) raw32(0x8888);
  }

  const std::string& bytes() const { return out_; }

  // Opens an object: answers true (and writes the identifier and opening marker) when `obj` is
  // new; writes the back-reference and answers false when it is null or already numbered.
  bool open(const void* obj, ZtClassID id) {
    auto seen = obj == nullptr ? number_.end() : number_.find(obj);
    if (obj == nullptr || seen != number_.end()) {
      int n = obj == nullptr ? 0 : seen->second;
      if (medium_ == Medium::file) {
        raw16(0xFFFF);
        raw16(static_cast<unsigned>(n));
      } else {
        character('@');
        intItem(n);
      }
      return false;
    }
    number_[obj] = next_++;
    header(id);
    return true;
  }
  void close() {
    if (medium_ != Medium::file) character('}');
  }

  // A new object that nothing else refers to (a dictionary's association): it takes a number
  // that no back-reference will name.
  void openFresh(ZtClassID id) {
    ++next_;
    header(id);
  }

  // Contents primitives.
  void intItem(int v) {
    if (medium_ == Medium::portable) {
      text(std::to_string(static_cast<long>(static_cast<std::int16_t>(v))) + "\n");
    } else {
      raw16(static_cast<unsigned>(v));
    }
  }
  void unsignedItem(unsigned v) {
    if (medium_ == Medium::portable) {
      text(std::to_string(v & 0xFFFFu) + "\n");
    } else {
      raw16(v);
    }
  }
  void unsignedLongItem(std::uint32_t v) {
    if (medium_ == Medium::portable) {
      text(std::to_string(v) + "\n");
    } else {
      raw32(v);
    }
  }
  void stringContents(const std::string& s) {
    unsignedItem(static_cast<unsigned>(s.size()));
    if (medium_ == Medium::file) {
      out_ += s;
    } else if (medium_ == Medium::binary) {
      raw16(static_cast<unsigned>(s.size()));
      out_ += s;
    } else {
      unit("\"");
      for (char c : s) unit(escaped(c));
      unit("\"");
    }
  }

  // Any simple collectable (by its class), associations recursively. Null is number 0.
  void object(const ZtCollectable* o) {
    if (o == nullptr) {
      open(nullptr, 0);
      return;
    }
    if (!open(o, o->isA())) return;
    contents(o);
    close();
  }

  void contents(const ZtCollectable* o) {
    switch (o->isA()) {
      case 0x800A: intItem(static_cast<const ZtCollectableInt*>(o)->value()); break;
      case 0x8009: unsignedLongItem(static_cast<const ZtCollectableDate*>(o)->value().julian); break;
      case 0x800C: unsignedLongItem(static_cast<const ZtCollectableTime*>(o)->value().seconds); break;
      case 0x800B: {
        const ZtCString& s = static_cast<const ZtCollectableString*>(o)->value();
        stringContents(std::string(s.data(), s.length()));
        break;
      }
      case 0x8008:
      case 0x805F: {
        auto* a = static_cast<const ZtCollectableAssociation*>(o);
        object(a->key());
        object(a->value());
        break;
      }
      default: break;
    }
  }

  static std::string escaped(char ch) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x08: return "\\b";
      case 0x09: return "\\t";
      case 0x0A: return "\\n";
      case 0x0C: return "\\f";
      case 0x0D: return "\\r";
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '{': return "\\[";
      case '}': return "\\]";
      default: break;
    }
    if (c >= 0x21 && c <= 0x7E) return std::string(1, ch);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
  }

 private:
  void header(ZtClassID id) {
    if (medium_ == Medium::file) {
      raw16(id);
    } else {
      character(':');
      unsignedItem(id);
      character('{');
    }
  }
  void raw16(unsigned v) {
    out_ += static_cast<char>(v & 0xFF);
    out_ += static_cast<char>((v >> 8) & 0xFF);
  }
  void raw32(std::uint32_t v) {
    raw16(v & 0xFFFF);
    raw16(v >> 16);
  }
  void text(const std::string& s) { out_ += s; }
  void unit(const std::string& u) {
    column_ += static_cast<unsigned>(u.size());
    if (column_ > 80) {
      out_ += '\n';
      column_ = static_cast<unsigned>(u.size());
    }
    out_ += u;
  }
  void character(char c) {
    if (medium_ == Medium::portable) {
      unit(escaped(c));
    } else {
      out_ += c;
    }
  }

  Medium medium_;
  std::string out_;
  std::map<const void*, int> number_;
  int next_ = 1;
  unsigned column_ = 0;
};

}  // namespace zt::test
