// Persistence of object graphs. ZtCollectable::recursiveSaveOn writes an object and
// everything it reaches to a virtual stream (portable text or binary) or to a ZtFile;
// ZtCollectable::recursiveRestoreFrom reads it back. Every object is written once; a further
// reference to it is written as a back-reference to the number it got when it was first met,
// so shared objects and cycles survive the round trip. Each class contributes only its own
// contents (saveGuts/restoreGuts); the engine adds the class identifier and the markers and
// recreates objects through the client's factory. docs/formats.md gives the stored forms.
//
//     ZtFile f("graph.bin");
//     dictionary.recursiveSaveOn(f);                 // 88 88 00 00, 22 80, ...
//     f.SeekTo(0);
//     ZtCollectable* back = ZtCollectable::recursiveRestoreFrom(f);   // caller owns it
//
// Numbering. The outermost call (the one that finds no table for its client) makes the table
// and drops it before it returns; every call made meanwhile, from any saveGuts or restoreGuts
// at any depth, shares it. Objects are numbered 1, 2, 3 ... in the order they are first met,
// before their contents (pre-order), alike on both sides. Number 0 is reserved.
//
// Memory. A save keeps 16 bytes per object for its numbering (open addressing, at most half
// full, so 32 to 64 bytes per object with the free slots). A restore keeps the read table
// (8 bytes per object, grown geometrically) and one byte per object (whether a back-reference
// handed it out again); an address index like the save's, and 8 bytes per object for the
// dictionaries' bookkeeping, are added only when the restore must find an object by address
// (a dictionary's entries, or reclaiming what the result does not reach after a failure).
//
// Choices this library makes where the format leaves room:
// - A null pointer inside an object's contents is stored as a back-reference to number 0 and
//   restored as null (ztRecursiveSaveOn and ztRecursiveStoreSize below accept null), so a
//   list item or association member that is null survives the round trip. Hashed and vector
//   collections refuse a null item, a restored one included.
// - Nesting is limited to ZT_MAX_RESTORE_DEPTH objects inside one another, on both sides. A
//   restore that would go deeper reports MAIN_STREAM and fails the stream or file; a save
//   that would go deeper writes nothing more for that object and fails the stream or file,
//   so a graph that could not be read back is never written silently.
// - On a binary stream the end of the input is seen before an object begins (a character
//   read at the end would come back as 0xFF): the restore then answers null without a report
//   and sets the end-of-file and fail bits, as a character read at the end of a portable
//   stream does.
// - A back-reference must name an object already read (or 0); anything else is MAIN_INDEX.
// - Objects of the library's own classes that a restore created and that the result does not
//   reach (an item refused by a set, an item whose contents failed to read) are deleted when
//   the outermost restore returns, so bad input leaks nothing. When any object of a client's
//   class took part, nothing is deleted: the engine cannot see what such an object keeps.
//   So a restoreGuts never deletes an object that recursiveRestoreFrom handed it; one it does
//   not keep is simply dropped.
#pragma once

#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/frame/collectable.h"
#include "zt/zt_export.h"

class ZtBitVec;
class ZtCString;
class ZtFile;
class Ztvistream;
class Ztvostream;

/// Deepest nesting of objects inside objects in one save or restore. The object handed to the
/// outermost call is level 1; input nested exactly this deep restores, one level more fails.
inline constexpr unsigned ZT_MAX_RESTORE_DEPTH = 512;

/// One object written so far in a save, with its number. Entries are found by the object's
/// identity (its address), never by its value.
class ZT_API ZtStoreEntry : public ZtCollectable {
 public:
  ZtStoreEntry(const ZtCollectable* obj, int idx) noexcept : object(obj), index(idx) {}

  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  /// The object's address folded to 16 bits.
  unsigned hash() const override;
  /// True when `c` is an entry for the same object.
  bool isEqual(const ZtCollectable* c) const override;

  const ZtCollectable* object;  // not owned
  int index;
};

