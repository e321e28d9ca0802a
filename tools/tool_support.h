// What the command-line tools share: their argument reading (`--opt=value` and `--opt value`,
// `--help`, `--version`), the error handler that records the library's reports instead of
// ending the program, and the escaping of bytes from a file before they reach a terminal.
//
//     ztool::Args args("ztdump", usage, {{"offsets", false}, {"from", true}});
//     if (const int status = args.parse(argc, argv); status >= 0) return status;
//     if (args.has("offsets")) ...
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <zt/zt.h>

namespace ztool {

// One option a tool accepts: its long name (without the dashes) and whether it takes a value.
struct Option {
  std::string name;
  bool takesValue;
  char shortName = 0;  // '-o' and the like; 0 for none
};

class Args {
 public:
  Args(const char* tool, const char* usage, std::vector<Option> options)
      : tool_(tool), usage_(usage), options_(std::move(options)) {}

  // Reads argv. Answers -1 when the tool goes on, or the status to exit with: 0 after --help
  // or --version (printed on standard output), 2 after a usage error (printed on standard
  // error with the usage text). "-" alone is an operand (standard input); "--" ends the options.
  int parse(int argc, char** argv) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
        operands_.push_back(arg);
        continue;
      }
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      if (arg == "--help" || arg == "-h") {
        std::fputs(usage_, stdout);
        return 0;
      }
      if (arg == "--version") {
        std::printf("%s (libzt) %s\n", tool_, ZT_VERSION_STRING);
        return 0;
      }
      std::string name, value;
      bool haveValue = false;
      if (arg.rfind("--", 0) == 0) {
        const std::size_t eq = arg.find('=');
        name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
          haveValue = true;
        }
      } else {
        const Option* o = byShortName(arg.size() == 2 ? arg[1] : 0);
        if (o == nullptr) return usageError("unknown option '" + arg + "'");
        name = o->name;
      }
      const Option* o = byName(name);
      if (o == nullptr) return usageError("unknown option '" + arg + "'");
      if (!o->takesValue) {
        if (haveValue) return usageError("option '--" + name + "' takes no value");
        values_[name] = "";
        continue;
      }
      if (!haveValue) {
        if (i + 1 >= argc) return usageError("option '" + arg + "' needs a value");
        value = argv[++i];
      }
      values_[name] = value;
    }
    return -1;
  }

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string value(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  const std::vector<std::string>& operands() const { return operands_; }

  // Prints "<tool>: <message>" and the usage text on standard error; answers 2.
  int usageError(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n%s", tool_, message.c_str(), usage_);
    return 2;
  }

 private:
  const Option* byName(const std::string& name) const {
    for (const Option& o : options_)
      if (o.name == name) return &o;
    return nullptr;
  }
  const Option* byShortName(char c) const {
    for (const Option& o : options_)
      if (c != 0 && o.shortName == c) return &o;
    return nullptr;
  }

  const char* tool_;
  const char* usage_;
  std::vector<Option> options_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> operands_;
};

// Every report the library makes while a tool runs, formatted as the default handler formats
// it. The handler returns, so the raising call fails along its own path and the tool decides.
struct Report {
  std::uint16_t code;
  unsigned firstArg;  // the class a MAIN_NOCREATE report names; 0 for other reports
  std::string text;
};

inline std::vector<Report>& reports() {
  static std::vector<Report> all;
  return all;
}

inline void recordReport(ZtErrObject err, va_list* args) {
  char text[80];
  unsigned first = 0;
  if (args != nullptr && err.code == MAIN_NOCREATE) {
    va_list copy;
    va_copy(copy, *args);
    first = va_arg(copy, unsigned);
    va_end(copy);
  }
  ztFormatError(text, sizeof text, err, args);
  reports().push_back({err.code, first, text});
}

inline std::string joinedReports() {
  std::string line;
  for (const Report& r : reports()) line += (line.empty() ? "" : "; ") + r.text;
  return line;
}

// The reason a tool gives when a graph holds an object of a class the library does not know:
// such an object was written by a program's own class, and only that program can read it.
inline std::string notALibraryClass(unsigned id) {
  char text[96];
  std::snprintf(text, sizeof text,
                "class 0x%04x is not a library class; its contents cannot be read without its program", id);
  return text;
}

// The three media an object graph is stored on.
enum class Medium { file, binary, portable };

inline const char* mediumName(Medium m) {
  return m == Medium::file ? "file" : m == Medium::binary ? "binary" : "portable";
}

inline bool parseMedium(const std::string& word, Medium& m) {
  if (word == "file") m = Medium::file;
  else if (word == "binary") m = Medium::binary;
  else if (word == "portable") m = Medium::portable;
  else return false;
  return true;
}

// Which medium the first bytes of a stored graph come from; false when they are none of the
// three. A ZtFile starts with its magic number 88 88 00 00; a binary stream with ':', a 2-byte
// class identifier and '{'; portable text with ':' or '@' and a decimal number (newlines may
// come first), its braces always escaped, so that byte 3 is never '{' there.
inline bool detectMedium(const std::string& head, Medium& m) {
  if (head.size() >= 4 && head.compare(0, 4, std::string("\x88\x88\0\0", 4)) == 0) {
    m = Medium::file;
    return true;
  }
  if (head.size() >= 4 && head[0] == ':' && head[3] == '{') {
    m = Medium::binary;
    return true;
  }
  std::size_t i = 0;
  while (i < head.size() && (head[i] == '\n' || head[i] == '\r')) ++i;
  if (i + 1 < head.size() && (head[i] == ':' || head[i] == '@') &&
      (std::isdigit(static_cast<unsigned char>(head[i + 1])) || head[i + 1] == '-')) {
    m = Medium::portable;
    return true;
  }
  return false;
}

// The reason for the library's abstract collection identifier (0x801D): only a program's own
// collection class that keeps the identifier of its base writes it.
inline std::string abstractCollectionClass() {
  return "class 0x801d is the library's abstract collection, so the object is of a program's own class; "
         "its contents cannot be read without its program";
}

// Why a restore could not create an object of class `id`.
inline std::string uncreatable(unsigned id) {
  if (id == 0x801D) return abstractCollectionClass();
  if (id == 0x8053 || id == 0x8059) {
    char text[96];
    std::snprintf(text, sizeof text, "class 0x%04x (%s) is a per-client record, which a restore does not create", id,
                  id == 0x8053 ? "ZtProcess" : "ZtThread");
    return text;
  }
  return notALibraryClass(id);
}

// `bytes` as text safe for a terminal: printable ASCII as itself, a backslash doubled, and
// every other byte as \xNN.
inline std::string escaped(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace ztool
