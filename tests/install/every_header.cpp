// A program built the way a user builds one: against the installed headers and the installed
// library only. It includes every installed header by name and calls functions declared in
// each, so a function that a header declares but the library does not export fails the link
// here (the test programs link the library's object files and cannot see that). The build that
// runs it checks that every installed header is included below.
#include <zt/zt.h>
#include <zt/zt_export.h>
#include <zt/platform/client_id.h>
#include <zt/platform/file_io.h>
#include <zt/platform/memory_block.h>
#include <zt/platform/message_output.h>
#include <zt/frame/error.h>
#include <zt/frame/collectable.h>
#include <zt/frame/collection.h>
#include <zt/frame/client.h>
#include <zt/frame/client_settings.h>
#include <zt/frame/factory.h>
#include <zt/frame/persist.h>
#include <zt/frame/simple_collectables.h>
#include <zt/frame/collection_range.h>
#include <zt/frame/error_handling.h>
#include <zt/frame/graph_ptr.h>
#include <zt/frame/record.h>
#include <zt/collections/slist.h>
#include <zt/collections/slist_collectables.h>
#include <zt/collections/hash_table.h>
#include <zt/collections/ordered.h>
#include <zt/collections/pointer_vector.h>
#include <zt/collections/dlist.h>
#include <zt/collections/intrusive_list.h>
#include <zt/collections/stack_queue.h>
#include <zt/collections/dictionary.h>
#include <zt/collections/bag.h>
#include <zt/collections/binary_tree.h>
#include <zt/collections/btree.h>
#include <zt/collections/views.h>
#include <zt/text/substring.h>
#include <zt/text/c_string.h>
#include <zt/text/regexp.h>
#include <zt/text/tokenizer.h>
#include <zt/text/string_bridge.h>
#include <zt/stream/vstream.h>
#include <zt/stream/pstream.h>
#include <zt/stream/bstream.h>
#include <zt/stream/file.h>
#include <zt/stream/memory_stream_buffer.h>
#include <zt/stream/file_manager.h>
#include <zt/stream/block_cache.h>
#include <zt/stream/disk_btree.h>
#include <zt/calendar/date.h>
#include <zt/calendar/clock_time.h>
#include <zt/calendar/chrono.h>
#include <zt/util/bsearch.h>
#include <zt/util/memory_pool.h>
#include <zt/util/bit_vector.h>
#include <zt/util/benchmark.h>
#include <zt/util/model.h>
#include <zt/vmem/page_heap.h>
#include <zt/vmem/virtual_array.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Counts failed checks; main turns it into the exit code.
int failures = 0;

// Reports a failure and returns, so a single run lists every failed check instead of stopping at
// the first.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "every_header: %s failed\n", what);
    ++failures;
  }
}

// A clock that stands still makes a measured interval exactly 42 - 42 = 0, whatever the machine's
// speed.
double fixedClock() { return 42.0; }

// Subtraction gives the sign the search needs as long as the difference fits an int, which it does
// for the values 1 to 7 used here.
int compareInts(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

// Swallows the errors that main raises on purpose, so they neither print nor interrupt the run.
void quietHandler(ZtErrObject, va_list*) {}

// A persistent class described by its fields.
class Contact : public zt::Record<Contact, 0x0102> {
 public:
  ZtCString name;
  ZtDate birthday;
  // Self is deduced, so the same list can serve a const object and a mutable one. A member left
  // out of the visit call is invisible to the visitor.
  template <class Self, class Visit>
  static void fields(Self& self, Visit&& visit) {
    visit(self.name, self.birthday);
  }
};

}  // namespace

