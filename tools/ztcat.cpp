// ztcat: reads the object graphs stored in a ZtFile, a binary stream file or a portable text
// file and writes them again in the chosen form, one top-level save per graph read.
//
//     ztcat stock.bin                                  # the graphs as portable text
//     ztcat --to=binary -o stock.bst stock.bin         # as a binary stream file
//     ztcat --to file -o back.bin stock.txt            # the medium of the input is found
//                                                      # from its first bytes
//
// Graphs in the wide form are read as every other; with --wide a graph that does not fit the
// 16-bit forms is written in the wide form, without it converting one fails.
//
// Graphs are read with ZtCollectable::recursiveRestoreFrom until it answers null (the end of
// the input) and each is saved with recursiveSaveOn, then freed. Input is never trusted: the
// tool installs an error handler that records every report and returns, so that a damaged
// input makes the restore fail along its own path instead of ending the program; the
// recorded reports are then printed on one line of standard error and the exit status is 1.
// An object of a class the library does not know was written by a program's own class; the
// tool says so (it is not damage) and stops there with status 1, as ztdump does.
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
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "tool_support.h"

namespace {

using ztool::Medium;

const char* kUsage =
    "usage: ztcat [--from file|binary|portable] [--to portable|binary|file] [--wide] [-o PATH] INPUT\n"
    "  reads every object graph stored in INPUT (- is standard input for binary and portable)\n"
    "  and writes them again: portable text on standard output unless -o PATH is given;\n"
    "  the medium of INPUT is found from its first bytes unless --from names it;\n"
    "  --to file needs -o PATH; --wide writes a graph beyond the 16-bit numbers and counts in\n"
    "  the wide form (without it such a graph fails to convert; every other graph is written\n"
    "  alike); --opt=value and --opt value both work; --help, --version\n";

using ztool::joinedReports;
using ztool::reports;

// The reason a failed restore gives: an object of a program's own class when the library
// could not create one, else the library's reports.
std::string why() {
  for (const ztool::Report& r : reports())
    if (r.code == MAIN_NOCREATE) return ztool::uncreatable(r.firstArg);
  return "damaged input: " + joinedReports();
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
  ztool::Args args("ztcat", kUsage, {{"from", true}, {"to", true}, {"output", true, 'o'}, {"wide", false}});
  if (const int status = args.parse(argc, argv); status >= 0) return status;
  if (args.operands().size() != 1) return args.usageError("one INPUT is needed");
  const std::string input = args.operands()[0];
  const std::string outPath = args.value("output");
  Medium to = Medium::portable;
  if (args.has("to") && !ztool::parseMedium(args.value("to"), to))
    return args.usageError("unknown medium '" + args.value("to") + "'");
  Medium from = Medium::file;
  const bool fromGiven = args.has("from");
  if (fromGiven && !ztool::parseMedium(args.value("from"), from))
    return args.usageError("unknown medium '" + args.value("from") + "'");
  if (to == Medium::file && outPath.empty()) return args.usageError("--to file needs -o PATH");
  if (fromGiven && from == Medium::file && input == "-")
    return args.usageError("a ZtFile cannot be read from standard input");

  setZtErrHandler(ztool::recordReport);
  // Both forms are read whatever the setting; it decides only what a graph that does not fit
  // the 16-bit forms is written as.
  if (args.has("wide")) ztSetWideGraphs(1);
  // The built-in class table does not create a plain hash table, which the library writes
  // like any set; with this creator it converts like every other collection.
  ztAddToFactory([]() -> ZtCollectable* { return new ZtHashTable; }, ZT_ID_HASH_TABLE);

  // Standard input is read whole, so that its first bytes can tell its medium.
  std::istringstream stdinBytes;
  std::ifstream inFile;
  std::istream* in = &std::cin;
  if (input == "-") {
    stdinBytes.str(std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
    in = &stdinBytes;
  } else {
    // ZtFile creates a file it cannot find; a missing input must stay missing.
    if (!ZtFile::Exists(input.c_str())) return fail(input + ": " + std::strerror(ENOENT));
    inFile.open(input, std::ios::binary);
    if (!inFile) return fail(input + ": " + std::strerror(errno));
    in = &inFile;
  }
  if (!fromGiven) {
    std::string head(64, '\0');
    in->read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in->gcount()));
    in->clear();
    in->seekg(0);
    if (head.empty()) from = input == "-" ? Medium::portable : Medium::file;  // no graph to read
    else if (!ztool::detectMedium(head, from))
      return fail(input + ": not a stored object graph (no ZtFile, binary stream or portable text)");
    if (from == Medium::file && input == "-") return fail("-: a ZtFile cannot be read from standard input");
  }

  std::unique_ptr<Source> source;
  if (from == Medium::file) {
    inFile.close();
    source = std::make_unique<FileSource>(input.c_str());
    if (!reports().empty()) return fail(input + ": " + joinedReports());
  } else if (from == Medium::binary) {
    source = std::make_unique<StreamSource<Ztbistream>>(*in);
  } else {
    source = std::make_unique<StreamSource<Ztpistream>>(*in);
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
      if (!reports().empty()) problem = input + ": " + why();
      // Null without a report before the end: a stored null object or bytes that are no
      // graph; either way nothing after it can be converted.
      else if (!source->clean()) problem = input + ": no graph can be read after graph " +
                                           std::to_string(count) + " (a null object or damaged data)";
      break;
    }
    ++count;
    if (!reports().empty()) {
      const std::string reason = why();
      // An object of a program's own class is named alone, as ztdump names it.
      const bool damage = reason.rfind("damaged", 0) == 0;
      problem = input + ": " + (damage ? "graph " + std::to_string(count) + ": " : "") + reason;
    } else if (!source->intact()) {
      problem = input + ": damaged input: graph " + std::to_string(count) + " ends early";
    } else {
      sink->save(*obj);
      if (!reports().empty())
        problem = (outPath.empty() ? std::string("standard output") : outPath) + ": cannot write graph " +
                  std::to_string(count) + ": " + joinedReports();
    }
    // The caller owns a restored graph: it goes with everything it reaches, each object once.
    ztDestroyGraph(obj);
  }
  // Text for a terminal ends its last line; a file named by -o holds the library's bytes.
  if (problem.empty() && count > 0 && to == Medium::portable && outPath.empty()) std::cout << '\n';
  if (problem.empty() && !sink->finish())
    problem = (outPath.empty() ? std::string("standard output") : outPath) + ": cannot write";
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
