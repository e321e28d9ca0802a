// ZtFile: a binary file opened for reading and writing, storing values as their stored bytes
// (little-endian, no tags or padding) at the current position, with random positioning by
// byte offset. It is the file medium of persistence and the base of the file-space manager.
//
//     ZtFile f("data.bin");             // an existing file is kept; a missing one is created
//     f.Write(-2);                      // fe ff
//     f.Write("ab");                    // 61 62 00
//     f.SeekTo(0);
//     int v; char s[8]; std::size_t n;
//     f.Read(v);                        // v == -2
//     f.Read(s, sizeof s, n);           // s == "ab", bounded by the buffer
//
// Widths: char 1 byte; short, unsigned short, int, unsigned 2; long, unsigned long, float 4;
// double 8; a string is its characters and its NUL. Every truth value is 1 for success and 0
// for failure. A value that does not fit its width (an int of 70000) is not written: the
// call returns 0 and Error() reports it from then on, as it reports a failed write.
//
// Only the constructor reports through the error channel (CORE_OPERR, class id 0x8020), and a
// journaled change that cannot have memory for its journal or one of its records (MAIN_NOMEM;
// the write it guards then fails). When the file could not be opened and the handler
// returned, or after an Erase() that failed before reopening, the object has no open file:
// every read, write and positioning then returns 0 (CurOffset() -1), Eof() and Error()
// answer 1, and no file handle is touched.
//
// Reads and writes happen at the current position and advance it; switching between reading
// and writing needs no positioning call of the caller's. Positions beyond what a ZtOffset
// holds (2^31-1) are refused.
//
// Values pass through one buffer of the object's own (32 KiB), so a value costs a copy and
// the system is called once per buffer. Written bytes reach the file when the buffer is
// written out: by Flush(), a positioning outside the buffered window, a read or write that
// does not fit it, commit(), or the destructor. A failure of that write sets Error().
//
// A failed medium stays failed: once Error() is set (a system call failed, or a value was
// refused for its width), every later write writes nothing and returns 0, and Flush()
// returns 0 when a system call failed. Reads go on. Erase() gives a fresh medium.
//
// Additions beside the defined calls (after them below): opening so that the file starts
// empty, positioned reads and writes that leave the current position alone, a sync, and a
// rollback journal. With a durability other than zt::Durability::none, the bytes a change
// overwrites are first saved in "<name>-journal"; commit() writes the change out and removes
// the journal, rollback() or an interrupted process puts the saved bytes back (opening a file
// whose journal is present rolls it back first). Writes made outside a change are not
// journaled. A structure that keeps bytes of a change in memory joins the change
// (zt::ChangeParticipant) so that commit() writes them and rollback() drops them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zt/zt_export.h"

/// A byte position from the start of a file; -1 is the nil offset.
using ZtOffset = std::int32_t;

class ZtFile;

namespace zt {

/// How ZtFile's constructor treats an existing file.
enum class FileStart : unsigned char {
  keep,   // the contents are kept, as the one-argument constructor does
  empty,  // the file is cut to length 0 (created when missing)
};

/// What a change of a journaled file (see ZtFile::begin) survives.
enum class Durability : unsigned char {
  none,            // no journal: a change cut short leaves the file half changed
  journal,         // a killed or crashed process, a failed write (the journal is not synced)
  journalAndSync,  // also a power loss: journal and file are synced before the journal goes
};

namespace detail {
struct FileJournal;
}

/// Something that keeps bytes of a file's open change in memory instead of writing them at
/// once (a disk B-tree's group keeps the nodes it changed in its cache). Joined to the change
/// with ZtFile::join(), it is asked by ZtFile::commit() to write what it holds, inside the
/// change, before the change is settled, and told by ZtFile::rollback() to drop it; either
/// way it leaves the change as the change closes. It must leave (ZtFile::leave) before it is
/// destroyed.
class ZT_API ChangeParticipant {
 public:
  ChangeParticipant(const ChangeParticipant&) = delete;
  ChangeParticipant& operator=(const ChangeParticipant&) = delete;

  /// Writes what it holds to the file; false when that failed (the change is then rolled
  /// back, and dropHeld() follows).
  virtual bool writeHeld() = 0;
  /// The change is abandoned: what it holds is dropped.
  virtual void dropHeld() = 0;
  /// The file whose change it has joined; nullptr when none.
  const ZtFile* joined() const { return joined_; }

 protected:
  ChangeParticipant() = default;
  ~ChangeParticipant() = default;

 private:
  friend class ::ZtFile;
  ChangeParticipant* next_ = nullptr;
  ZtFile* joined_ = nullptr;
};

}  // namespace zt