/// The objects written so far in one save: a set of ZtStoreEntry, which it owns. A new table
/// holds the calling client's nil object as number 0. The store-table manager's instance marks
/// a save in progress; the engine itself numbers the objects of a save in an index of its own
/// (an open-addressing map from address to number, no heap object per written object), so the
/// instance it makes holds only the nil object's entry while the save runs. A table used on
/// its own numbers objects through add() as described.
class ZT_API ZtStoreTable : public ZtSet {
 public:
  ZtStoreTable();
  /// Deletes every entry.
  ~ZtStoreTable() override;
  ZtStoreTable(const ZtStoreTable&) = delete;
  ZtStoreTable& operator=(const ZtStoreTable&) = delete;

  /// A new table with copies of this table's entries (the objects themselves are shared).
  ZtCollectable* copy() const override;
  ZtCollectable* newSpecies() const override;

  /// Looks `obj` up by identity. Present: sets `index` to its number and returns false.
  /// Otherwise sets `index` to the number of entries so far, enters `obj` under that number
  /// and returns true.
  bool add(const ZtCollectable* obj, int& index);
};

/// recursiveStoreSize() of `obj`, where a null `obj` counts as the 4-byte reference to
/// number 0 (plus the header when the call is the outermost one).
ZT_API unsigned ztRecursiveStoreSize(const ZtCollectable* obj);
/// obj->recursiveSaveOn(s), where a null `obj` is written as a reference to number 0.
ZT_API void ztRecursiveSaveOn(const ZtCollectable* obj, Ztvostream& s);
/// obj->recursiveSaveOn(f), where a null `obj` is written as a reference to number 0.
ZT_API void ztRecursiveSaveOn(const ZtCollectable* obj, ZtFile& f);

/// For readers of several objects from a file: true when the file reports an error or its
/// end, so that no further object can be read from it.
ZT_API bool ztRestoreFailed(const ZtFile& f);

/// For restoreGuts of a class that takes ownership of what it reads (a dictionary owns its
/// associations): true when `obj` was created by the restore in progress and has not been
/// handed out a second time by a back-reference, so that nothing else in the graph holds it.
/// False outside a restore and for null.
ZT_API bool ztRestoredAsNew(const ZtCollectable* obj);

/// Deletes `root` and every object it reaches through the library's own collections and
/// associations, each exactly once, however the graph shares objects or refers back to itself;
/// a dictionary's associations go with the dictionary. The way to free a graph that
/// recursiveRestoreFrom returned. Collections are walked with apply() and associations
/// through their key and value; any other object is deleted but not looked into (what it
/// refers to is its own to free). A client's collection class that deletes its items itself
/// must not be freed this way. Null does nothing.
ZT_API void ztDestroyGraph(ZtCollectable* root);

// Wide graphs. The stored forms number objects and count items and characters in 16 bits, so
// one save can refer back to at most 32,767 objects and a collection or string holds at most
// 65,535 items or characters. With the calling client's wide-graph setting on, a save whose
// graph does not fit writes the wide form instead: a marker (class identifier 0x80FF, which
// no class answers) first, then the same objects with back-reference numbers, collection
// counts and string lengths 32 bits wide. A graph that fits is written exactly as with the
// setting off. Readers take both forms whatever the setting. docs/formats.md gives the bytes.
//
//     ztSetWideGraphs(1);
//     big.recursiveSaveOn(f);       // 88 88 00 00, ff 80, 28 80, a0 86 01 00, ...
//
// Deciding costs one sizing walk of the graph (as recursiveStoreSize) before each outermost
// save while the setting is on; nothing changes with it off. The walk sees what the classes'
// binaryStoreSize sizes: a client's class whose contents hold objects sizes them with
// ztRecursiveStoreSize, else a graph that needs the wide form only there fails visibly as
// with the setting off.

/// The identifier of the wide-form marker; no class may answer it.
inline constexpr ZtClassID ZT_ID_WIDE_GRAPH = 0x80FF;

/// Sets the calling client's wide-graph setting (0 off, the default; anything else on) and
/// answers the previous value.
ZT_API int ztSetWideGraphs(int on);
/// The calling client's wide-graph setting.
ZT_API int ztGetWideGraphs();

