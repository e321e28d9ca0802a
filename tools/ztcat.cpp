// ztcat: reads the object graphs stored in a ZtFile, a binary stream file or a portable text
// file and writes them again in the chosen form, one top-level save per graph read.
//
//     ztcat stock.bin                                  # the graphs as portable text
//     ztcat --to binary -o stock.bst stock.bin         # as a binary stream file
//     ztcat --from portable --to file -o back.bin stock.txt
//
// Graphs are read with ZtCollectable::recursiveRestoreFrom until it answers null (the end of
// the input) and each is saved with recursiveSaveOn, then freed. Input is never trusted: the
// tool installs an error handler that records every report and returns, so that a damaged
// input makes the restore fail along its own path instead of ending the program; the
// recorded reports are then printed on one line of standard error and the exit status is 1.
// The output is written to a temporary file beside PATH and renamed over it only when every
// graph was converted, so a failed run leaves an existing PATH as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <zt/zt.h>

namespace {

enum class Medium { file, binary, portable };

const char* kUsage =
    "usage: ztcat [--from file|binary|portable] [--to portable|binary|file] [-o PATH] INPUT\n"
    "  reads every object graph stored in INPUT (- is standard input for binary and portable)\n"
    "  and writes them again: portable text on standard output unless -o PATH is given;\n"
    "  --to file needs -o PATH\n";

// Every report made through ZtThrow while the tool runs, formatted as the default handler
// would format it. The handler returns, so the raising call fails along its own path.
std::vector<std::string> reports;

void recordReport(ZtErrObject err, va_list* args) {
  char text[80];
  ztFormatError(text, sizeof text, err, args);
  reports.emplace_back(text);
}

std::string joinedReports() {
  std::string line;
  for (const std::string& r : reports) {
    if (!line.empty()) line += "; ";
    line += r;
  }
  return line;
}

bool parseMedium(const std::string& word, Medium& m) {
  if (word == "file") m = Medium::file;
  else if (word == "binary") m = Medium::binary;
  else if (word == "portable") m = Medium::portable;
  else return false;
  return true;
}

// Where the graphs come from. restore() answers the next graph (owned by the caller) or null;
// after null, clean() tells the end of the input from a failure, and after a graph, intact()
// tells whether it was read whole.
class Source {
 public:
  virtual ~Source() = default;
  virtual ZtCollectable* restore() = 0;
  virtual bool clean() const = 0;
  virtual bool intact() const = 0;
};

class FileSource : public Source {
 public:
  explicit FileSource(const char* path) : f_(path) {}
  ZtCollectable* restore() override {
    // A file whose end or error is already seen holds no further graph.
    if (ztRestoreFailed(f_)) return nullptr;
    return ZtCollectable::recursiveRestoreFrom(f_);
  }
  // The end of the file where a graph would begin: the read of its header met the end.
  bool clean() const override { return f_.Eof() != 0 && f_.Error() == 0; }
  bool intact() const override { return !ztRestoreFailed(f_); }

 private:
  ZtFile f_;
};

template <class Stream>
class StreamSource : public Source {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  ZtCollectable* restore() override { return ZtCollectable::recursiveRestoreFrom(in_); }
  bool clean() const override { return in_.eof() && !in_.bad(); }
  bool intact() const override { return !in_.fail(); }

 private:
  Stream in_;
};

// Where the graphs go. save() writes one graph; finish() flushes and answers whether every
// write succeeded.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void save(const ZtCollectable& obj) = 0;
  virtual bool finish() = 0;
};

class FileSink : public Sink {
 public:
  explicit FileSink(const char* path) : f_(path) {}
  void save(const ZtCollectable& obj) override { obj.recursiveSaveOn(f_); }
  bool finish() override { return f_.Flush() != 0 && f_.Error() == 0; }

 private:
  ZtFile f_;
};

template <class Stream>
class StreamSink : public Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out), raw_(out) {}
  void save(const ZtCollectable& obj) override { obj.recursiveSaveOn(out_); }
  bool finish() override {
    raw_.flush();
    return !out_.fail() && !raw_.fail();
  }

 private:
  Stream out_;
  std::ostream& raw_;
};