// Runs through the library area by area in one process. Later steps reuse earlier objects, above
// all the collection `ordered` and the int `five`, so the clean-up at the end depends on who owns
// what.
int main() {
  const std::string dir = "every-header-files";
  // The checks below count on new files: raw.bin must come out 13 bytes long, and blocks.dat must
  // be empty after its rollback.
  std::filesystem::remove_all(dir);  // what an earlier run left
  std::filesystem::create_directories(dir);

  // platform
  namespace zp = zt::platform;
  check(zp::currentTask() != 0, "currentTask");
  ZtMemHandle h = zp::memAlloc(0, 16);
  // The size is compared with >= because an allocator may round a request up. The block is
  // unlocked before it is freed.
  check(h != 0 && zp::memLock(h) != nullptr && zp::memSize(h) >= 16, "memory blocks");
  zp::memUnlock(h);
  zp::memFree(h);
  {
    zp::FileDescriptor fd(zp::openFile((dir + "/raw.bin").c_str(), zp::OpenMode::readWriteCreate));
    std::uint64_t length = 0;
    // Three bytes written at offset 10 of an empty file end at 13, so the length shows that the
    // offset was honoured.
    check(fd.valid() && zp::writeAllAt(fd.get(), "abc", 3, 10) && zp::fileLength(fd.get(), length) && length == 13,
          "positioned file I/O");
  }

  // frame: errors, root, factory, settings, persistence
  ZtErrHandler previous = setZtErrHandler(quietHandler);
  // The error is only a warning and the handler returns, so execution goes on to put the previous
  // handler back.
  ZtThrow(ZtErrObject(MAIN_INDEX, sevWarning, ZT_ID_ORDERED), 7, 3);
  setZtErrHandler(previous);
  ZtCollectable root;
  check(root.isA() == ZT_ID_COLLECTABLE, "ZtCollectable::isA");
  check(getZtFactory() != nullptr, "getZtFactory");
  // The creator is registered under 0x0100 but makes a ZtCollectableInt, which reports its own
  // class identifier. The check therefore shows that the factory looked up the registered number
  // and called this function.
  ztAddToFactory([]() -> ZtCollectable* { return new ZtCollectableInt; }, 0x0100);
  ZtCollectable* made = ztCreateFromFactory(0x0100);
  check(made != nullptr && made->isA() == ZT_ID_COLLECTABLE_INT, "ztCreateFromFactory");
  delete made;
  ztRemoveFromFactory(0x0100);
  check(ZtClientSettings::current().isA() != 0, "ZtClientSettings::current");
  check(ztFactoryManager() != nullptr, "ztFactoryManager");

  // collections and simple collectables
  ZtOrdered ordered;
  // This one object is put into almost every container below. `ordered` is the one that finally
  // destroys it; the others merely point to it.
  auto* five = new ZtCollectableInt(5);
  ordered.insert(five);
  ordered.insert(new ZtCollectableString("five"));
  ordered.insert(new ZtCollectableDate(ZtDate(25, "Dec", 91)));
  ordered.insert(new ZtCollectableTime(ZtTime(ZtDate(25, "Dec", 91), 12, 0, 0)));
  check(ordered.entries() == 4, "ZtOrdered");
  ZtSet set;
  set.insert(five);
  check(set.contains(five), "ZtSet");
  ZtHashDictionary dict;
  // Nothing else points to this key and value, so the dictionary must destroy them itself at the
  // end.
  dict.insertKeyAndValue(new ZtCollectableString("k"), new ZtCollectableInt(1));
  ZtIdentityDictionary ids;
  ids.insertKeyAndValue(five, five);
  ZtBag bag;
  bag.insert(five);
  ZtBinaryTree tree;
  tree.insert(five);
  ZtBTree btree;
  btree.insert(five);
  ZtBTreeDictionary bdict;
  ZtSlistCollectablesStack stack;
  stack.push(five);
  ZtSlistCollectablesQueue queue;
  queue.append(five);
  ZtDlistCollectables dlist;
  dlist.append(five);
  ZtSlist slist;
  slist.append(five);
  check(slist.entries() == 1 && dlist.entries() == 1, "lists");
  // The list links this very object into itself. Declaring the link first means that the list is
  // destroyed before it.
  ZtIsvSlink link;
  ZtIsvSlist isv;
  isv.insertAt(0, &link);
  check(isv.entries() == 1, "ZtIsvSlist");
  ZtSortedVector sorted;
  sorted.insert(five);

  // persistence on every medium
  std::ostringstream bytes;
  {
    // The inner block ends the output stream's life before its bytes are read back.
    Ztbostream out(bytes);
    ordered.recursiveSaveOn(out);
  }
  std::istringstream in(bytes.str());
  Ztbistream bin(in);
  ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(bin);
  check(back != nullptr && back->isA() == ZT_ID_ORDERED, "binary stream round trip");
  // The restored collection and its elements are new objects, separate from `ordered`, and have to
  // be destroyed before `back` is reused for the next medium.
  ztDestroyGraph(back);
  std::ostringstream text;
  {
    Ztpostream out(text);
    ordered.recursiveSaveOn(out);
  }
  std::istringstream textIn(text.str());
  Ztpistream pin(textIn);
  back = ZtCollectable::recursiveRestoreFrom(pin);
  check(back != nullptr, "portable stream round trip");
  ztDestroyGraph(back);
  {
    ZtFile f((dir + "/graph.zt").c_str());
    ordered.recursiveSaveOn(f);
    check(ztRecursiveStoreSize(&ordered) == ordered.recursiveStoreSize(), "ztRecursiveStoreSize");
    // Saving leaves the file position behind the stored graph, so the restore has to go back to
    // the start.
    f.SeekTo(0);
    back = ZtCollectable::recursiveRestoreFrom(f);
    check(back != nullptr && !ztRestoreFailed(f), "file round trip");
    ztDestroyGraph(back);
  }

  // conveniences: range-for, typed views, owners, recorded errors, records
  {
    // Each loop adds 1: the set holds just `five`, the typed view finds its value 5, and the
    // dictionary has one pair with key and value present. That makes 3.
    int seen = 0;
    for (ZtCollectable* item : set) seen += item != nullptr;
    for (ZtCollectableInt* item : zt::items<ZtCollectableInt>(set)) seen += item->value() == 5;
    for (auto [key, value] : zt::entries(dict)) seen += key != nullptr && value != nullptr;
    check(seen == 3, "collection ranges and views");

    zt::ScopedErrHandler quiet;
    // The same error code was raised near the start of main, so the record is cleared first to
    // make sure the check sees the new one.
    zt::clearLastError();
    ZtThrow(ZtErrObject(MAIN_INDEX, sevWarning, ZT_ID_ORDERED), 7, 3);
    check(zt::lastError().code == MAIN_INDEX, "zt::lastError");

    std::stringstream bytes;
    Ztbostream out(bytes);
    ordered.recursiveSaveOn(out);
    Ztbistream back(bytes);
    // The graph pointer owns what was restored, so no ztDestroyGraph call follows here.
    zt::GraphPtr graph = zt::restore(back);
    check(graph != nullptr, "zt::restore");

    // A stored object is identified by its class number, so the creator must be registered before
    // the restore asks for a Contact.
    ztAddToFactoryForAllClients(&Contact::create, Contact::classID);
    Contact ada;
    ada.name = "Ada";
    ada.birthday = ZtDate(10, "Dec", 15);
    std::stringstream contactBytes;
    Ztbostream contactOut(contactBytes);
    ada.recursiveSaveOn(contactOut);
    Ztbistream contactIn(contactBytes);
    auto again = zt::restoreAs<Contact>(contactIn);
    check(again && again->name == "Ada", "zt::Record");

    check(zt::toYearMonthDay(ZtDate(25, "Dec", 91)) ==
              std::chrono::year_month_day(std::chrono::year(1991), std::chrono::December, std::chrono::day(25)),
          "zt::toYearMonthDay");
    ZtCString name("Ada");
    // The two hashed strings are separate objects, so equal hashes show that the contents are
    // hashed and not the address.
    check(name + std::string(" Lovelace") == std::string("Ada Lovelace") &&
              std::hash<ZtCString>{}(name) == std::hash<ZtCString>{}(ZtCString("Ada")),
          "string bridges");
  }

  // text
  ZtCString s("the quick brown fox");
  // Counting from 0, "the " takes 4 characters and "quick " 6, so "brown" starts at 10.
  check(s.index("brown") == 10 && s.contains("fox"), "ZtCString");
  ZtCSubString sub = s(4, 5);
  check(sub == "quick", "ZtCSubString");
  ZtRegexp re("q[a-z]*k");
  // The pattern matches "quick", from its q at position 4 to its k.
  check(s.index(re) == 4, "ZtRegexp");
  ZtTokenizer words(s);
  check(words() == "the", "ZtTokenizer");

  // calendar
  ZtDate christmas(25, "Dec", 91);
  // The two-digit year 91 means 1991: 2448616 is the Julian day of 25 December 1991.
  check(christmas.julian == 2448616, "ZtDate");
  ZtTime noon(christmas, 12, 0, 0);
  check(noon.isValid(), "ZtTime");

  // disk structures
  {
    // The index works on this file manager, so the manager is declared first and outlives it.
    ZtFileManager heap((dir + "/index.dat").c_str());
    ZtBTreeOnDisk index(heap, 4);
    index.insertKeyAndValue("apples", 12);
    long value = 0;
    check(index.findKeyAndValue("apples", value) != nullptr && value == 12, "ZtBTreeOnDisk");
    ZtFile blocks((dir + "/blocks.dat").c_str());
    blocks.setDurability(zt::Durability::journal);
    // The order of the operands matters: the journal file is looked for after the write and before
    // the rollback, while the transaction is open. Undoing the one-byte write brings the length
    // back to 0.
    check(blocks.begin() == 1 && blocks.WriteAt(0, "x", 1) == 1 && std::filesystem::exists(dir + "/blocks.dat-journal") &&
              blocks.rollback() == 1 && blocks.Length() == 0,
          "journaled ZtFile");
    char rawBytes[8];
    zp::FileDescriptor raw(zp::openFile((dir + "/raw.dat").c_str(), zp::OpenMode::createEmpty));
    // Two bytes at offset 3 make a file of 5 bytes, so a request for 8 must report the 5 it could
    // read.
    check(raw.valid() && zp::writeAllAt(raw.get(), "ab", 2, 3) && zp::readAt(raw.get(), rawBytes, 8, 0) == 5,
          "positioned I/O");
    // Declared after the file it works on, so it is destroyed while that file still exists.
    ZtCacheManager cache(&blocks, 16, 2);
    char block[16] = "cached";
    check(cache.write(0, block) != 0, "ZtCacheManager");
  }

  // memory stream buffers
  ZtCLIPstreambuf clip;
  // A std::ostream does not own its buffer, so each buffer is declared before its stream and
  // outlives it.
  std::ostream clipOut(&clip);
  clipOut << "clip";
  ZtDDEstreambuf dde(1, 1, 0, 1);
  std::ostream ddeOut(&dde);
  ddeOut << "dde";
  check(clipOut.good() && ddeOut.good(), "memory stream buffers");

  // utilities
  int sortedInts[] = {1, 3, 5, 7};
  const int key = 5;
  // The result must point at the matching element in the array itself, here the 5 at index 2.
  check(_Ztbsearch(&key, sortedInts, 4, sizeof(int), compareInts) == &sortedInts[2], "_Ztbsearch");
  ZtFixedMemory pool;
  pool.init(8, 4);
  void* slot = pool.allocate();
  check(slot != nullptr, "ZtFixedMemory");
  pool.deallocate(slot);
  ZtBitVec bits(17);
  bits.setBit(3);
  // Combining with a blank vector of the same length must leave bit 3 set.
  check((bits | ZtBitVec(17)).testBit(3), "ZtBitVec");
  // The fixed clock is in place before the timer is created, and the old one returns only after
  // stop(), so both readings come from the same clock.
  zt::detail::TimerClock oldClock = zt::detail::setTimerClock(fixedClock);
  ZtTimer timer;
  timer.start();
  timer.stop();
  zt::detail::setTimerClock(oldClock);
  check(timer.elapsedTime() == 0, "ZtTimer with a fixed clock");
  struct Watcher : ZtModel {
    int updates = 0;
    void updateFrom(ZtModel*) override { ++updates; }
  } model, watcher;
  model.addDependent(&watcher);
  // One change must reach the registered watcher exactly once.
  model.changed();
  check(watcher.updates == 1, "ZtModel");

  // virtual memory
  ZtBufferedPageHeap* pages = new ZtDiskPageHeap(nullptr, 2, 64);
  {
    // The array uses the page heap, so its block ends before the heap is deleted.
    ZtVirtualArray<int> array(100, pages);
    array[40] = 7;
    check(array[40] == 7, "ZtVirtualArray");
  }
  delete pages;

  // The containers that share `five` let go of it first. Destroying `ordered` any earlier would
  // leave them holding a pointer to a deleted object.
  stack.clear();
  queue.clear();
  dlist.clear();
  slist.clear();
  set.clear();
  bag.clear();
  tree.clear();
  btree.clear();
  sorted.clear();
  ids.clear();
  // This dictionary and `ordered` are emptied with clearAndDestroy because they are the ones
  // responsible for their contents.
  dict.clearAndDestroy();
  ordered.clearAndDestroy();
  // The files opened in the blocks above are closed by now, so the directory can go.
  std::filesystem::remove_all(dir);
  if (failures == 0) std::puts("every_header: every installed header's functions link and run");
  return failures == 0 ? 0 : 1;
}