namespace zt {

/// For a class's saveGuts and restoreGuts: a count of what the class stores that may exceed
/// 16 bits. In the defined form it is an `unsigned` (2 bytes; a count above 65535 fails the
/// medium); in the wide form an `unsigned long` (4 bytes). The library's collections store
/// their counts this way. A class's other values keep their widths in both forms.
ZT_API void saveGraphCount(Ztvostream& s, unsigned long n);
ZT_API void saveGraphCount(ZtFile& f, unsigned long n);
/// Reads a count written by saveGraphCount in the form being read; false when the medium
/// failed. Never use a count read to reserve space: input may promise more than it holds.
ZT_API bool restoreGraphCount(Ztvistream& s, unsigned long& n);
ZT_API bool restoreGraphCount(ZtFile& f, unsigned long& n);
/// For binaryStoreSize: the bytes saveGraphCount(f, n) takes in the form being written (2 or
/// 4); during the sizing walk that decides the form it also notes a count that needs it.
ZT_API unsigned graphCountStoreSize(unsigned long n);

/// For a class's saveGuts and restoreGuts: a bit vector whose length may exceed 16 bits. In
/// the defined form it is exactly ZtBitVec::saveOn (a 16-bit length, so a vector of more than
/// 65535 bits fails the medium); in the wide form a 4-byte length, then the (length + 7) / 8
/// bytes. Reading in the wide form takes the bytes in pieces as they arrive, so a length read
/// from the input reserves nothing ahead of the data; on a failure the vector is left as it
/// was and the medium shows the failure (restoreGraphBits answers false).
ZT_API void saveGraphBits(Ztvostream& s, const ZtBitVec& v);
ZT_API void saveGraphBits(ZtFile& f, const ZtBitVec& v);
ZT_API bool restoreGraphBits(Ztvistream& s, ZtBitVec& v);
ZT_API bool restoreGraphBits(ZtFile& f, ZtBitVec& v);
/// For binaryStoreSize: the bytes saveGraphBits(f, v) takes in the form being written; during
/// the sizing walk that decides the form it also notes a length that needs the wide one.
ZT_API unsigned graphBitsStoreSize(const ZtBitVec& v);

/// True while the calling client's save in progress writes the wide form.
ZT_API bool savingWideGraph();
/// True while the calling client's restore in progress reads the wide form.
ZT_API bool restoringWideGraph();

}  // namespace zt

namespace zt::detail {

/// A string's contents in a graph: in the defined form ZtCString::saveOn / restoreFrom; in the
/// wide form a 4-byte length and the characters (put/Write), read back in pieces as they
/// arrive. `size` answers what saveString writes on a file.
void saveString(const ZtCString& text, Ztvostream& s);
void saveString(const ZtCString& text, ZtFile& f);
void restoreString(ZtCString& text, Ztvistream& s);
void restoreString(ZtCString& text, ZtFile& f);
unsigned stringStoreSize(const ZtCString& text);

/// The creator of the store-table manager's instances (a new ZtStoreTable); the manager
/// itself is built with the library's other static objects (zt/frame/library.cpp).
ZtCollectable* newStoreTable();

/// True while the calling client has a restore in progress (a nested call would share it).
bool restoreInProgress();

/// For restoreGuts: `obj`, handed over by recursiveRestoreFrom, is not kept. Inside an outer
/// restore nothing happens (the engine reclaims it when that restore ends, since the input
/// may still refer to it); otherwise it was a graph of its own, which is deleted.
void dropRestored(ZtCollectable* obj);

/// For restoreGuts of a dictionary, which owns its associations: which dictionary of the
/// restore in progress holds the very object `item` (null when none, and outside a restore),
/// recorded by holdRestored() and dropped by releaseRestored(). Identity is what counts here:
/// an item whose key equals nothing, not even itself, is still found.
const ZtCollectable* restoredHolder(const ZtCollectable* item);
void holdRestored(const ZtCollectable* item, const ZtCollectable* holder);
void releaseRestored(const ZtCollectable* item);

/// Deletes `root` and every object it reaches through the library's own collections and
/// associations, each once; a dictionary's associations go with the dictionary. For graphs
/// made only of the library's own classes (tests and fuzz targets use it to free a restore).
void destroyGraph(ZtCollectable* root);

}  // namespace zt::detail