class ZT_API ZtFile {
 public:
  /// Opens `name` for reading and update, creating it when it cannot be opened as it is.
  /// When neither works, reports CORE_OPERR with the name (fatal unless the handler returns).
  explicit ZtFile(const char* name);
  /// Closes the file.
  ~ZtFile();
  ZtFile(const ZtFile&) = delete;
  ZtFile& operator=(const ZtFile&) = delete;

  /// Whether the file of this object's name exists.
  int Exists() const;
  /// Whether a file called `name` exists.
  static int Exists(const char* name);

  // One value of its stored width; 1 when the whole value was read. On failure the
  // variable is unchanged.
  int Read(char& c);
  int Read(unsigned char& c);
  int Read(short& v);
  int Read(unsigned short& v);
  int Read(int& v);
  int Read(unsigned& v);
  int Read(long& v);
  int Read(unsigned long& v);
  int Read(float& v);
  int Read(double& v);

  // N values; 1 when all N were read (N = 0 reads nothing and succeeds). The elements that
  // arrived are stored even when fewer than N did.
  int Read(char* p, int N);
  int Read(short* p, int N);
  int Read(int* p, int N);
  int Read(long* p, int N);
  int Read(float* p, int N);
  int Read(double* p, int N);

  /// Reads bytes into `s` up to and including a NUL, or to the end of the file, and
  /// terminates `s`; always 1 on an open file. `s` must hold the whole stored string: use the
  /// bounded form below for files that did not come from this program.
  int Read(char* s);
  /// Reads a stored string as Read(char*) does, but stores at most size-1 characters and a
  /// NUL in `s` (nothing when size is 0). The rest of a longer string is read and dropped, so
  /// the position is after its NUL either way. `length` gets the number of characters
  /// stored. Returns 1 when the whole string fitted, 0 when it was cut or there is no file.
  int Read(char* s, std::size_t size, std::size_t& length);

  // One value of its stored width; 1 when it was written, 0 when it failed or did not fit.
  int Write(char c);
  int Write(unsigned char c);
  int Write(short v);
  int Write(unsigned short v);
  int Write(int v);
  int Write(unsigned v);
  int Write(long v);
  int Write(unsigned long v);
  int Write(float v);
  int Write(double v);

  // N values; 1 when all were written. When one of them does not fit its width, nothing is
  // written and the call fails.
  int Write(const char* p, int N);
  int Write(const short* p, int N);
  int Write(const int* p, int N);
  int Write(const long* p, int N);
  int Write(const float* p, int N);
  int Write(const double* p, int N);
  /// The characters of `s` and its NUL.
  int Write(const char* s);

  /// The current position; -1 on failure or when it does not fit a ZtOffset.
  ZtOffset CurOffset() const;
  /// Positions at `off` from the start; 0 for a negative offset or a failed positioning.
  int SeekTo(ZtOffset off);
  /// Positions at the end of the file; 0 (and the position unchanged) when that position does
  /// not fit a ZtOffset.
  int SeekToEnd();
  /// Writes out the stream's buffer.
  int Flush();
  /// Non-zero when the end-of-file indicator is set.
  int Eof() const;
  /// Non-zero when the error indicator is set or a value was refused for its width.
  int Error() const;
  /// 1 when the size the system reports for the open file is 0 (unflushed bytes not counted).
  int IsEmpty() const;
  /// Closes, deletes and recreates the file empty; 1 when all three steps succeed. A failed
  /// delete leaves the object without an open file. Inside a journaled change the file is cut
  /// to length 0 in place instead, after its bytes were saved, so rollback() restores them.
  int Erase();

  // ---- Additions ----

  /// Opens `name` as the one-argument constructor does; with zt::FileStart::empty the file
  /// starts with length 0 (a smaller graph written over a larger one leaves no old tail).
  ZtFile(const char* name, zt::FileStart start);

  /// Reads exactly `size` bytes at `offset` without moving the current position; 1 when all
  /// arrived, 0 when the file ends first or the read failed (a failed read sets Error()).
  int ReadAt(std::uint64_t offset, void* p, std::size_t size);
  /// Writes `size` bytes at `offset` without moving the current position (journaled inside a
  /// change); 1 when written, 0 on a failure (which sets Error()) or a failed medium.
  int WriteAt(std::uint64_t offset, const void* p, std::size_t size);
  /// The file's length, buffered bytes included; -1 with no open file or on a failure.
  std::int64_t Length() const;
  /// Writes out the buffer and moves the file's data to the device; 1 on success.
  int Sync();

