// ztdump: prints the object graphs stored in a ZtFile, a binary stream file or a portable text
// file as an indented tree, without creating a single object: each object with its number in
// the graph and its class, back-references as @n, and the values of the library's classes
// decoded (integers, strings quoted and escaped, dates as dates, times as times in UTC).
//
//     ztdump stock.bin                 # the medium is found from the first bytes
//     ztdump --offsets stock.txt       # with the offset where each object starts
//
// The bytes are read by this program itself, one medium-specific reader under one decoder, so
// a damaged input is described with the offset where it stops making sense. An object of a
// class that is not the library's was written by a program's own class: its contents are that
// program's business, so the dump shows the object's identifier and offset and stops there
// with exit status 1. Damaged input also gives status 1; usage errors give 2.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "graph_dump.h"
#include "tool_support.h"

namespace {

const char* kUsage =
    "usage: ztdump [--offsets] [--from file|binary|portable] INPUT\n"
    "  prints every object graph stored in INPUT (- is standard input) as an indented tree;\n"
    "  the medium (ZtFile, binary stream, portable text) is found from the first bytes unless\n"
    "  --from names it; --offsets shows the offset where each object starts\n"
    "  --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
  ztool::Args args("ztdump", kUsage, {{"offsets", false}, {"from", true}});
  if (const int status = args.parse(argc, argv); status >= 0) return status;
  if (args.operands().size() != 1) return args.usageError("one INPUT is needed");
  const std::string input = args.operands()[0];

  std::string bytes;
  if (input == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ztdump: %s: cannot be read\n", input.c_str());
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "ztdump: %s: cannot be read\n", input.c_str());
      return 1;
    }
  }

  ztool::Medium medium = ztool::Medium::file;
  if (args.has("from")) {
    if (!ztool::parseMedium(args.value("from"), medium)) return args.usageError("unknown medium '" + args.value("from") + "'");
  } else if (bytes.empty()) {
    std::printf("%s: empty, no graph\n", input.c_str());
    return 0;
  } else if (!ztool::detectMedium(bytes.substr(0, 64), medium)) {
    std::fprintf(stderr, "ztdump: %s: not a stored object graph (no ZtFile, binary stream or portable text)\n",
                 input.c_str());
    return 1;
  }

  const std::unique_ptr<ztool::dump::Reader> reader = ztool::dump::readerFor(medium, std::move(bytes));
  std::string tree = input + ": " + reader->name() + "\n";
  const ztool::dump::Result result = ztool::dump::run(*reader, args.has("offsets"), tree);
  std::fwrite(tree.data(), 1, tree.size(), stdout);
  if (!result.ok) {
    std::fflush(stdout);
    std::fprintf(stderr, "ztdump: %s: %s\n", input.c_str(), result.stop.reason.c_str());
    return 1;
  }
  return 0;
}
