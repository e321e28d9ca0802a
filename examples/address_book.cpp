// An address book: contacts with a name, a birthday and a set of tags, kept in a dictionary,
// saved to a ZtFile by one run of the program and read back by another, searched with a
// regular expression and listed by date.
//
//     address_book save book.bin     # writes the book
//     address_book show book.bin     # reads it back (in a worker thread) and lists it
//
// It uses the conveniences the library offers beside its classes: zt::Record for the
// persistent class, process-wide factory registration, zt::restoreAs for an owned graph,
// range-for, typed views, the std::chrono bridge and a handler that does not end the program.
#include <zt/zt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

// A contact. Its fields are described once; the record derives the stored form from them.
class Contact : public zt::Record<Contact, 0x0100> {
 public:
  ZtCString name;
  ZtDate birthday = ZtDate::invalid();
  ZtSet tags;  // ZtCollectableString items, owned by the contact

  Contact() = default;
  Contact(const char* n, ZtDate born, std::initializer_list<const char*> tagNames) : name(n), birthday(born) {
    for (const char* t : tagNames) tags.insert(new ZtCollectableString(t));
  }
  // A copy gets tags of its own, since each contact deletes its tags.
  Contact(const Contact& other) : Record(other), name(other.name), birthday(other.birthday) {
    for (auto* t : zt::items<ZtCollectableString>(other.tags)) tags.insert(new ZtCollectableString(*t));
  }
  Contact& operator=(const Contact&) = delete;
  ~Contact() override { tags.clearAndDestroy(); }

  template <class Self, class Visit>
  static void fields(Self& self, Visit&& visit) {
    visit(self.name, self.birthday, self.tags);
  }
};

namespace {

std::string iso(const ZtDate& d) {
  const std::chrono::year_month_day ymd = zt::toYearMonthDay(d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

std::string tagList(const Contact& c) {
  std::vector<std::string> names;
  for (auto* t : zt::items<ZtCollectableString>(c.tags)) names.push_back(t->value().str());
  std::ranges::sort(names);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

int save(const char* path) {
  ZtHashDictionary book;
  zt::DestroyItemsGuard own(book);  // keys and contacts are freed at the end of the scope
  using std::chrono::year, std::chrono::month;
  const struct {
    const char* name;
    std::chrono::year_month_day born;
    std::initializer_list<const char*> tags;
  } people[] = {
      {"Nora Quill", year(1958) / 12 / 10, {"maths", "engines"}},
      {"Tomas Reyes", year(1912) / 6 / 23, {"maths", "codes", "running"}},
      {"Ilse Marlow", year(1906) / 12 / 9, {"compilers", "navy"}},
      {"Oskar Lind", year(1930) / 5 / 11, {"algorithms"}},
      {"Petra Olsen", year(1939) / 11 / 7, {"abstraction", "compilers"}},
  };
  for (const auto& p : people)
    book.insertKeyAndValue(new ZtCollectableString(p.name), new Contact(p.name, zt::toDate(p.born), p.tags));
  ZtFile f(path, zt::FileStart::empty);  // a smaller book must not keep a larger one's tail
  book.recursiveSaveOn(f);
  if (f.Error()) {
    std::fprintf(stderr, "address_book: could not write %s\n", path);
    return 1;
  }
  std::printf("saved %u contacts to %s (%u bytes)\n", book.entries(), path, book.recursiveStoreSize());
  return 0;
}

int show(const char* path) {
  // Registered once for every thread: the worker below restores with it.
  ztAddToFactoryForAllClients(&Contact::create, Contact::classID);
  zt::GraphPtrOf<ZtHashDictionary> book;
  std::thread worker([&] {
    ZtFile f(path);
    book = zt::restoreAs<ZtHashDictionary>(f);
  });
  worker.join();
  if (!book) {
    std::fprintf(stderr, "address_book: %s holds no address book (%s)\n", path,
                 zt::lastError() ? zt::lastError().text : "empty");
    return 1;
  }
  std::printf("read %u contacts from %s\n", book->entries(), path);

  std::printf("names matching /[Ll][io]/:\n");
  const ZtRegexp pattern("[Ll][io]");
  std::vector<std::string> found;
  for (auto [key, contact] : zt::entries<ZtCollectableString, Contact>(*book))
    if (contact != nullptr && contact->name.index(pattern) >= 0) found.push_back(key->value().str());
  std::ranges::sort(found);
  for (const auto& n : found) std::printf("  %s\n", n.c_str());

  std::printf("by birthday:\n");
  std::vector<Contact*> byDate;
  for (auto [key, contact] : zt::entries<ZtCollectableString, Contact>(*book)) byDate.push_back(contact);
  std::ranges::sort(byDate, {}, [](const Contact* c) { return c->birthday; });
  for (const Contact* c : byDate)
    std::printf("  %s  %-16s %s\n", iso(c->birthday).c_str(), c->name.data(), tagList(*c).c_str());

  const auto compilers = std::ranges::count_if(byDate, [](const Contact* c) {
    ZtCollectableString probe("compilers");
    return c->tags.contains(&probe);
  });
  std::printf("tagged compilers: %ld\n", static_cast<long>(compilers));
  return 0;  // the book is freed with everything it holds when `book` goes
}

}  // namespace

int main(int argc, char** argv) {
  // Mistakes are reported and the program goes on; it decides itself what is fatal.
  zt::ScopedErrHandler handler;
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) return save(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
  std::fprintf(stderr, "usage: address_book save|show FILE\n");
  return 2;
}