  /// The journal setting; zt::Durability::none unless set. A file-space manager sets
  /// zt::Durability::journal when it opens its file.
  zt::Durability durability() const { return durability_; }
  /// Changes the journal setting; 0 (and nothing changed) while a change is open.
  int setDurability(zt::Durability d);
  /// Starts a change: what it overwrites is saved before it is overwritten. 0 when a change
  /// is already open, there is no open file, or Error() is set. With zt::Durability::none a
  /// change is only a bracket: commit() writes the buffer out and rollback() cannot undo.
  int begin();
  /// Ends the open change: asks every participant joined to it to write what it holds, writes
  /// everything out (synced with journalAndSync), empties the
  /// journal (the moment the change stands) and removes it. 1 when the change stands (with
  /// journalAndSync: on the device). On a failure before that moment the change is rolled
  /// back, Error() is set and 0 is returned. With journalAndSync, when the sync of the emptied
  /// journal fails, the journal is removed and its directory synced instead, which settles the
  /// change as well (1); only when that fails too is the change left in the file unsettled (a
  /// power loss may still undo it, whole): 0 is returned and Error() is set.
  int commit();
  /// Abandons the open change: participants drop what they hold, buffered bytes are dropped,
  /// the saved bytes and the original
  /// length are put back and the journal is removed. 1 when the file is as it was at begin();
  /// 0 when there was nothing to undo with (no change, no journal setting) or the restore
  /// failed (then the journal stays and the next opening finishes it). Error() stays as it is.
  int rollback();
  /// Whether a change (begin() up to commit() or rollback()) is open. On a file-space
  /// manager this is the file's change; ZtFileManager::changeDepth() counts its brackets.
  bool inChange() const { return inChange_; }
  /// How many changes were rolled back so far (by rollback(), a failed commit() or the
  /// destructor): a structure that keeps file contents in memory compares it to know when
  /// to read them again.
  std::uint32_t rollbacks() const { return rollbacks_; }
  /// Saves the region [offset, offset + size) in the open change's journal now, for a write
  /// of it that is held back (a block kept in a cache). With journalAndSync the record is not
  /// synced yet: the journal is synced once, before the first write of a region saved since
  /// the last sync, for every record appended up to then, so a batch of blocks kept back
  /// costs one sync instead of one each. 1 when saved, or when there is nothing to save (no
  /// journaled change open); 0 when the journal could not be written (Error() is then set).
  int saveAhead(std::uint64_t offset, std::size_t size);
  /// Joins `p` to the open change (see zt::ChangeParticipant): commit() asks it to write what
  /// it holds before anything else of the change goes out, rollback() tells it to drop it.
  /// 0 when no change is open; joining twice is joining once.
  int join(zt::ChangeParticipant& p);
  /// Takes `p` out of the change it joined on this file; nothing when it joined none.
  void leave(zt::ChangeParticipant& p);

 private:
  enum class Last : unsigned char { none, read, write };

  void open(const char* name, zt::FileStart start);
  bool failedMedium() const { return failed_ || refused_; }
  bool flushBuffer();
  void dropWindow();
  bool fillWindow(std::uint64_t at);
  bool writeOut(std::uint64_t offset, const void* p, std::size_t size);
  bool protect(std::uint64_t offset, std::size_t size);
  std::size_t readSome(void* p, std::size_t size);
  int readBytes(void* p, std::size_t size, std::size_t count);
  int writeBytes(const void* p, std::size_t size);
  int readChar();
  void noteRead();
  bool noteWrite();
  int refuse();
  bool closeChange(bool keep);
  bool writeParticipants();
  void dropParticipants();
  void releaseParticipants();
  template <class T>
  int readValue(T& v);
  template <class T>
  int writeValue(T v);
  template <class T>
  int readArray(T* p, int N);
  template <class T>
  int writeArray(const T* p, int N);

  char* name_ = nullptr;          // owned copy of the name
  char* journalName_ = nullptr;   // the name of its journal
  int fd_ = -1;                   // -1 when no file is open
  unsigned char* buf_ = nullptr;  // the buffer, bufferSize bytes
  std::uint64_t pos_ = 0;         // the current position
  std::uint64_t winStart_ = 0;    // file offset of buf_[0]
  std::size_t winLen_ = 0;        // buf_[0, winLen_) holds the file's current bytes there
  std::size_t dirtyLo_ = 0;       // buf_[dirtyLo_, dirtyHi_) is not yet written out
  std::size_t dirtyHi_ = 0;
  std::uint64_t lastFillEnd_ = 0;  // where the previous refill ended: sequential reads read more
  Last last_ = Last::none;
  bool eof_ = false;      // a read met the end of the file
  bool failed_ = false;   // a system call failed
  bool refused_ = false;  // a value did not fit its width
  bool inChange_ = false;
  bool journaled_ = false;  // the open change saves what it overwrites in journal_
  std::uint32_t rollbacks_ = 0;
  zt::Durability durability_ = zt::Durability::none;
  zt::detail::FileJournal* journal_ = nullptr;  // made by the first journaled change
  zt::ChangeParticipant* participants_ = nullptr;  // joined to the open change, newest first
};
