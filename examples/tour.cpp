// A short tour of libzt: each step prints what it does.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <zt/zt.h>

namespace {

// Prints the heading of the next step of the tour, numbered.
void step(const char* what) {
  // Being static, the number carries over between calls, and incrementing before use makes the
  // first heading 1. It has no lock, which is enough because only main's thread calls step().
  static int number = 0;
  std::printf("\n%d. %s\n", ++number, what);
}

}  // namespace

// The steps run in order, and most have a block of their own so that their objects are gone before
// the next step. The items a and b are declared outside any block because the step on vectors uses
// them again. A step that changes a setting of the thread or a class puts it back for the steps
// after it.
int main() {
  std::printf("libzt tour\n");

  step("Every object a collection holds derives from ZtCollectable.");
  ZtCollectable a, b;
  std::printf("   a.isA() = 0x%x, a.isEqual(&a) = %d, a.isEqual(&b) = %d\n",
              static_cast<unsigned>(a.isA()), a.isEqual(&a), a.isEqual(&b));

  step("Errors travel through one handler; a warning returns to the caller.");
  std::printf("   ");
  // Pushes the indentation out before the error handler runs, so that it comes ahead of whatever
  // the handler prints.
  std::fflush(stdout);
  ZtThrow(ZtErrObject(MAIN_CRABS, sevDefault), static_cast<unsigned short>(0x801D));

  {
    step("Lists keep collectables in order; searches use the items' isEqual.");
    ZtCollectable x, y, z;
    ZtSlistCollectables list;
    list.insert(&x);
    list.insert(&y);
    list.prepend(&z);
    list += list;  // a collection may be added to itself: every item once more
    // The three items have become six. The added copies go behind the originals, so z, which was
    // put in front, is still first.
    std::printf("   entries() = %u, index(&x) = %d, first() is z: %d\n", list.entries(),
                list.index(&x), list.first() == &z);
    ZtSlistCollectablesIterator it(list);
    unsigned walked = 0;
    while (it()) ++walked;
    std::printf("   the iterator walks %u items, then answers null\n", walked);
  }

  {
    step("Vectors and hash tables hold collectable pointers; none owns its items.");
    ZtOrdered vec;
    vec.insert(&a);
    vec.insertAfter(-1, &b);  // position 0
    std::printf("   ordered vector: %u items, b first: %d, a at 1: %d\n", vec.entries(), vec.first() == &b,
                vec.at(1) == &a);
    ZtHashTable table;
    ZtSet set;
    // The item a is offered twice on purpose: the two counts printed below differ when the set
    // turns away an item equal to one it already holds.
    for (ZtCollectable* item : {&a, &a, &b}) {
      table.insert(item);
      set.insert(item);
    }
    std::printf("   a, a, b into a hash table: %u items; into a set: %u items\n", table.entries(), set.entries());
  }

  {
    step("A bag counts equal items; a binary tree keeps them sorted; any collection converts.");
    ZtCollectableInt three(3), one(1), otherThree(3), two(2);
    ZtOrdered arrivals;
    // three and otherThree are separate objects of equal value. The bag goes by equality, so among
    // its four items the value 3 occurs twice.
    for (ZtCollectable* item : {&three, &one, &otherThree, &two}) arrivals.insert(item);
    ZtBag bag = arrivals.asBag();
    std::printf("   3, 1, 3, 2 as a bag: %u items, 3 occurs %u times\n", bag.entries(), bag.occurrencesOf(&three));
    ZtBinaryTree tree = arrivals.asSortedCollection();
    std::printf("   as a sorted tree:");
    ZtBinaryTreeIterator it(tree);
    while (ZtCollectable* item = it()) std::printf(" %d", static_cast<ZtCollectableInt*>(item)->value());
    // Reading rootNode directly requires a tree that is not empty, which the four items guarantee.
    std::printf(" (root %d)\n", static_cast<ZtCollectableInt*>(tree.rootNode->item)->value());
  }

  step("Strings share their characters until one of them changes.");
  ZtCString greeting("hello world");
  ZtCString other = greeting;
  // The call picks out five characters from position 0, and assigning to that substring changes
  // other alone. It becomes "howdy world", while greeting, which shared the characters until now,
  // keeps "hello world".
  other(0, 5) = "howdy";
  std::printf("   greeting = \"%s\", other = \"%s\", index of \"world\" = %d\n", greeting.data(),
              other.data(), greeting.index("world"));

  {
    step("A regular expression finds a span of a string; a tokenizer walks its words.");
    ZtCString line("size = 42px; color = red");
    int len = 0;
    int at = line.index(ZtRegexp("[0-9]+"), &len);
    // Making a ZtCString from the matched part gives data() a string that ends where the match
    // does. The temporary lives until the end of the printf statement, so the pointer stays valid
    // while it is printed.
    std::printf("   [0-9]+ matches at %d, length %d: \"%s\"\n", at, len,
                ZtCString(line(ZtRegexp("[0-9]+"))).data());
    ZtTokenizer next(line);
    std::printf("   tokens between \"; \" and \"=\":");
    // Semicolon, space and equals sign all separate tokens, so the loop prints size, 42px, color
    // and red. A null substring says that no token is left.
    for (;;) {
      // Assigning to a substring would replace its characters, so each token is a new one.
      const ZtCSubString t = next("; =");
      if (t.isNull()) break;
      std::printf(" [%s]", ZtCString(t).data());
    }
    std::printf("\n");
  }

  step("The same save code writes portable text or binary, by the stream it gets.");
  {
    // The lambda knows only the base class of the output streams, so the format is chosen by the
    // object passed in and not by this code.
    auto save = [](Ztvostream& s) { s << "a b" << 42; };
    std::ostringstream text, bytes;
    Ztpostream p(text);
    Ztbostream b(bytes);
    save(p);
    save(b);
    std::string shown;
    for (unsigned char c : bytes.str()) {
      char hex[4];
      // Two digits, a space and the terminating null fill the four characters exactly. Reading the
      // bytes as unsigned char keeps values from 0x80 up from being sign-extended into eight
      // digits.
      std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned>(c));
      shown += hex;
    }
    std::printf("   portable: %s", text.str().c_str());
    std::printf("   binary:   %s\n", shown.c_str());
    std::istringstream in(text.str());
    Ztpistream q(in);
    char s[8];
    int n = 0;
    // Values have to be read in the order they were written, the string and then the number.
    // Passing the size of s bounds what is stored; "a b" needs four of the eight characters.
    q.getString(s, sizeof s) >> n;
    std::printf("   read back: \"%s\" and %d\n", s, n);
  }

  {
    step("Each thread is a client with its own settings and factory.");
    ZtClientSettings::current().caseSensitive = 0;
    // The number 0x0100 is only the key under which this creator is registered. What it makes is
    // an ordinary ZtOrdered, so isA() on the result answers for that class.
    ztAddToFactory([]() -> ZtCollectable* { return new ZtOrdered; }, 0x0100);
    unsigned theirCase = 0;
    bool theyKnow0x100 = true;
    // The lambda writes to local variables of this block by reference. Joining at once means both
    // results are complete before they are read, and the variables outlive the thread.
    std::thread([&] {
      theirCase = ZtClientSettings::current().caseSensitive;
      theyKnow0x100 = getZtFactory()->getFunction(0x0100) != nullptr;
    }).join();
    ZtCollectable* made = ztCreateFromFactory(0x0100);
    std::printf("   here: case-sensitive %u, 0x0100 makes class 0x%x; another thread: case-sensitive %u, "
                "knows 0x0100: %d\n",
                ZtClientSettings::current().caseSensitive, static_cast<unsigned>(made->isA()), theirCase,
                theyKnow0x100);
    // The factory hands the new object over to the caller, who has to delete it.
    delete made;
    ztRemoveFromFactory(0x0100);
    // The settings last as long as the thread does, and the steps that follow look up and compare
    // strings, so the case setting goes back to 1 here.
    ZtClientSettings::current().caseSensitive = 1;
  }

  {
    step("Dates are day numbers; times are seconds since 1 January 1901 GMT.");
    const ZtDate christmas(25, "Dec", 91);
    std::cout << "   ZtDate(25, \"Dec\", 91) is " << christmas << ", a "
              << ZtDate::dayName(christmas.weekDay()) << ", day number " << christmas.julian
              << "\n";
    std::istringstream text("5-Jan-91");
    ZtDate parsed(0, 0);
    parsed.parseFrom(text);
    // The option is set through the class, not on one date, so it is changed for a single line of
    // output and then set back.
    ZtDate::setPrintOption(ZtDate::numericDMY);
    std::cout << "   parsed from \"5-Jan-91\" and printed day first: " << parsed << "\n";
    ZtDate::setPrintOption(ZtDate::monthDayYear);
    // The hour, minute and second are given on the local clock, although the value itself is
    // counted from a moment in GMT.
    const ZtTime t(christmas, 15, 4, 5);
    std::cout << "   ZtTime(christmas, 15, 4, 5) on the local clock: " << t << "\n" << std::flush;
  }

  {
    step("A dictionary of strings to ints goes to a file and comes back whole.");
    ZtHashDictionary stock;
    // The same object is stored under two keys. This makes the step a test of sharing: saving and
    // restoring must keep it one object, and destroying the contents must delete it once.
    auto* dozen = new ZtCollectableInt(12);
    stock.insertKeyAndValue(new ZtCollectableString("apples"), dozen);
    stock.insertKeyAndValue(new ZtCollectableString("eggs"), dozen);  // one value, two keys
    stock.insertKeyAndValue(new ZtCollectableString("pears"), new ZtCollectableInt(5));

    const char* path = "tour-stock.bin";
    ZtCollectable* back = nullptr;
    {
      ZtFile f(path);
      // Empties a file left by an earlier run, so that the offset printed after saving is the size
      // of this save alone.
      f.Erase();
      stock.recursiveSaveOn(f);
      std::printf("   saved %u entries to %s: %ld bytes (recursiveStoreSize() says %u)\n", stock.entries(), path,
                  static_cast<long>(f.CurOffset()), stock.recursiveStoreSize());
      // Saving leaves the position at the end of the data, so the file has to go back to the start
      // before the graph can be read.
      f.SeekTo(0);
      back = ZtCollectable::recursiveRestoreFrom(f);
    }
    std::remove(path);
    // The cast is not checked at run time. It is right because the object saved at the root was a
    // ZtHashDictionary.
    auto* restored = static_cast<ZtHashDictionary*>(back);
    std::printf("   read back: class 0x%x, %u entries\n", static_cast<unsigned>(restored->isA()),
                restored->entries());
    ZtHashDictionaryIterator it(*restored);
    // The iterator returns the key, and value() then gives the value of that same entry, so it has
    // to be read before the next call moves on.
    while (ZtCollectable* key = it()) {
      std::printf("     %-6s -> %d\n", static_cast<ZtCollectableString*>(key)->value().data(),
                  static_cast<ZtCollectableInt*>(it.value())->value());
    }
    ZtCollectableString apples("apples"), eggs("eggs");
    // This compares pointers, not numbers: two separate objects that both held 12 would give 0.
    std::printf("   apples and eggs still share one value object: %d\n",
                restored->findValue(&apples) == restored->findValue(&eggs));

    std::printf("   the same graph on a portable stream:\n");
    std::fflush(stdout);
    {
      Ztpostream out(std::cout);
      restored->recursiveSaveOn(out);
    }
    std::cout << "\n" << std::flush;
    // The restored graph shares no objects with stock, so each is cleared on its own. Only the
    // restored dictionary was allocated on the heap and needs deleting itself.
    restored->clearAndDestroy();  // keys and values, the shared one once
    delete restored;
    stock.clearAndDestroy();
  }

  {
    step("Bit vectors combine, count and store their bits.");
    ZtBitVec inUse(10, 0);
    inUse[1] = inUse[4] = true;
    const ZtBitVec free = !inUse;
    std::ostringstream text, bytes;
    text << inUse;
    Ztbostream b(bytes);
    inUse.saveOn(b);
    std::string shown;
    for (unsigned char c : bytes.str()) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned>(c));
      shown += hex;
    }
    // The printed form spans lines ("[", the bits, "]"); shown here on one.
    std::string printed;
    // Line breaks become spaces, and a space is kept only after some other character, so runs
    // shrink to one space and none comes first.
    for (char c : text.str()) {
      if (c == '\n') c = ' ';
      if (c != ' ' || (!printed.empty() && printed.back() != ' ')) printed += c;
    }
    // Bits 1 and 4 are set out of ten, so sum() gives 2 for inUse and 8 for its complement. Bit 0
    // is clear, which makes it the first free one.
    std::printf("   %u in use, %u free, first free %d; printed: %s\n", sum(inUse), sum(free),
                inUse.firstFalse(), printed.c_str());
    std::printf("   stored: %s\n", shown.c_str());
  }

  {
    step("A stream buffer fills a movable memory block to hand to the clipboard or DDE.");
    ZtDDEstreambuf dde(1, 1, 0, 1);  // clipboard format 1, response, release
    {
      Ztbostream out(&dde);
      out << "hi";
    }
    const ZtMemHandle block = dde.str();  // now the caller's block
    // The block is movable, so its bytes are reached by locking it, and the pointer is good only
    // until memUnlock().
    const auto* p = static_cast<const unsigned char*>(zt::platform::memLock(block));
    std::printf("   block of %zu bytes starts:", zt::platform::memSize(block));
    for (int i = 0; i < 8; ++i) std::printf(" %02x", static_cast<unsigned>(p[i]));
    zt::platform::memUnlock(block);
    ZtDDEstreambuf received(block);
    Ztbistream in(&received);
    char text[8];
    in.getString(text, sizeof text);
    std::printf("\n   read back: format %u, response %u, release %u, \"%s\"\n",
                static_cast<unsigned>(received.cfFormat), static_cast<unsigned>(received.fResponse),
                static_cast<unsigned>(received.fRelease), text);
    received.freeze(0);  // the reading buffer takes the block over and frees it
  }

  {
    step("A B-tree keeps items sorted in wide nodes; its dictionary walks keys in order.");
    ZtBTree tree;
    ZtCollectableInt numbers[101];
    unsigned before = 0;
    for (int i = 0; i < 101; ++i) {
      // Taken when exactly 100 items are in, just before the insert that splits the node.
      if (i == 100) before = tree.height();
      // The values go in from 100 down to 0, so each new item belongs in front of all those
      // already there and the tree has to do the sorting.
      numbers[i].value(100 - i);
      tree.insert(&numbers[i]);
    }
    std::printf("   100 items: height %u; the 101st splits the node: height %u, root key %d\n", before,
                tree.height(), static_cast<ZtCollectableInt*>(tree.rootNode->items[0])->value());
    ZtBTreeDictionary ages;
    ages.insertKeyAndValue(new ZtCollectableString("cleo"), new ZtCollectableInt(27));
    ages.insertKeyAndValue(new ZtCollectableString("ann"), new ZtCollectableInt(31));
    ages.insertKeyAndValue(new ZtCollectableString("bo"), new ZtCollectableInt(45));
    std::printf("   ");
    // The keys were inserted as cleo, ann, bo but come out as ann=31, bo=45, cleo=27.
    ages.applyToKeyAndValue(
        [](ZtCollectable* k, ZtCollectable* v, void*) {
          std::printf("%s=%d ", static_cast<ZtCollectableString*>(k)->value().data(),
                      static_cast<ZtCollectableInt*>(v)->value());
        },
        nullptr);
    std::printf("(in key order)\n");
    ages.clearAndDestroy();
  }

  {
    step("A disk B-tree keeps string keys in a file of blocks, and the file keeps its free space.");
    // An existing file would be reopened with the tree it already holds, as the second block below
    // does on purpose, and the entry count would then be wrong.
    std::remove("tour-index.dat");
    {
      ZtFileManager file("tour-index.dat");
      // Declared after the file manager it refers to, so the index is destroyed first, while its
      // file is still there.
      ZtBTreeOnDisk index(file, 8);
      char key[16];
      for (int i = 0; i < 100; ++i) {
        // Padding to three digits keeps the order of the text the same as the order of the
        // numbers. Each key has eight characters, which leaves room in the buffer for the
        // terminating null.
        std::snprintf(key, sizeof key, "part-%03d", i);
        index.insertKeyAndValue(key, 1000 + i);
      }
      long value = 0;
      // The value of the removed key comes back through the reference: 1000 + 50 = 1050. It leaves
      // 99 entries.
      index.removeKeyAndValue("part-050", value);
      std::printf("   100 keys in, part-050 out (its value was %ld): %ld entries, height %u\n", value,
                  index.entries(), index.height());
    }
    {
      ZtFileManager file("tour-index.dat");  // reopened: the tree is found through the anchor block
      ZtBTreeOnDisk index(file, 8);
      long value = 0;
      index.findKeyAndValue("part-042", value);
      long gone = 0;
      // A null result means the key is absent. The separate variable keeps this search away from
      // the 1042 already found for part-042.
      const bool stillThere = index.findKeyAndValue("part-050", gone) != nullptr;
      std::printf("   reopened: part-042 -> %ld, part-050 found: %d, %ld entries\n", value, stillThere,
                  index.entries());
      index.clear();
      const ZtOffset node = file.allocate(486);
      std::printf("   cleared: %ld entries; a new 486-byte block reuses freed space at offset %ld\n",
                  index.entries(), static_cast<long>(node));
    }
    std::remove("tour-index.dat");
  }

  {
    step("A virtual array lives on the pages of a page heap, swapped to a temporary file.");
    // The four buffers hold 2,048 bytes together, far less than 10,000 long values need, so
    // filling the array forces pages out to the file. The heap is declared first because the array
    // works on its pages for as long as it exists.
    ZtDiskPageHeap heap(nullptr, 4, 512);  // four 512-byte buffers in memory
    ZtVirtualArray<long> squares(10000, &heap);
    // The largest square, 9,999 * 9,999 = 99,980,001, fits even where long has 32 bits.
    for (long i = 0; i < squares.length(); ++i) squares[i] = i * i;
    squares.slide(0, 3);     // three zeros in front: no element moves
    squares.reshape(5000);   // cut at the end
    // After the slide by three, position k holds the square of k - 3. So [2] is one of the new
    // zeros, [5] is 2 * 2 = 4, and [4999], the last element left by the cut, is 4,996 squared, or
    // 24,960,016.
    std::printf("   %ld elements on %u pages through %u buffers; [2] = %ld, [5] = %ld, [4999] = %ld\n",
                squares.length(), squares.rep().pageCount(), heap.nBuffers, squares.val(2), squares.val(5),
                squares.val(4999));
  }

  std::printf("\nDone.\n");
  return 0;
}