// A new, empty file beside `path`, with the permissions a file created there would get;
// empty string when none can be made.
std::string makeTemporaryBeside(const std::string& path) {
  std::string name = path + ".ztcat-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return {};
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  close(fd);
  return name;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "ztcat: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Medium from = Medium::file;
  Medium to = Medium::portable;
  std::string outPath;
  std::string input;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((arg == "--from" || arg == "--to" || arg == "-o") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "-o") {
        outPath = value;
      } else if (!parseMedium(value, arg == "--from" ? from : to)) {
        std::fprintf(stderr, "ztcat: unknown medium '%s'\n%s", value.c_str(), kUsage);
        return 2;
      }
    } else if (!haveInput && (arg == "-" || arg.empty() || arg[0] != '-')) {
      input = arg;
      haveInput = true;
    } else {
      std::fprintf(stderr, "ztcat: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!haveInput) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (to == Medium::file && outPath.empty()) {
    std::fprintf(stderr, "ztcat: --to file needs -o PATH\n%s", kUsage);
    return 2;
  }
  if (from == Medium::file && input == "-") {
    std::fprintf(stderr, "ztcat: a ZtFile cannot be read from standard input\n%s", kUsage);
    return 2;
  }

  setZtErrHandler(recordReport);

  std::ifstream inFile;
  std::unique_ptr<Source> source;
  if (from == Medium::file) {
    // ZtFile creates a file it cannot find; a missing input must stay missing.
    if (!ZtFile::Exists(input.c_str())) return fail(input + ": " + std::strerror(ENOENT));
    source = std::make_unique<FileSource>(input.c_str());
    if (!reports.empty()) return fail(input + ": " + joinedReports());
  } else {
    std::istream* in = &std::cin;
    if (input != "-") {
      inFile.open(input, std::ios::binary);
      if (!inFile) return fail(input + ": " + std::strerror(errno));
      in = &inFile;
    }
    if (from == Medium::binary) source = std::make_unique<StreamSource<Ztbistream>>(*in);
    else source = std::make_unique<StreamSource<Ztpistream>>(*in);
  }

  std::string temporary;
  std::ofstream outFile;
  std::unique_ptr<Sink> sink;
  if (!outPath.empty()) {
    temporary = makeTemporaryBeside(outPath);
    if (temporary.empty()) return fail(outPath + ": " + std::strerror(errno));
  }
  if (to == Medium::file) {
    sink = std::make_unique<FileSink>(temporary.c_str());
  } else {
    std::ostream* out = &std::cout;
    if (!temporary.empty()) {
      outFile.open(temporary, std::ios::binary | std::ios::trunc);
      if (!outFile) {
        std::remove(temporary.c_str());
        return fail(outPath + ": cannot write");
      }
      out = &outFile;
    }
    if (to == Medium::binary) sink = std::make_unique<StreamSink<Ztbostream>>(*out);
    else sink = std::make_unique<StreamSink<Ztpostream>>(*out);
  }

  std::string problem;
  unsigned count = 0;
  while (problem.empty()) {
    ZtCollectable* obj = source->restore();
    if (obj == nullptr) {
      if (!reports.empty()) problem = input + ": damaged input: " + joinedReports();
      // Null without a report before the end: a stored null object or bytes that are no
      // graph; either way nothing after it can be converted.
      else if (!source->clean()) problem = input + ": no graph can be read after graph " +
                                           std::to_string(count) + " (a null object or damaged data)";
      break;
    }
    ++count;
    if (!reports.empty()) {
      problem = input + ": damaged input in graph " + std::to_string(count) + ": " + joinedReports();
    } else if (!source->intact()) {
      problem = input + ": damaged input: graph " + std::to_string(count) + " ends early";
    } else {
      sink->save(*obj);
      if (!reports.empty()) problem = "cannot write graph " + std::to_string(count) + ": " + joinedReports();
    }
    // The caller owns a restored graph: it goes with everything it reaches, each object once.
    ztDestroyGraph(obj);
  }
  if (problem.empty() && !sink->finish()) problem = "cannot write " + (outPath.empty() ? "standard output" : outPath);
  sink.reset();
  outFile.close();

  if (!temporary.empty()) {
    if (problem.empty() && std::rename(temporary.c_str(), outPath.c_str()) != 0)
      problem = outPath + ": " + std::strerror(errno);
    if (!problem.empty()) std::remove(temporary.c_str());
  }
  if (!problem.empty()) return fail(problem);
  return 0;
}
